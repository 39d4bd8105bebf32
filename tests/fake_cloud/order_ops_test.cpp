// The fake cloud's orders changed by operations a till made without the server: proofs of passes
// issued at login are checked over the signing text, payloads against the server's rules, and the
// change lands on the same orders the order routes, the feed and the floor serve. Also the feed's
// pages and its 400 switch, the approvers list and the device's till code.
#include <gtest/gtest.h>

#include <set>

#include "ops/signing.h"
#include "order_fixture.h"

namespace till::fake_cloud {
namespace {

const char* const kOrder = "0190a000-0000-7000-8000-0000000000a1";
const char* const kShift = "0190a000-0000-7000-8000-0000000000c1";
const char* const kTable = "0190a000-0000-7000-8000-0000000000d1";

struct OrderOps : OrderFixture {
  Json boss;  // the manager's login answer
  std::int64_t seq = 0;
  int next_id = 1;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OrderFixture::SetUp());
    boss = login(kBoss, "5678");
    ASSERT_TRUE(boss.is_object());
  }

  std::string v7() {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0190a000-0000-7000-8000-%012d", next_id++);
    return buf;
  }

  // A signer's proof of the operation as it stands (its signing text over its own members).
  static Json proof(const Json& op, const Json& login) {
    ops::SigningInput in;
    std::string op_id = op["opId"], kind = op["kind"], key = op["idempotencyKey"];
    in.op_id = op_id;
    in.kind = kind;
    in.idempotency_key = key;
    in.client_time = 1767261600000;  // 2026-01-01T10:00:00.000Z
    in.server_time_estimate = 1767261600000;
    in.payload = &op["payload"];
    std::string secret = login["offlinePass"]["secret"];
    return {{"membershipId", login["membershipId"]},
            {"passId", login["offlinePass"]["passId"]},
            {"proof", StaffModel::sign(secret, ops::op_signing_text(in))}};
  }

  Json op(const std::string& kind, Json payload, bool approved = false) {
    Json o = {{"opId", v7()},
              {"seq", ++seq},
              {"idempotencyKey", "till:k" + std::to_string(seq)},
              {"kind", kind},
              {"v", 1},
              {"clientTime", "2026-01-01T10:00:00.000Z"},
              {"serverTimeEstimate", "2026-01-01T10:00:00.000Z"},
              {"payload", std::move(payload)},
              {"display", {{"staffName", "Айгуль"}, {"currency", "KZT"}}}};
    o["actor"] = proof(o, session);
    if (approved) o["approver"] = proof(o, boss);
    return o;
  }

  // Sends the operations as one batch; answers the results.
  Json send(const std::vector<Json>& ops) {
    Json batch = {
        {"deviceTime", "2026-01-01T10:00:01.000Z"}, {"capabilities", {"held"}}, {"ops", ops}};
    auto r = call("POST", "/device-sync/ops", batch.dump(), {});
    EXPECT_EQ(r.status, 200) << r.body;
    return (*net::parse_json(r.body))["results"];
  }

  Json order_of(const std::string& id) {
    auto r = staff("GET", "/core/orders/" + id);
    return r.status == 200 ? (*net::parse_json(r.body))["order"] : Json();
  }
};

Json noodles_order(const std::string& id, std::int64_t qty, std::int64_t line_total) {
  return {{"id", id},
          {"locationId", "00000000-0000-4000-8000-00000000a001"},
          {"number", 3001},
          {"type", "pickup"},
          {"items",
           {{{"id", "0190a000-0000-7000-8000-0000000000b1"},
             {"menuItemId", kNoodles},
             {"name", "Лагман"},
             {"unitPrice", 1500},
             {"qty", qty},
             {"modifiers", Json::array()},
             {"total", line_total}}}},
          {"subtotal", line_total},
          {"deliveryFee", 0},
          {"total", line_total}};
}

