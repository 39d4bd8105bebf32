// The fake cloud's tables over HTTPS: the floor with its halls, service charge, requests and
// calls; opening a table by key and its conflict; rounds with their kitchen jobs per station, and
// those of a counter order and of a waiting order once it is accepted; guests, prechecks, moves,
// take-overs and voids with their revisions, grants and approvals; and another till acting
// through the control route.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/iso_time.h"
#include "net/json_io.h"
#include "order_fixture.h"

namespace till::fake_cloud {
namespace {

// Fixed ids shared by the seeding in SetUp and the expectations of the tests. kWaiter and kHead
// differ in their grants, so the choice of caller decides which permission check a request meets.
const char* const kLocation = "00000000-0000-4000-8000-00000000a001";
const char* const kWaiter = "00000000-0000-4000-8000-0000000000f1";
const char* const kHead = "00000000-0000-4000-8000-0000000000f2";
const char* const kHall = "00000000-0000-4000-8000-0000000001a1";
const char* const kT1 = "00000000-0000-4000-8000-0000000001b1";
const char* const kT2 = "00000000-0000-4000-8000-0000000001b2";
const char* const kT3 = "00000000-0000-4000-8000-0000000001b3";
const char* const kSoup = "00000000-0000-4000-8000-0000000002c1";
const char* const kAyran = "00000000-0000-4000-8000-0000000002c2";
const char* const kHot = "00000000-0000-4000-8000-0000000003d1";
const char* const kBar = "00000000-0000-4000-8000-0000000003d2";

// Builds one four-seat table of kHall in the shape the floor route takes. The argument x is the
// position and the sort key at once, so tables built with 0, 1 and 2 stand side by side in that
// order.
Json table(const char* id, const char* name, int x) {
  return {{"id", id}, {"hallId", kHall}, {"name", name}, {"seats", 4}, {"shape", "square"},
          {"x", x},   {"y", 0},          {"w", 1},       {"h", 1},     {"sort", x}};
}

// Seeds a floor, a menu and two staff members before each test, and wraps the requests that the
// tests repeat. The helpers act as kWaiter; a test that needs another member calls post() itself.
struct Tables : OrderFixture {
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function; the wrapper ends this one
    // too, so nothing is seeded on a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(OrderFixture::SetUp());
    // The waiter gets orders.pay alone. The 403 answers expected below depend on it: adding
    // orders.correct, orders.others or orders.cancel here would turn those refusals into
    // successes.
    cloud.add_staff(kWaiter, "Айгуль", "1111", R"({"orders.pay":"all"})");
    // The head may act on others' tables and correct orders, so the voids and the take-over are
    // sent in this name, and this PIN backs the approvals.
    cloud.add_staff(kHead, "Марат", "2222", R"({"orders.others":"all","orders.correct":"all"})");
    login(kWaiter, "1111");
    login(kHead, "2222");
    // Three tables, because one test needs three orders open at the same time. The 10 percent
    // charge enters the expected totals: a subtotal of 3500 gives 350 of service and 3850 in all.
    ASSERT_EQ(
        control("/__fake/floor",
                {{"halls",
                  {{{"id", kHall},
                    {"locationId", kLocation},
                    {"name", "Основной"},
                    {"sort", 0},
                    {"tables", {table(kT1, "1", 0), table(kT2, "2", 1), table(kT3, "3", 2)}}}}},
                 {"serviceCharge", {{"enabled", true}, {"percent", 10}}}})
            .status,
        200);
    // Each dish belongs to a different station, so a round with both makes two kitchen tickets.
    // The location prices equal the base prices, 1500 and 500, and the sums in the tests are built
    // on them.
    ASSERT_EQ(control("/__fake/menu",
                      {{"stations",
                        {{{"id", kHot}, {"name", "Горячий цех"}, {"sort", 0}, {"isSystem", false}},
                         {{"id", kBar}, {"name", "Бар"}, {"sort", 1}, {"isSystem", false}}}},
                       {"items",
                        {{{"id", kSoup},
                          {"categoryId", "00000000-0000-4000-8000-00000000c001"},
                          {"name", "Борщ"},
                          {"description", nullptr},
                          {"imageUrl", nullptr},
                          {"images", nullptr},
                          {"basePrice", 1500},
                          {"attributes", Json::array()},
                          {"modifierGroupIds", Json::array()},
                          {"stationId", kHot}},
                         {{"id", kAyran},
                          {"categoryId", "00000000-0000-4000-8000-00000000c001"},
                          {"name", "Айран"},
                          {"description", nullptr},
                          {"imageUrl", nullptr},
                          {"images", nullptr},
                          {"basePrice", 500},
                          {"attributes", Json::array()},
                          {"modifierGroupIds", Json::array()},
                          {"stationId", kBar}}}},
                       {"locationPrices", {{kSoup, 1500}, {kAyran, 500}}}})
                  .status,
              200);
  }

