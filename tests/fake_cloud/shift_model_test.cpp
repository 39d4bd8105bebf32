// The fake cloud's cash shift over HTTPS: the current shift, opening with an idempotency key,
// cash movements, the X and Z reports, closing, the conflicts, and the payments of the order
// routes counted in (and refused without) the one open shift.
#include <gtest/gtest.h>

#include "cloud_fixture.h"

using Json = nlohmann::json;

namespace till::fake_cloud {
namespace {

// Acts as two members of staff, a cashier and a waiter, and checks the replies of the shift and
// order routes together with the sums of the drawer. SetUp registers and logs in both, and the
// tests count on shift number 1 being open from then on. The helpers read that shift or close it.
// Expected cash is followed through opening cash, cash payments, deposits, withdrawals and
// refunds. Steps inside a test build on each other, so their order matters: a closed shift stays
// closed for what follows.
const char* const kTea = "00000000-0000-4000-8000-00000000b002";
const char* const kCashier = "00000000-0000-4000-8000-00000000e011";
const char* const kWaiter = "00000000-0000-4000-8000-00000000e012";

struct ShiftFixture : CloudFixture {
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; the macro makes this one
    // stop too, before it talks to a cloud that did not start.
    ASSERT_NO_FATAL_FAILURE(CloudFixture::SetUp());
    // These grants let the cashier open, close, move cash both ways and refund. orders.correct is
    // left out on purpose of the last test, which expects a 403 until it is added.
    cloud.add_staff(kCashier, "Айгуль", "1234",
                    R"({"shifts.open":"all","shifts.cash":"all","shifts.cash_out":"all","orders.refund":"all"})");
    // With shifts.cash alone the waiter may deposit, but not withdraw, open or close.
    cloud.add_staff(kWaiter, "Ерлан", "4321", R"({"shifts.cash":"all"})");
    ASSERT_TRUE(login(kCashier, "1234").is_object());
    ASSERT_TRUE(login(kWaiter, "4321").is_object());
  }