TEST_F(OrderOps, SignedOperationsChangeTheOrdersTheRoutesServe) {
  std::string pay_id = v7();
  auto results = send({
      op("order.create", {{"order", noodles_order(kOrder, 2, 3000)}}),
      op("payment.record", {{"id", pay_id},
                            {"orderId", kOrder},
                            {"shiftId", kShift},
                            {"method", "cash"},
                            {"amount", 3000},
                            {"received", 5000}}),
      op("payment.refund",
         {{"id", v7()},
          {"orderId", kOrder},
          {"paymentId", pay_id},
          {"shiftId", kShift},
          {"reason", "Жалоба"}},
         true),
  });
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_EQ(r["status"], "applied") << r.dump();
  for (const auto& a : cloud.sync().applied()) EXPECT_TRUE(a.verified) << a.kind;

  // Each answer carries the order as the server now holds it; the last is what GET serves.
  EXPECT_EQ(results[0]["order"]["number"], 3001);
  EXPECT_EQ(results[1]["order"]["payment"]["status"], "paid");
  Json served = order_of(kOrder);
  EXPECT_EQ(served, results[2]["order"]);
  EXPECT_EQ(served["payment"]["status"], "refunded");
  EXPECT_FALSE(served.contains("tillPending"));
  EXPECT_EQ(served["revision"], 3);

  // A table order opened on the till stands on the floor.
  std::string table_order = v7();
  send({op("table.open", {{"order",
                           {{"id", table_order},
                            {"locationId", "00000000-0000-4000-8000-00000000a001"},
                            {"tableId", kTable},
                            {"number", 3002},
                            {"guestCount", 2}}}})});
  auto floor = staff("GET", "/core/floor?locationId=00000000-0000-4000-8000-00000000a001");
  ASSERT_EQ(floor.status, 200) << floor.body;
  Json open = (*net::parse_json(floor.body))["openOrders"];
  ASSERT_EQ(open.size(), 1u) << open.dump();
  EXPECT_EQ(open[0]["orderId"], table_order);
  EXPECT_EQ(open[0]["tableId"], kTable);
  EXPECT_EQ(open[0]["guestCount"], 2);
}

TEST_F(OrderOps, RefusedOperationsLeaveTheOrdersAsTheyWere) {
  ASSERT_EQ(send({op("order.create", {{"order", noodles_order(kOrder, 1, 1500)}})})[0]["status"],
            "applied");
  const Json before = order_of(kOrder);
  auto resign = [&](Json o) {
    o["actor"] = proof(o, session);
    return o;
  };
  // A payment of 1500 with this method and received sum.
  auto payment = [&](const char* method, std::int64_t received) {
    return op("payment.record", {{"id", v7()},
                                 {"orderId", kOrder},
                                 {"shiftId", kShift},
                                 {"method", method},
                                 {"amount", 1500},
                                 {"received", received}});
  };
  struct Case {
    const char* name;
    std::function<Json()> make;
    const char* code;
    const char* message;  // nullptr: not compared
  };
  const std::vector<Case> cases = {
      {"payload changed after signing",
       [&] {
         Json o = op("order.guests", {{"orderId", kOrder}, {"guestCount", 2}});
         o["payload"]["guestCount"] = 3;
         return o;
       },
       "invalid_proof", nullptr},
      {"actor names another member than the pass's",
       [&] {
         Json o = op("order.guests", {{"orderId", kOrder}, {"guestCount", 2}});
         o["actor"]["membershipId"] = kBoss;
         return o;
       },
       "invalid_proof", nullptr},
      {"approver's proof over another text",
       [&] {
         Json o =
             op("order.status",
                {{"orderId", kOrder}, {"status", "cancelled"}, {"reason", "Гость ушёл"}}, true);
         Json other = o;
         other["payload"]["reason"] = "Другое";
         o["approver"] = proof(other, boss);
         return o;
       },
       "invalid_proof", nullptr},
      {"line total off the price",
       [&] {
         return op("order.create", {{"order", noodles_order(v7(), 2, 2000)}});
       },
       "validation_failed", "Сумма строки не сходится с ценой и количеством"},
      {"subtotal off the lines",
       [&] {
         Json o = op("order.create", {{"order", noodles_order(v7(), 1, 1500)}});
         o["payload"]["order"]["subtotal"] = 1400;
         return resign(o);
       },
       "validation_failed", "Подытог не равен сумме строк"},
      {"received on a card payment", [&] { return payment("card", 2000); }, "validation_failed",
       "Полученная сумма указывается только для наличных"},
      {"cash received below the amount", [&] { return payment("cash", 1000); }, "validation_failed",
       "Получено меньше суммы оплаты"},
      {"cancellation without a reason",
       [&] {
         return op("order.status", {{"orderId", kOrder}, {"status", "cancelled"}});
       },
       "validation_failed", "Укажите причину отмены"},
      {"a status that is not a text",
       [&] {
         return op("order.status", {{"orderId", kOrder}, {"status", 5}});
       },
       "validation_failed", "Неизвестный статус заказа"},
      {"opId not a version 7 UUID",
       [&] {
         Json o = op("order.guests", {{"orderId", kOrder}, {"guestCount", 2}});
         o["opId"] = "op-1";
         return resign(o);
       },
       "validation_failed", nullptr},
      {"an order the server does not know",
       [&] {
         return op("order.guests", {{"orderId", v7()}, {"guestCount", 2}});
       },
       "order_not_found", nullptr},
  };
  for (const auto& c : cases) {
    Json r = send({c.make()})[0];
    EXPECT_EQ(r["status"], "rejected") << c.name << ": " << r.dump();
    EXPECT_EQ(r["rejection"]["code"], c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(r["rejection"]["message"], c.message) << c.name;
    }
  }
  EXPECT_EQ(order_of(kOrder), before);
  EXPECT_EQ(cloud.sync().applied().size(), 1u);
}