  // Meant for answers with a JSON body: the result of the parse is dereferenced directly.
  Json json(const net::NetAnswer& a) { return *net::parse_json(a.body); }
  // Sends a request under the session of the given member, who must already have a token. An empty
  // key or approval leaves its header out altogether, which is how the tests reach the answers for
  // a missing key or a missing approval.
  net::NetAnswer post(const char* who, const std::string& path, const Json& body,
                      const std::string& key = "", const std::string& approval = "") {
    net::HeaderList h = {{"x-staff-session", tokens.at(who)}};
    if (!key.empty()) h.push_back({"idempotency-key", key});
    if (!approval.empty()) h.push_back({"x-approval-id", approval});
    return call("POST", path, body.dump(), h);
  }
  // Opens a table as kWaiter for three guests and returns the order. It expects 201, so it suits
  // first openings only; a replay answers 200 and goes through post(). A second opening within one
  // test needs its own key, as the default would repeat the first request.
  Json open(const char* table_id, const std::string& key = "open-1") {
    auto a =
        post(kWaiter, std::string("/core/tables/") + table_id + "/open", {{"guestCount", 3}}, key);
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value; the body is printed to explain a failure.
    EXPECT_EQ(a.status, 201) << a.body;
    return json(a)["order"];
  }
  // Sends two borsch and one ayran: 2 × 1500 + 500 = 3500, or 3850 with service. The tests count
  // on this order of lines, borsch at items[0] and ayran at items[1]. A further round for the same
  // order needs another key.
  Json send(const std::string& order_id, const std::string& key = "round-1") {
    auto a = post(
        kWaiter, "/core/orders/" + order_id + "/rounds",
        {{"items", {{{"menuItemId", kSoup}, {"qty", 2}}, {{"menuItemId", kAyran}, {"qty", 1}}}}},
        key);
    EXPECT_EQ(a.status, 201) << a.body;
    return json(a)["order"];
  }
  // Reads the floor afresh at each call, so a test sees the effect of the action just before it.
  Json floor() {
    return json(as(kWaiter, "GET", std::string("/core/floor?locationId=") + kLocation));
  }
  // Gets an approval for one order: the waiter's own session asks, while the membership id and PIN
  // are the head's. The returned id goes into the last argument of post(), which sends it as a
  // header.
  std::string approval(const std::string& order_id) {
    auto a = call("POST", "/device-auth/approvals",
                  Json{{"membershipId", kHead},
                       {"pin", "2222"},
                       {"permission", "orders.correct"},
                       {"orderId", order_id}}
                      .dump(),
                  {{"x-staff-session", tokens.at(kWaiter)}});
    EXPECT_EQ(a.status, 201) << a.body;
    return json(a)["approvalId"];
  }
  // Counts the kitchen jobs in the whole list, claimed and reported ones included, and void
  // tickets as well. In a test with several orders only the difference between two counts tells
  // something. The comparison adds 0 or 1 for each job.
  std::size_t kitchen_jobs() {
    std::size_t n = 0;
    for (const auto& j : cloud.print().jobs()) n += j.kind == "kitchen";
    return n;
  }
};

TEST_F(Tables, OpenByKeyAndTheTakenTable) {
  Json order = open(kT1);
  // The whole object is compared, so an additional field in the table would fail here as well.
  EXPECT_EQ(order["table"], (Json{{"id", kT1}, {"name", "1"}, {"hallName", "Основной"}}));
  EXPECT_EQ(order["guestCount"], 3);
  EXPECT_EQ(order["waiter"]["membershipId"], kWaiter);
  EXPECT_EQ(order["serviceCharge"]["percent"], 10);
  EXPECT_FALSE(order.contains("tillPending"));

  // Same key but five guests where the first request had three: the key alone decides that this is
  // a repeat. The answer is 200 where the first was 201, marked as replayed, with the order
  // already open.
  auto again =
      post(kWaiter, std::string("/core/tables/") + kT1 + "/open", {{"guestCount", 5}}, "open-1");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(json(again)["replayed"], true);
  EXPECT_EQ(json(again)["order"]["id"], order["id"]);

  // A new key makes this a real second opening, so it meets the occupied table. The conflict names
  // the order that stands there.
  auto taken =
      post(kHead, std::string("/core/tables/") + kT1 + "/open", {{"guestCount", 2}}, "open-2");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(json(taken)["code"], "table_occupied");
  EXPECT_EQ(json(taken)["orderId"], order["id"]);
  EXPECT_EQ(post(kWaiter, "/core/tables/00000000-0000-4000-8000-0000000009ff/open",
                 {{"guestCount", 2}}, "open-3")
                .status,
            404);
  // kT2 is free and the body is valid, which leaves the absent key as the reason for the 400.
  EXPECT_EQ(post(kWaiter, std::string("/core/tables/") + kT2 + "/open", {{"guestCount", 2}}).status,
            400);  // no key
}

TEST_F(Tables, TheOpenTablesOfTheShiftNameTheWaiterAsTheFloorDoes) {
  // Opened by the head and not through open(), so the expected name differs from that of the usual
  // waiter.
  auto a = post(kHead, std::string("/core/tables/") + kT2 + "/open", {{"guestCount", 2}}, "open-m");
  ASSERT_EQ(a.status, 201) << a.body;
  // Read straight from the order model, past the HTTPS routes, then compared with what the floor
  // route gives for the same order.
  Json listed = cloud.orders().open_table_orders();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["tableName"], "2");
  EXPECT_EQ(listed[0]["waiterName"], "Марат");
  EXPECT_EQ(floor()["openOrders"][0]["waiterName"], "Марат");
}