  // Uses EXPECT because gtest's ASSERT macros need a function that returns void, and the helpers
  // here return a value.
  Json current() {
    auto a = as(kCashier, "GET", "/core/shifts/current");
    EXPECT_EQ(a.status, 200) << a.body;
    return *net::parse_json(a.body);
  }
  // Needs an open shift: on a null shift value() throws instead of giving the empty default.
  std::string open_id() { return current()["shift"].value("id", ""); }
  // Like close(), with nothing counted and the open table orders carried over. The member needs
  // orders.correct besides the right to close.
  Json close_carrying(const std::string& id) {
    auto a = as(kCashier, "POST", "/core/shifts/" + id + "/close",
                R"({"countedCash":0,"carryOpenOrders":true})");
    EXPECT_EQ(a.status, 200) << a.body;
    return *net::parse_json(a.body);
  }
  // Closes without an idempotency key. The reply holds both the closed shift, with the counted
  // cash and the difference, and its Z report.
  Json close(const std::string& id, std::int64_t counted) {
    auto a = as(kCashier, "POST", "/core/shifts/" + id + "/close",
                R"({"countedCash":)" + std::to_string(counted) + "}");
    EXPECT_EQ(a.status, 200) << a.body;
    return *net::parse_json(a.body);
  }
};

TEST_F(ShiftFixture, StartsOpenAnswers404WhenSwitchedOffAndWantsASession) {
  Json c = current();
  EXPECT_EQ(c["shift"]["number"], 1);
  EXPECT_TRUE(c["lastClosed"].is_null());
  // The empty header list leaves out the staff session, which is what gives the 401.
  EXPECT_EQ(call("GET", "/core/shifts/current", "", {}).status, 401);
  cloud.shifts().set_enabled(false);
  EXPECT_EQ(as(kCashier, "GET", "/core/shifts/current").status, 404);
  // Without shifts payments are not tied to one.
  EXPECT_TRUE(cloud.shifts().takes_payments());
  // Shift 1 was never closed, yet with shifts switched off no open shift is reported.
  EXPECT_FALSE(cloud.shifts().open_shift_id());
}

TEST_F(ShiftFixture, OpenCloseReplayAndTheLastCountedCash) {
  std::string first = open_id();
  // Nothing was sold or deposited, so the drawer is expected to hold 0 and counting 700 gives a
  // difference of 700 - 0 = 700.
  Json closed = close(first, 700);
  EXPECT_EQ(closed["shift"]["countedCash"], 700);
  EXPECT_EQ(closed["shift"]["cashDiff"], 700);
  EXPECT_EQ(closed["report"]["kind"], "z");
  Json c = current();
  EXPECT_TRUE(c["shift"].is_null());
  EXPECT_EQ(c["lastClosed"]["id"], first);

  // The client chooses the id of the new shift, and the reply must give it back.
  const std::string id = "00000000-0000-4000-8000-0000000000f1";
  auto opened = as(kCashier, "POST", "/core/shifts", R"({"id":")" + id + R"("})", "open-1");
  ASSERT_EQ(opened.status, 201) << opened.body;
  Json o = *net::parse_json(opened.body);
  EXPECT_EQ(o["shift"]["id"], id);
  EXPECT_EQ(o["shift"]["openingCash"], 700);  // none given: the last counted cash
  EXPECT_EQ(o["shift"]["number"], 2);
  EXPECT_EQ(o["replayed"], false);
  // The same key and body again: the answer is 200 instead of 201 and names the same shift. The
  // replay is recognised before the rule of one open shift, which would give 409.
  auto again = as(kCashier, "POST", "/core/shifts", R"({"id":")" + id + R"("})", "open-1");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ((*net::parse_json(again.body))["replayed"], true);
  EXPECT_EQ((*net::parse_json(again.body))["shift"]["id"], id);

  // A fresh key makes this a new request, so now the open shift stands in the way.
  auto twice = as(kCashier, "POST", "/core/shifts", R"({"openingCash":5})", "open-2");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ((*net::parse_json(twice.body))["code"], "shift_open");
  EXPECT_EQ((*net::parse_json(twice.body))["statusCode"], 409);
}

TEST_F(ShiftFixture, RefusalsOfTheShiftRoutes) {
  std::string id = open_id();
  // With the shift closed, the cases for movements and closing meet shift_closed. The opening
  // cases are then refused for their own fault and not because a shift is open.
  close(id, 0);
  struct Case {
    const char* name;
    const char* who;
    std::string path;
    const char* body;
    const char* key;
    int status;
    const char* code;
  };
  // The cases share one cloud and run in order. As each is refused, none opens a shift that would
  // change the result of the next.
  const Case cases[] = {
      {"open without the grant", kWaiter, "/core/shifts", "{}", "w-open", 403, "forbidden"},
      {"open without a key", kCashier, "/core/shifts", "{}", "", 400, "bad_request"},
      {"open with a negative cash", kCashier, "/core/shifts", R"({"openingCash":-1})", "neg", 422, "validation_failed"},
      {"movement on a closed shift", kCashier, "/core/shifts/" + id + "/movements",
       R"({"kind":"deposit","amount":100,"reason":"Размен"})", "mv-1", 409, "shift_closed"},
      {"close of a closed shift", kCashier, "/core/shifts/" + id + "/close", R"({"countedCash":0})", "", 409,
       "shift_closed"},
      {"report of an unknown shift", kCashier, "/core/shifts/00000000-0000-4000-8000-0000000000ff/report", "", "", 404,
       "not_found"},
  };
  for (const Case& c : cases) {
    // The report is the one route read with GET; the method is told from the path so that the
    // table needs no column for it.
    auto a = as(c.who, std::string(c.path).find("/report") != std::string::npos ? "GET" : "POST", c.path, c.body, c.key);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ((*net::parse_json(a.body))["code"], c.code) << c.name;
  }
}

TEST_F(ShiftFixture, MovementsChecksAndTheDrawer) {
  std::string id = open_id();
  std::string path = "/core/shifts/" + id + "/movements";
  struct Case {
    const char* name;
    const char* who;
    const char* body;
    int status;
    const char* code;
  };
  // These run while the drawer is still empty, which is why a withdrawal of 5 is cash_short. The
  // waiter's withdrawal gets 403 and not 409, so the right is checked before the drawer. The
  // reason "  Ок  " has six characters but two letters, so surrounding spaces do not count towards
  // its length.
  const Case cases[] = {
      {"a zero amount", kCashier, R"({"kind":"deposit","amount":0,"reason":"Размен"})", 422, "validation_failed"},
      {"an unknown kind", kCashier, R"({"kind":"gift","amount":5,"reason":"Размен"})", 422, "validation_failed"},
      {"a two-letter reason", kCashier, R"({"kind":"deposit","amount":5,"reason":"  Ок  "})", 422, "validation_failed"},
      {"a withdrawal without the right", kWaiter, R"({"kind":"withdrawal","amount":5,"reason":"Закупка"})", 403, "forbidden"},
      {"more than the drawer holds", kCashier, R"({"kind":"withdrawal","amount":5,"reason":"Закупка"})", 409, "cash_short"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Keys run from bad-0 to bad-4; with a shared key a later case could be answered as a replay
    // of an earlier one.
    auto a = as(c.who, "POST", path, c.body, "bad-" + std::to_string(n++));
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ((*net::parse_json(a.body))["code"], c.code) << c.name;
  }
  auto in = as(kWaiter, "POST", path, R"({"kind":"deposit","amount":1000,"reason":"Размен"})", "dep");
  ASSERT_EQ(in.status, 201) << in.body;
  EXPECT_EQ((*net::parse_json(in.body))["shift"]["expectedCash"], 1000);
  // A replay must not count the money twice. The withdrawal below proves it: 1000 - 400 = 600,
  // where a second deposit would leave 1600.
  auto replay = as(kWaiter, "POST", path, R"({"kind":"deposit","amount":1000,"reason":"Размен"})", "dep");
  EXPECT_EQ((*net::parse_json(replay.body))["replayed"], true);
  auto out = as(kCashier, "POST", path, R"({"kind":"withdrawal","amount":400,"reason":"Закупка"})", "wd");
  ASSERT_EQ(out.status, 201) << out.body;
  EXPECT_EQ((*net::parse_json(out.body))["shift"]["expectedCash"], 600);

  // A report of a shift that is still open is an X report; close() gives the Z.
  auto x = as(kCashier, "GET", "/core/shifts/" + id + "/report");
  ASSERT_EQ(x.status, 200) << x.body;
  Json r = *net::parse_json(x.body);
  EXPECT_EQ(r["kind"], "x");
  EXPECT_EQ(r["cash"]["deposits"], 1000);
  EXPECT_EQ(r["cash"]["withdrawals"], 400);
  EXPECT_EQ(r["cash"]["expected"], 600);
  // One deposit and one withdrawal: neither the five refused requests nor the replay left a
  // movement.
  EXPECT_EQ(r["movements"].size(), 2u);
}

TEST_F(ShiftFixture, PaymentsCountInTheOpenShiftAndAreRefusedWithoutOne) {
  std::string id = open_id();
  auto created = as(kCashier, "POST", "/core/orders",
                    std::string(R"({"type":"pickup","items":[{"menuItemId":")") + kTea + R"(","qty":3}]})", "o1");
  ASSERT_EQ(created.status, 201) << created.body;
  std::string order = (*net::parse_json(created.body))["order"]["id"];
  // The guest hands over 1000 for 800. Only the amount counts in the drawer, not what was
  // received, so the expected cash below is 800.
  auto cash = as(kCashier, "POST", "/core/orders/" + order + "/payments", R"({"method":"cash","amount":800,"received":1000})", "p1");
  ASSERT_EQ(cash.status, 201) << cash.body;
  EXPECT_EQ((*net::parse_json(cash.body))["payment"]["shiftId"], id);
  // A card payment adds to revenue but not to the drawer: revenue is 800 + 400 = 1200 while the
  // cash stays at 800.
  auto card = as(kCashier, "POST", "/core/orders/" + order + "/payments", R"({"method":"card","amount":400})", "p2");
  ASSERT_EQ(card.status, 201) << card.body;
  Json s = current()["shift"];
  EXPECT_EQ(s["expectedCash"], 800);
  EXPECT_EQ(s["revenue"], 1200);

  // One refund takes back both payments: cash goes 800 - 800 = 0 and revenue 1200 - 1200 = 0.
  auto refund = as(kCashier, "POST", "/core/orders/" + order + "/refund", R"({"reason":"Гость передумал"})", "r1");
  ASSERT_EQ(refund.status, 200) << refund.body;
  s = current()["shift"];
  EXPECT_EQ(s["expectedCash"], 0);
  EXPECT_EQ(s["revenue"], 0);

  close(id, 0);
  // Without an open shift the order itself is refused, before any payment is tried.
  auto next = as(kCashier, "POST", "/core/orders",
                 std::string(R"({"type":"pickup","items":[{"menuItemId":")") + kTea + R"(","qty":1}]})", "o2");
  EXPECT_EQ(next.status, 409);
  EXPECT_EQ((*net::parse_json(next.body))["code"], "shift_closed");
  // The control route of the orders opens the same shift.
  cloud.orders().set_shift_open(true);
  // Number 2 shows that a new shift was opened and the closed one was not reopened.
  EXPECT_EQ(current()["shift"]["number"], 2);
}

TEST_F(ShiftFixture, TestSwitchesOfTheOpenShift) {
  std::string id = open_id();
  // Each call sends only the fields to change. It returns the status so that the test itself can
  // stop on a failure with ASSERT_EQ.
  auto shift = [&](const Json& b) { return control("/__fake/shift", b).status; };
  // There are no payments or movements yet, so the expected cash follows the opening cash exactly.
  ASSERT_EQ(shift({{"openingCash", 5'000'000}, {"openedAt", "2026-12-13T08:00:00.000Z"}}), 200);
  Json s = current()["shift"];
  EXPECT_EQ(s["openingCash"], 5'000'000);
  EXPECT_EQ(s["expectedCash"], 5'000'000);
  EXPECT_EQ(s["openedAt"], "2026-12-13T08:00:00.000Z");
  // Who opened it: a member of the staff list, and nobody else.
  ASSERT_EQ(shift({{"openedBy", kWaiter}}), 200);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // more macro arguments.
  EXPECT_EQ(current()["shift"]["openedBy"], (Json{{"membershipId", kWaiter}, {"name", "Ерлан"}}));
  // An id that is not on the staff list is refused, and the opener set before must stay.
  EXPECT_EQ(shift({{"openedBy", "00000000-0000-4000-8000-0000000000ee"}}), 400);
  EXPECT_EQ(current()["shift"]["openedBy"]["name"], "Ерлан");

  // Fields a test gives are laid over the reports; the kind and the shift stay the server's.
  Json tables = Json::array({{{"orderId", "00000000-0000-4000-8000-0000000000d1"},
                              {"number", 12},
                              {"tableName", "4"},
                              {"hallName", "Зал"},
                              {"waiterName", nullptr},
                              {"total", 100},
                              {"due", 100},
                              {"prechecked", false}}});
  // The kind sent here is "z", but the report of the open shift must still read "x"; the other two
  // fields come through as given.
  ASSERT_EQ(shift({{"report",
                      {{"kind", "z"},
                       {"openTableOrders", tables},
                       {"voids", {{"count", 2}, {"amount", 900}}}}}}),
            200);
  Json x = *net::parse_json(as(kCashier, "GET", "/core/shifts/" + id + "/report").body);
  EXPECT_EQ(x["kind"], "x");
  EXPECT_EQ(x["openTableOrders"], tables);
  EXPECT_EQ(x["voids"]["count"], 2);
  // Null takes the laid-over fields away again, so the voids return to the real count of 0.
  ASSERT_EQ(shift({{"report", nullptr}}), 200);
  EXPECT_EQ((*net::parse_json(
                as(kCashier, "GET", "/core/shifts/" + id + "/report").body))["voids"]["count"],
            0);

  // The server asks for an approval of a withdrawal even from a member who holds the grant.
  ASSERT_EQ(shift({{"cashOutApproval", true}}), 200);
  std::string path = "/core/shifts/" + id + "/movements";
  // The drawer holds 5,000,000 and the cashier has shifts.cash_out, so neither cash_short nor
  // forbidden applies: the 403 comes from the switch alone. The deposit after it passes, as the
  // switch concerns withdrawals only.
  auto out =
      as(kCashier, "POST", path, R"({"kind":"withdrawal","amount":100,"reason":"Закупка"})", "w1");
  EXPECT_EQ(out.status, 403);
  EXPECT_EQ((*net::parse_json(out.body))["code"], "cash_out_approval");
  EXPECT_EQ(as(kCashier, "POST", path, R"({"kind":"deposit","amount":100,"reason":"Размен"})", "d1")
                .status,
            201);
}

TEST_F(ShiftFixture, ClosingWantsTheRightToCloseAndCarriesTables) {
  std::string id = open_id();
  // Closing has no grant of its own; it goes by shifts.open, and the message names the missing
  // right.
  auto refused = as(kWaiter, "POST", "/core/shifts/" + id + "/close", R"({"countedCash":0})");
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ((*net::parse_json(refused.body))["message"], "Нет права: shifts.open");

  // An accepted order at a table with no payments: 1200 is still due, which blocks a plain close.
  Json table = {
      {"id", "00000000-0000-4000-8000-0000000000d2"},
      {"number", 44},
      {"total", 1200},
      {"locationId", "00000000-0000-4000-8000-00000000a001"},
      {"status", "accepted"},
      {"table",
       {{"id", "00000000-0000-4000-8000-0000000000e2"}, {"name", "7"}, {"hallName", "Зал"}}},
      {"payments", Json::array()}};
  ASSERT_EQ(control("/__fake/put-order", table).status, 200);
  // The conflict lists the orders in the way, here the single table order put in above.
  auto open_tables = as(kCashier, "POST", "/core/shifts/" + id + "/close", R"({"countedCash":0})");
  EXPECT_EQ(open_tables.status, 409);
  EXPECT_EQ((*net::parse_json(open_tables.body))["orders"].size(), 1u);
  // The cashier may close but not carry: carrying wants orders.correct.
  auto carry = as(kCashier, "POST", "/core/shifts/" + id + "/close",
                  R"({"countedCash":0,"carryOpenOrders":true})");
  EXPECT_EQ(carry.status, 403) << carry.body;
  // This replaces the whole grant set, so shifts.open has to be given again. No new login is
  // needed: a session leads to the member's current record, not to the grants held at login.
  cloud.add_staff(kCashier, "Айгуль", "1234", R"({"shifts.open":"all","orders.correct":"all"})");
  // The close that was refused twice now passes, and the Z report keeps the carried order, number
  // 44.
  Json z = close_carrying(id);
  EXPECT_EQ(z["report"]["kind"], "z");
  ASSERT_EQ(z["report"]["openTableOrders"].size(), 1u);
  EXPECT_EQ(z["report"]["openTableOrders"][0]["number"], 44);
}

}  // namespace
}  // namespace till::fake_cloud