TEST_F(OrderOps, MadeUpSignersAreAnsweredAppliedAndChangeNoOrder) {
  // The sync machinery's tests sign with passes this server never issued.
  Json o = op("order.create", {{"order", noodles_order(kOrder, 1, 1500)}});
  o["actor"] = {{"membershipId", "m1"}, {"passId", "p1"}, {"proof", "sig"}};
  Json r = send({o})[0];
  EXPECT_EQ(r["status"], "applied");
  EXPECT_FALSE(r.contains("order"));
  ASSERT_EQ(cloud.sync().applied().size(), 1u);
  EXPECT_FALSE(cloud.sync().applied()[0].verified);
  EXPECT_TRUE(order_of(kOrder).is_null());
}

TEST_F(OrderFixture, FeedPagesAndThePlainListWhenPagingIsRefused) {
  std::set<std::string> made;
  for (int i = 0; i < 5; ++i) {
    auto r = staff("POST", "/core/orders", order_body(kTea, 1), "feed-" + std::to_string(i));
    made.insert((*net::parse_json(r.body))["order"]["id"].get<std::string>());
  }
  cloud.orders().set_feed(2, false);
  const std::string base = "/core/orders?locationId=00000000-0000-4000-8000-00000000a001";
  std::set<std::string> seen;
  std::vector<std::size_t> sizes;
  std::string path = base + "&view=feed&limit=250";
  for (int page = 0; page < 5; ++page) {
    auto r = staff("GET", path);
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = *net::parse_json(r.body);
    sizes.push_back(a["orders"].size());
    for (const auto& o : a["orders"]) seen.insert(o["id"].get<std::string>());
    if (!a["nextCursor"].is_string()) break;
    path = base + "&view=feed&limit=250&cursor=" + a["nextCursor"].get<std::string>();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(seen, made);

  cloud.orders().set_feed(2, true);
  EXPECT_EQ(staff("GET", base + "&view=feed&limit=250").status, 400);
  auto plain = staff("GET", base);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ((*net::parse_json(plain.body))["orders"].size(), 5u);
  EXPECT_EQ(call("GET", base, "", {}).status, 401);  // the feed wants a staff session
}

TEST_F(OrderFixture, ApproversOfAGrantAndTheTillCode) {
  struct Case {
    std::string query;
    std::vector<std::string> members;
  };
  for (const Case& c : std::vector<Case>{{"?permission=orders.refund", {kBoss, "m1"}},
                                         {"?permission=orders.cancel", {kBoss, "m1"}},
                                         {"?permission=shifts.open", {}},
                                         {"", {kBoss, "m1", "m2"}}}) {
    auto r = call("GET", "/device-auth/staff" + c.query, "", {});
    ASSERT_EQ(r.status, 200) << c.query;
    std::vector<std::string> got;
    Json answer = *net::parse_json(r.body);
    for (const auto& m : answer["staff"]) got.push_back(m["membershipId"]);
    EXPECT_EQ(got, c.members) << c.query;
  }

  auto me = [&] {
    return (*net::parse_json(call("GET", "/device/me", "", {}).body))["device"]["tillCode"];
  };
  EXPECT_EQ(me(), 1);
  ASSERT_EQ(call("POST", "/__fake/heartbeat", R"({"tillCode":3})", {}).status, 200);
  EXPECT_EQ(me(), 3);
}

}  // namespace
}  // namespace till::fake_cloud