TEST_F(Tables, TheFloorShowsHallsOrdersRequestsAndCalls) {
  // A round is sent first so that the summary has lines, a total, a last round time and stations
  // to show.
  Json order = send(open(kT1)["id"]);
  // A guest's call from kT2, a table without an order: calls are listed on the floor independently
  // of open orders.
  Json call_rec = {{"id", "00000000-0000-4000-8000-0000000004e1"},
                   {"locationId", kLocation},
                   {"tableId", kT2},
                   {"tableName", "2"},
                   {"hallName", "Основной"},
                   {"kind", "bill"},
                   {"status", "open"},
                   {"createdAt", "2026-01-01T10:00:00.000Z"},
                   {"handledAt", nullptr},
                   {"handledByName", nullptr}};
  ASSERT_EQ(control("/__fake/table-call", call_rec).status, 200);
  // The same call under another id and already handled. The floor is then expected to list one
  // call, which proves that handled ones are left out.
  Json handled = call_rec;
  handled["id"] = "00000000-0000-4000-8000-0000000004e2";
  handled["status"] = "handled";
  ASSERT_EQ(control("/__fake/table-call", handled).status, 200);
  Json f = floor();
  EXPECT_EQ(f["serviceCharge"], (Json{{"enabled", true}, {"percent", 10}}));
  ASSERT_EQ(f["halls"].size(), 1u);
  EXPECT_EQ(f["halls"][0]["tables"].size(), 3u);
  ASSERT_EQ(f["openOrders"].size(), 1u);
  Json summary = f["openOrders"][0];
  EXPECT_EQ(summary["tableId"], kT1);
  // Lines are counted, not portions: two borsch and one ayran are three portions but two lines.
  EXPECT_EQ(summary["lineCount"], 2);
  EXPECT_EQ(summary["total"], order["total"]);
  EXPECT_EQ(summary["lastRoundAt"], order["rounds"][0]["sentAt"]);
  // One entry for each station with lines in the order, here the hot station and the bar.
  EXPECT_EQ(summary["stations"].size(), 2u);
  EXPECT_EQ(f["tableCalls"].size(), 1u);
  EXPECT_EQ(f["tableRequests"].size(), 0u);
  // Another location's floor is empty.
  auto other = as(kWaiter, "GET", "/core/floor?locationId=00000000-0000-4000-8000-00000000a002");
  EXPECT_EQ(json(other)["halls"].size(), 0u);
}

TEST_F(Tables, RoundsArePricedOnceByKeyWithAKitchenJobPerStation) {
  std::string id = open(kT1)["id"];
  // A quote prices the round without sending it: 2 × 1500 = 3000, 10 percent of that is 300,
  // together 3300. No key goes with it, and the single round counted after send() shows that the
  // quote left none behind.
  auto quote = json(post(kWaiter, "/core/orders/" + id + "/rounds/quote",
                         {{"items", {{{"menuItemId", kSoup}, {"qty", 2}}}}}));
  EXPECT_EQ(quote["roundSubtotal"], 3000);
  EXPECT_EQ(quote["serviceCharge"], 300);
  EXPECT_EQ(quote["total"], 3300);

  Json order = send(id);
  ASSERT_EQ(order["rounds"].size(), 1u);
  // 3000 for the borsch and 500 for the ayran; with 350 of service the total is 3850.
  EXPECT_EQ(order["subtotal"], 3500);
  EXPECT_EQ(order["total"], 3850);
  EXPECT_EQ(order["items"][0]["station"]["name"], "Горячий цех");
  EXPECT_EQ(order["stations"].size(), 2u);
  EXPECT_EQ(kitchen_jobs(), 2u);
  // Each station's ticket holds its own lines, under its station.
  Json claimed = cloud.print().claim({{"limit", 5}})["jobs"];
  ASSERT_EQ(claimed.size(), 2u);
  // Keyed by station name, so the check doesn't depend on the order in which the jobs were
  // claimed.
  std::map<std::string, std::string> tickets;
  for (const Json& j : claimed) {
    tickets[j["ticket"]["station"]["name"]] = j["ticket"]["items"][0]["name"];
    EXPECT_EQ(j["ticket"]["roundId"], order["rounds"][0]["id"]);
  }
  EXPECT_EQ(tickets, (std::map<std::string, std::string>{{"Горячий цех", "Борщ"}, {"Бар", "Айран"}}));
  // The same key again is the same round: no second round, no more tickets.
  auto again = post(kWaiter, "/core/orders/" + id + "/rounds",
                    {{"items", {{{"menuItemId", kSoup}, {"qty", 9}}}}}, "round-1");
  // The repeat asked for nine borsch under the key of the first round; it gets the existing order
  // back and its body adds nothing.
  EXPECT_EQ(json(again)["replayed"], true);
  EXPECT_EQ(json(again)["order"]["rounds"].size(), 1u);
  EXPECT_EQ(kitchen_jobs(), 2u);
  // The till printed the hot station's ticket: its round and station follow the report.
  auto jobs = cloud.print().jobs();
  // Ties the claimed job to the first entry of the job list, so that the report below concerns the
  // ticket that was claimed first.
  ASSERT_EQ(claimed[0]["jobId"], jobs[0].id);
  cloud.print().report(jobs[0].id, "printed", Json::object());
  Json read = json(as(kWaiter, "GET", "/core/orders/" + id))["order"];
  // With one of two tickets printed, the station already reads printed while the round is still
  // pending. The round turns only after the second report.
  EXPECT_EQ(read["stations"][0]["kitchen"]["status"], "printed");
  EXPECT_EQ(read["rounds"][0]["kitchen"]["status"], "pending");
  cloud.print().report(jobs[1].id, "printed", Json::object());
  read = json(as(kWaiter, "GET", "/core/orders/" + id))["order"];
  EXPECT_EQ(read["rounds"][0]["kitchen"]["status"], "printed");
}

TEST_F(Tables, ANewOrderMakesAKitchenJobPerStationAndFollowsItsReports) {
  // Switched on before the order is created, as this test expects tickets from a counter order.
  // Rounds at a table get theirs in the tests above without this switch.
  ASSERT_EQ(control("/__fake/order-kitchen", {{"on", true}}).status, 200);
  auto created =
      post(kWaiter, "/core/orders",
           {{"locationId", kLocation},
            {"type", "pickup"},
            {"items", {{{"menuItemId", kSoup}, {"qty", 2}}, {{"menuItemId", kAyran}, {"qty", 1}}}}},
           "order-1");
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = json(created)["order"]["id"];
  // One order with two lines for two stations gives two jobs, the same split as for a round at a
  // table.
  EXPECT_EQ(kitchen_jobs(), 2u);
  Json claimed = cloud.print().claim({{"limit", 5}})["jobs"];
  ASSERT_EQ(claimed.size(), 2u);
  std::map<std::string, std::string> tickets;
  for (const Json& j : claimed) {
    tickets[j["ticket"]["station"]["name"]] = j["ticket"]["items"][0]["name"];
    EXPECT_EQ(j["ticket"]["orderId"], id);
    EXPECT_EQ(j["ticket"]["orderType"], "pickup");
    // A pickup order has no table, and the ticket says so with an explicit null.
    EXPECT_TRUE(j["ticket"]["tableName"].is_null());
  }
  EXPECT_EQ(tickets,
            (std::map<std::string, std::string>{{"Горячий цех", "Борщ"}, {"Бар", "Айран"}}));
  // The same key again is the same order: no more tickets.
  post(kWaiter, "/core/orders",
       {{"locationId", kLocation},
        {"type", "pickup"},
        {"items", {{{"menuItemId", kSoup}, {"qty", 1}}}}},
       "order-1");
  EXPECT_EQ(kitchen_jobs(), 2u);
  // One station failed: the order's kitchen stays failed when the other one prints.
  auto jobs = cloud.print().jobs();
  // The failure is reported first on purpose: it must outlast the later success of the other
  // ticket, or the order would read printed with one station's ticket missing.
  cloud.print().report(jobs[0].id, "failed", Json::object());
  cloud.print().report(jobs[1].id, "printed", Json::object());
  Json read = json(as(kWaiter, "GET", "/core/orders/" + id))["order"];
  EXPECT_EQ(read["kitchen"]["status"], "failed");
  // A counter order may lack the field or hold a value there, but it must not carry a null.
  EXPECT_FALSE(read.contains("rounds") && read["rounds"].is_null());
}

// An order's two station tickets are reported one after the other: the order reads printed only
// once neither is left unprinted, and failed once one failed, at the counter as at a table.
TEST_F(Tables, TheKitchenStateWaitsForEveryTicketOfTheOrder) {
  ASSERT_EQ(control("/__fake/order-kitchen", {{"on", true}}).status, 200);
  // One sequence of two reports with the state expected after each of them.
  struct Case {
    const char* name;
    const char* reports[2];  // of the first ticket, then of the second
    const char* states[2];   // the order's kitchen state after each
  };
  // The row where the second fails reads pending after the first report, since a ticket is still
  // open, then failed. The row where the first fails reads failed at once and stays so.
  const Case cases[] = {
      {"both printed", {"printed", "printed"}, {"pending", "printed"}},
      {"the second failed", {"printed", "failed"}, {"pending", "failed"}},
      {"the first failed", {"failed", "printed"}, {"failed", "failed"}},
  };
  // A table for each case: the orders opened here are never closed, so using one table again would
  // answer with a conflict.
  const char* const tables[] = {kT1, kT2, kT3};
  for (bool at_table : {false, true}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(c.name) + (at_table ? ", at a table" : ", at the counter"));
      // Unique across both loops, for example "0-2" for the third case at the counter and "1-2" at
      // a table. A shared key would replay an earlier order and make no new tickets.
      const std::string key = std::to_string(at_table) + "-" + std::to_string(i);
      // Jobs pile up over the cases, so the ids known before this order are kept to tell its own
      // tickets from the older ones.
      std::vector<std::string> before;
      for (const auto& j : cloud.print().jobs()) before.push_back(j.id);
      std::string id;
      if (at_table) {
        id = send(open(tables[i], "open-" + key)["id"], "round-" + key)["id"];
      } else {
        auto created =
            post(kWaiter, "/core/orders",
                 {{"locationId", kLocation},
                  {"type", "pickup"},
                  {"items",
                   {{{"menuItemId", kSoup}, {"qty", 1}}, {{"menuItemId", kAyran}, {"qty", 1}}}}},
                 "order-" + key);
        ASSERT_EQ(created.status, 201) << created.body;
        id = json(created)["order"]["id"];
      }
      std::vector<std::string> tickets;  // this order's, one per station
      for (const auto& j : cloud.print().jobs()) {
        if (j.kind == "kitchen" && std::find(before.begin(), before.end(), j.id) == before.end())
          tickets.push_back(j.id);
      }
      // Must be fatal: the loop below indexes both entries.
      ASSERT_EQ(tickets.size(), 2u);
      for (int n = 0; n < 2; ++n) {
        cloud.print().report(tickets[n], c.reports[n], Json::object());
        // Read again after each report, because the state between the two is as much a part of the
        // case as the final one.
        Json read = json(as(kWaiter, "GET", "/core/orders/" + id))["order"];
        EXPECT_EQ(read["kitchen"]["status"], std::string(c.states[n])) << "after report " << n + 1;
      }
    }
  }
}

// A website order waiting for its acceptance, taken at 10:00: two borsch with a comment and an
// ayran for the guest Асель, and a borsch voided before it was accepted.
Json awaiting_order(const std::string& id, int number) {
  // Builds one line whose total is the price times the quantity, so the borsch line comes to 1500
  // × 2 = 3000.
  auto line = [](const char* id, const char* item, const char* name, int qty, int price) {
    return Json{
        {"id", id},   {"menuItemId", item},   {"name", name},       {"unitPrice", price},
        {"qty", qty}, {"total", price * qty}, {"comment", nullptr}, {"modifiers", Json::array()}};
  };
  Json soup = line("00000000-0000-4000-8000-0000000007a1", kSoup, "Борщ", 2, 1500);
  soup["comment"] = "Без сметаны";
  // This line stays in the items with its voided mark; the test relies on it to see that tickets
  // leave such lines out.
  Json voided = line("00000000-0000-4000-8000-0000000007a3", kSoup, "Борщ", 1, 1500);
  voided["voided"] = {
      {"at", "2026-01-01T10:01:00.000Z"}, {"reason", "Нет в наличии"}, {"by", nullptr}};
  // The subtotal of 3500 is 3000 for the borsch and 500 for the ayran, without the voided 1500.
  // Status new, awaitingConfirmation and a missing confirmedAt together make it an order that is
  // still waiting.
  return {{"id", id},
          {"number", number},
          {"locationId", kLocation},
          {"locationName", "Центр"},
          {"type", "pickup"},
          {"status", "new"},
          {"source", "storefront"},
          {"currency", "KZT"},
          {"subtotal", 3500},
          {"deliveryFee", 0},
          {"total", 3500},
          {"comment", "Позвонить у двери"},
          {"createdAt", "2026-01-01T10:00:00.000Z"},
          {"scheduledFor", nullptr},
          {"address", nullptr},
          {"zoneId", nullptr},
          {"guest",
           {{"id", "00000000-0000-4000-8000-0000000007f1"},
            {"name", "Асель"},
            {"phone", "+77015558712"},
            {"phoneMasked", false},
            {"orderNo", 1}}},
          {"kitchen",
           {{"status", "pending"},
            {"reason", nullptr},
            {"message", nullptr},
            {"printedBy", nullptr},
            {"updatedAt", nullptr}}},
          {"items",
           {soup, line("00000000-0000-4000-8000-0000000007a2", kAyran, "Айран", 1, 500), voided}},
          {"payments", Json::array()},
          {"awaitingConfirmation", true},
          {"revision", 1}};
}

TEST_F(Tables, AnAwaitingOrderReachesTheKitchenOnceWhenAccepted) {
  ASSERT_EQ(control("/__fake/order-kitchen", {{"on", true}}).status, 200);
  // Places an order in the cloud as given and publishes it as an update. It serves both for the
  // waiting copy and for the aggregator's accepted one.
  auto put = [&](const Json& order) {
    ASSERT_EQ(control("/__fake/put-order", {{"order", order}, {"publish", "updated"}}).status, 200);
  };
  auto path = [](const std::string& id, const char* action) {
    return "/core/orders/" + id + "/" + action;
  };
  // Each way an order is accepted; then the same acceptance again (a repeated request, a status
  // already moved on, the aggregator's message again).
  struct Way {
    // A way to accept an order, with a name for the failure trace. The function is called three
    // times per order, so it must be repeatable.
    const char* name;
    std::function<void(const Json& order)> accept;
  };
  const Way ways[] = {
      {"accepted at a till",
       [&](const Json& o) {
         auto a = post(kWaiter, path(o["id"], "accept"), Json::object());
         ASSERT_EQ(a.status, 200) << a.body;
       }},
      {"moved on by a status",
       [&](const Json& o) {
         auto a = post(kWaiter, path(o["id"], "status"), {{"status", "cooking"}});
         ASSERT_EQ(a.status, 200) << a.body;
       }},
      {"accepted by the aggregator",
       [&](const Json& o) {
         // Starts from a copy of the waiting order, so only the fields that acceptance changes
         // differ. The revision goes from 1 to 2, and confirmedAt lies four minutes after
         // createdAt.
         Json accepted = o;
         accepted["status"] = "accepted";
         accepted["awaitingConfirmation"] = false;
         accepted["confirmedAt"] = "2026-01-01T10:04:00.000Z";
         accepted["revision"] = 2;
         put(accepted);
       }},
  };
  // The number also forms the last three digits of the order id, so it has to keep three digits:
  // 33 fixed characters and 3 digits make the 36 of a UUID, which fits the buffer with its
  // terminator.
  int number = 720;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-000000000%d", number);
    // The order takes the same number that its id was just built from; the increment prepares the
    // next way.
    const Json order = awaiting_order(id, number++);
    // Taken before the order is placed, so tickets of the ways already tried don't count.
    const std::size_t before = kitchen_jobs();
    put(order);
    EXPECT_EQ(kitchen_jobs(), before) << "the kitchen gets nothing before the order is accepted";

    way.accept(order);
    Json read = json(as(kWaiter, "GET", std::string("/core/orders/") + id))["order"];
    EXPECT_NE(read["status"], "new");
    ASSERT_TRUE(read["confirmedAt"].is_string()) << read.dump();
    // The limit of 5 is above the two tickets expected, so surplus ones would show up. Tickets of
    // earlier ways have been claimed already and aren't handed out again.
    Json claimed = cloud.print().claim({{"limit", 5}})["jobs"];
    ASSERT_EQ(claimed.size(), 2u);
    std::map<std::string, Json> items;  // by station
    for (const Json& j : claimed) {
      const Json& t = j["ticket"];
      items[t["station"]["name"]] = t["items"];
      EXPECT_EQ(t["orderId"], id);
      EXPECT_EQ(t["number"], order["number"]);
      EXPECT_EQ(t["orderType"], "pickup");
      // The kitchen reads when the order was accepted, not when the guest placed it.
      EXPECT_EQ(t["orderedAt"], read["confirmedAt"]);
      // Without this check a ticket that used the time of placing could pass if both times
      // happened to be equal.
      EXPECT_NE(t["orderedAt"], order["createdAt"]);
      EXPECT_EQ(t["customerName"], "Асель");
      EXPECT_EQ(t["comment"], "Позвонить у двери");
      EXPECT_TRUE(t["tableName"].is_null());
    }
    // The full list is compared: the voided borsch would appear as a second entry with quantity 1.
    // The guest's comment on the line has to arrive with it.
    EXPECT_EQ(items["Горячий цех"],
              Json::parse(R"([{"name":"Борщ","qty":2,"comment":"Без сметаны","modifiers":[]}])"));
    EXPECT_EQ(items["Бар"],
              Json::parse(R"([{"name":"Айран","qty":1,"comment":null,"modifiers":[]}])"));

    // The lambdas still demand 200 where they call a route, so a repeated acceptance must be
    // answered as a success and not just be ignored.
    way.accept(order);
    EXPECT_EQ(kitchen_jobs(), before + 2) << "accepted again: no second set of tickets";
    // The waiting copy comes again (the aggregator's messages repeated) and is accepted again.
    put(order);
    // The order was put back to new with revision 1, so its own fields no longer tell that it had
    // been accepted; the count must hold all the same.
    way.accept(order);
    EXPECT_EQ(kitchen_jobs(), before + 2) << "a repeated acceptance: no second set of tickets";
  }

  // The kitchen state of the order follows its tickets' reports.
  auto jobs = cloud.print().jobs();
  const std::string first = "00000000-0000-4000-8000-000000000720";
  for (const auto& j : jobs) {
    // Reports the tickets of all three orders; the state is then read for the first of them,
    // number 720.
    if (j.kind == "kitchen") cloud.print().report(j.id, "printed", Json::object());
  }
  Json read = json(as(kWaiter, "GET", "/core/orders/" + first))["order"];
  EXPECT_EQ(read["kitchen"]["status"], "printed");

  // A rejected order never reaches the kitchen.
  const std::size_t before = kitchen_jobs();
  // Number 730 lies outside the 720 to 722 used above, so this is a fresh order.
  const std::string rejected = "00000000-0000-4000-8000-000000000730";
  put(awaiting_order(rejected, 730));
  auto r = post("m1", path(rejected, "reject"), {{"reason", "closed"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(kitchen_jobs(), before);
}

TEST_F(Tables, EachRoundAndVoidTicketCarriesTheTimeOfThatSendOrVoid) {
  // The table opens now; its rounds and a void come minutes later by the server's clock. Each
  // ticket reads the time of its own round or void, which the order records too.
  Json opened = open(kT1);
  // The base for the offsets: the table is opened before the loop first moves the clock.
  const std::int64_t created = *parse_iso_time_ms(opened["createdAt"].get<std::string>());
  const std::string id = opened["id"];
  const std::string base = "/core/orders/" + id;
  // One action and the minute at which it happens. The text also steers the loop: "void" voids a
  // line, other names send a round.
  struct Step {
    const char* what;
    std::int64_t minutes;  // after the table opened
  };
  const Step steps[] = {{"round 1", 5}, {"round 2", 9}, {"void", 12}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Each offset replaces the previous one and isn't added to it: the steps happen at 5, 9 and 12
    // minutes, at 60,000 ms each.
    cloud.sync().set_server_time_offset_ms(step.minutes * 60'000);
    Json order;
    std::string recorded;  // the time the order keeps for this round or void
    if (std::string(step.what) == "void") {
      // Read anew because the rounds changed the order, and a void must name its current revision.
      Json now = json(as(kWaiter, "GET", base))["order"];
      std::string soup = now["items"][0]["id"];
      auto v = post(kHead, base + "/items/" + soup + "/void",
                    {{"reason", "Гость отказался"}, {"revision", now["revision"]}});
      ASSERT_EQ(v.status, 200) << v.body;
      order = json(v)["order"];
      // No quantity was given, so the line is voided whole and keeps its place at index 0 with the
      // mark on it.
      recorded = order["items"][0]["voided"]["at"];
    } else {
      // The step's name makes the key different for each round; with the default key the second
      // one would be a replay of the first.
      order = send(id, std::string("key-") + step.what);
      recorded = order["rounds"].back()["sentAt"];
    }
    // Claiming in every step takes the tickets away, so the next step sees its own alone.
    Json claimed = cloud.print().claim({{"limit", 5}})["jobs"];
    // With no tickets the loop below would check nothing and the test would pass.
    ASSERT_FALSE(claimed.empty());
    for (const Json& j : claimed) {
      const std::string at = j["ticket"]["orderedAt"];
      EXPECT_EQ(at, recorded);
      const std::int64_t after = *parse_iso_time_ms(at) - created;
      // A window of one minute from the step's offset: round 1 must lie from 300,000 up to but not
      // including 360,000 ms after the opening. The width leaves room for the time the test itself
      // takes, and the steps are at least three minutes apart, so the windows don't overlap.
      EXPECT_GE(after, step.minutes * 60'000) << at;
      EXPECT_LT(after, (step.minutes + 1) * 60'000) << at;
    }
  }
}

TEST_F(Tables, PrecheckMoveAndVoidCheckRevisionGrantsAndApprovals) {
  Json order = send(open(kT1)["id"]);
  std::string id = order["id"];
  const std::string base = "/core/orders/" + id;
  std::int64_t rev = order["revision"];

  // One less than the current revision stands for a till that missed the last change.
  auto stale = post(kWaiter, base + "/precheck", {{"revision", rev - 1}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(json(stale)["code"], "stale_revision");
  auto pre = post(kWaiter, base + "/precheck", {{"revision", rev}});
  ASSERT_EQ(pre.status, 200) << pre.body;
  EXPECT_EQ(json(pre)["order"]["prechecked"], true);
  // The key is new, so this is a real second round; the precheck is what blocks it.
  EXPECT_EQ(json(post(kWaiter, base + "/rounds", {{"items", {{{"menuItemId", kSoup}, {"qty", 1}}}}},
                      "round-2"))["code"],
            "prechecked");

  // After the precheck a move and its cancellation want orders.correct or an approval.
  rev = json(pre)["order"]["revision"];
  // Refused for the missing grant. The revision is still current afterwards, as the same request
  // succeeds next with an approval.
  EXPECT_EQ(post(kWaiter, base + "/move", {{"tableId", kT2}, {"revision", rev}}).status, 403);
  // The empty string leaves the idempotency key out; the approval is the argument after it.
  auto moved =
      post(kWaiter, base + "/move", {{"tableId", kT2}, {"revision", rev}}, "", approval(id));
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(json(moved)["order"]["table"]["name"], "2");
  EXPECT_EQ(floor()["openOrders"][0]["tableId"], kT2);
  EXPECT_EQ(post(kWaiter, base + "/precheck/cancel", Json::object()).status, 403);
  // A separate approval is requested for this action instead of using the one from the move again.
  auto cancelled = post(kWaiter, base + "/precheck/cancel", Json::object(), "", approval(id));
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(json(cancelled)["order"]["prechecked"], false);

  // A void of 1 of 2: a voided part split off, a void ticket for its station.
  Json now = json(cancelled)["order"];
  std::string soup = now["items"][0]["id"];
  std::size_t before = kitchen_jobs();
  // One of the two borsch is voided. The line splits, so the order has three: one borsch, the
  // voided one right behind it, and the ayran. The subtotal falls from 3500 to 1500 + 500 = 2000.
  auto v = post(kHead, base + "/items/" + soup + "/void",
                {{"reason", "Гость отказался"},
                 {"revision", now["revision"]},
                 {"quantity", 1},
                 {"writeOff", false}});
  ASSERT_EQ(v.status, 200) << v.body;
  Json voided = json(v)["order"];
  ASSERT_EQ(voided["items"].size(), 3u);
  EXPECT_EQ(voided["items"][1]["voided"]["reason"], "Гость отказался");
  EXPECT_EQ(voided["items"][1]["qty"], 1);
  EXPECT_EQ(voided["subtotal"], 2000);
  // One more job, although two stations took part in the order: the void ticket goes to the
  // station of the voided dish.
  EXPECT_EQ(kitchen_jobs(), before + 1);
  // A waiter without orders.correct needs an approval; an old revision is refused.
  EXPECT_EQ(post(kWaiter, base + "/items/" + soup + "/void",
                 {{"reason", "Гость отказался"}, {"revision", voided["revision"]}})
                .status,
            403);
  // Sent by the head, who holds the grant, with the revision from before the first void, so the
  // revision alone explains the refusal. The waiter's attempt above is the reverse: current
  // revision, no grant.
  EXPECT_EQ(json(post(kHead, base + "/items/" + soup + "/void",
                      {{"reason", "Гость отказался"}, {"revision", now["revision"]}}))["code"],
            "stale_revision");
}

TEST_F(Tables, LeadingTakingOverAndPaidVoids) {
  Json order = send(open(kT1)["id"]);
  std::string id = order["id"];
  const std::string base = "/core/orders/" + id;
  // Another member without orders.others neither acts on the table nor takes it over.
  login("m2", "4321");
  EXPECT_EQ(json(post("m2", base + "/guests", {{"guestCount", 4}}))["code"], "not_your_table");
  EXPECT_EQ(post("m2", base + "/take-over", Json::object()).status, 403);
  // The head holds orders.others, so the same request that was just refused goes through and the
  // order names a new waiter.
  auto taken = post(kHead, base + "/take-over", Json::object());
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(json(taken)["order"]["waiter"]["name"], "Марат");
  EXPECT_EQ(json(post(kHead, base + "/guests", {{"guestCount", 4}}))["order"]["guestCount"], 4);

  // With 3 000 paid of 3 850, voiding the borsch (3 000) would leave less than was paid.
  ASSERT_EQ(post(kHead, base + "/payments", {{"method", "card"}, {"amount", 3000}}, "pay-1").status,
            201);
  // A payment has been made since the order was last seen; with the fresh revision the void is
  // judged by the amounts and not turned away as stale.
  Json now = json(as(kWaiter, "GET", base))["order"];
  auto refused = post(kHead, base + "/items/" + now["items"][0]["id"].get<std::string>() + "/void",
                      {{"reason", "Гость отказался"}, {"revision", now["revision"]}});
  // What would remain is the ayran, 500 and 50 of service, so 550 against 3000 paid.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(json(refused)["code"], "below_paid");
  // Paid in full, the table is free again.
  ASSERT_EQ(post(kHead, base + "/payments", {{"method", "card"}, {"amount", 850}}, "pay-2").status,
            201);
  // 3000 and 850 make the full 3850, which closes the order without a separate request; a change
  // of guests is then refused as well.
  EXPECT_EQ(floor()["openOrders"].size(), 0u);
  EXPECT_EQ(json(post(kHead, base + "/guests", {{"guestCount", 2}}))["code"], "order_closed");
}

TEST_F(Tables, ATableWhereNothingStandsIsFreedWithoutTheRightToCancelOrders) {
  // The waiter holds no orders.cancel: a table with lines standing is not his to cancel.
  Json order = send(open(kT1)["id"]);
  std::string id = order["id"];
  const std::string base = "/core/orders/" + id;
  // The same body is sent each time; the different answers come from the state of the order's
  // lines.
  const Json cancel = {{"status", "cancelled"}};
  auto refused = post(kWaiter, base + "/status", cancel);
  EXPECT_EQ(refused.status, 403) << refused.body;

  // One line voided, one standing: still refused.
  Json now = order;
  // Voids a whole line as the head and stores the returned order in now, so the next call sends
  // the current revision. Whole voids don't split lines, so the indexes 0 and 1 stay valid.
  auto void_line = [&](std::size_t i) {
    std::string line = now["items"][i]["id"];
    auto v = post(kHead, base + "/items/" + line + "/void",
                  {{"reason", "Гость отказался"}, {"revision", now["revision"]}});
    ASSERT_EQ(v.status, 200) << v.body;
    now = json(v)["order"];
  };
  // A fatal assertion inside the lambda leaves only the lambda; the wrapper carries the failure on
  // and stops the test.
  ASSERT_NO_FATAL_FAILURE(void_line(0));
  EXPECT_EQ(post(kWaiter, base + "/status", cancel).status, 403);

  // Every line voided and nothing paid: the table is freed.
  ASSERT_NO_FATAL_FAILURE(void_line(1));
  EXPECT_EQ(now["payment"]["due"], 0);
  // The very request that was refused twice, from the same waiter, now succeeds because no line
  // stands and nothing is due.
  auto freed = post(kWaiter, base + "/status", cancel);
  ASSERT_EQ(freed.status, 200) << freed.body;
  EXPECT_EQ(json(freed)["order"]["status"], "cancelled");
  EXPECT_EQ(floor()["openOrders"].size(), 0u);

  // A table opened and left empty is freed the same way.
  std::string empty = open(kT2, "open-2")["id"];
  EXPECT_EQ(post(kWaiter, "/core/orders/" + empty + "/status", cancel).status, 200);
}

TEST_F(Tables, AnotherTillActsThroughTheControlRoute) {
  // The order gets kHead as its waiter, so for kWaiter's till it is a table led by someone else.
  // The body names the waiter, as no staff session goes with this request.
  auto opened =
      control("/__fake/table-act", {{"action", "open"},
                                    {"tableId", kT3},
                                    {"guestCount", 2},
                                    {"waiter", {{"membershipId", kHead}, {"name", "Данияр"}}}});
  ASSERT_EQ(opened.status, 201) << opened.body;
  std::string id = json(opened)["order"]["id"];
  ASSERT_EQ(control("/__fake/table-act", {{"action", "send"},
                                          {"orderId", id},
                                          {"items", {{{"menuItemId", kSoup}, {"qty", 1}}}}})
                .status,
            201);
  // Marks the round as ready, which the floor counts in readyRounds of the summary.
  ASSERT_EQ(control("/__fake/table-act", {{"action", "ready"}, {"orderId", id}}).status, 200);
  Json summary = floor()["openOrders"][0];
  EXPECT_EQ(summary["readyRounds"], 1);
  ASSERT_EQ(
      control("/__fake/table-act", {{"action", "move"}, {"orderId", id}, {"tableId", kT2}}).status,
      200);
  // The order is the same; the floor now shows it at kT2, which leaves kT3 free.
  EXPECT_EQ(floor()["openOrders"][0]["tableId"], kT2);
  ASSERT_EQ(control("/__fake/table-act", {{"action", "close"}, {"orderId", id}}).status, 200);
  EXPECT_EQ(floor()["openOrders"].size(), 0u);
  // The freed table opens again for this till.
  EXPECT_EQ(open(kT3, "open-9")["table"]["id"], kT3);
}

}  // namespace
}  // namespace till::fake_cloud
