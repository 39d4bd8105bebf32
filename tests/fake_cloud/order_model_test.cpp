// The fake cloud's orders over HTTPS: creation by idempotency key, pricing from the menu, the
// refusals, payments and refunds, status changes and the staff session every route wants.
#include <gtest/gtest.h>

#include "net/json_io.h"
#include "order_fixture.h"

using Json = nlohmann::json;

namespace till::fake_cloud {
namespace {

// The second request under k1 names another item and quantity on purpose: had the server priced
// it, the answer would hold tea, so equal ids and items prove that the stored first result was
// returned.
TEST_F(OrderFixture, CreateReplayAndReadBack) {
  auto first = staff("POST", "/core/orders", order_body(kNoodles, 2), "k1");
  ASSERT_EQ(first.status, 201) << first.body;
  auto a = *net::parse_json(first.body);
  EXPECT_EQ(a["replayed"], false);
  EXPECT_EQ(a["order"]["total"], 3000);  // priced by the server, 2 x 1500
  EXPECT_EQ(a["order"]["payment"]["due"], 3000);
  EXPECT_EQ(a["order"]["waiter"]["name"], "Айгуль");

  // The same key with another body answers the first result.
  auto again = staff("POST", "/core/orders", order_body(kTea, 1), "k1");
  // A replay answers 200 where the creation answered 201, so a caller can tell them apart by the
  // status as well as by the replayed flag.
  ASSERT_EQ(again.status, 200);
  auto b = *net::parse_json(again.body);
  EXPECT_EQ(b["replayed"], true);
  EXPECT_EQ(b["order"]["id"], a["order"]["id"]);
  EXPECT_EQ(b["order"]["items"], a["order"]["items"]);

  std::string id = a["order"]["id"];
  auto read = staff("GET", "/core/orders/" + id);
  ASSERT_EQ(read.status, 200);
  // The whole view is compared, so creation and reading must build the same JSON. A member that is
  // filled in only on one of the two routes would break this.
  EXPECT_EQ((*net::parse_json(read.body))["order"], a["order"]);
  EXPECT_EQ(staff("GET", "/core/orders/00000000-0000-4000-8000-000000000999").status, 404);
}

TEST_F(OrderFixture, ADeliveryKeepsItsZoneAddressAndGuest) {
  // The zone has to exist before the orders are posted, because the order takes its fee and its
  // zone name from it by id.
  ASSERT_EQ(control("/__fake/zones", {{"zones",
                                       {{{"id", "00000000-0000-4000-8000-0000000a5001"},
                                         {"locationId", kMenuLocationId},
                                         {"name", "Центр"},
                                         {"kind", "radius"},
                                         {"polygon", nullptr},
                                         {"center", {{"lat", 43.2}, {"lng", 76.9}}},
                                         {"radiusM", 3000},
                                         {"fee", 500},
                                         {"minOrder", 0},
                                         {"freeFrom", nullptr},
                                         {"etaMin", 40},
                                         {"priority", 1},
                                         {"isActive", true}}}}})
                .status,
            200);
  // The address sends only the zone's id, with floor and comment as explicit nulls. The name and
  // the fee are left to the server, which is what the checks below look for.
  Json body = {{"locationId", kMenuLocationId},
               {"type", "delivery"},
               {"items", {{{"menuItemId", kNoodles}, {"qty", 1}}}},
               {"manualDelivery",
                {{"zoneId", "00000000-0000-4000-8000-0000000a5001"},
                 {"text", "Абая 10"},
                 {"entrance", "2"},
                 {"floor", nullptr},
                 {"apartment", "15"},
                 {"comment", nullptr}}},
               {"customer", {{"phone", "+77017654321"}, {"name", "Айгерим"}}}};
  Json orders[2];
  // Each pass uses its own key, delivery-0 and delivery-1. With one shared key the second request
  // would replay the first order, and the guest would never reach order number 2.
  for (int i = 0; i < 2; ++i) {
    auto r = staff("POST", "/core/orders", body.dump(), "delivery-" + std::to_string(i));
    ASSERT_EQ(r.status, 201) << r.body;
    orders[i] = (*net::parse_json(r.body))["order"];
  }
  const Json& o = orders[0];
  EXPECT_EQ(o["deliveryFee"], 500);
  // One portion of noodles at 1500 plus the zone's fee of 500 makes 2000, so the fee is part of
  // the total and not only listed beside it.
  EXPECT_EQ(o["total"], 2000);
  EXPECT_EQ(o["zoneId"], "00000000-0000-4000-8000-0000000a5001");
  // Equality of JSON objects is exact: the null floor and comment must be kept as members,
  // zoneName must be added, and zoneId must stay outside the address, on the order itself.
  EXPECT_EQ(o["unverifiedAddress"], (Json{{"text", "Абая 10"},
                                          {"entrance", "2"},
                                          {"floor", nullptr},
                                          {"apartment", "15"},
                                          {"comment", nullptr},
                                          {"zoneName", "Центр"}}));
  EXPECT_EQ(o["guest"]["name"], "Айгерим");
  EXPECT_EQ(o["guest"]["phone"], "+77017654321");
  // The same guest's next order is their second.
  EXPECT_EQ(o["guest"]["orderNo"], 1);
  EXPECT_EQ(orders[1]["guest"]["orderNo"], 2);
  // A pickup keeps neither zone nor address.
  auto pickup = staff("POST", "/core/orders", order_body(kNoodles, 1), "pickup-1");
  Json p = (*net::parse_json(pickup.body))["order"];
  EXPECT_TRUE(p["zoneId"].is_null());
  // This asks with contains because reading a missing member of a mutable Json through [] inserts
  // it as null, which would hide the difference between an absent address and a null one.
  EXPECT_FALSE(p.contains("unverifiedAddress"));
  EXPECT_TRUE(p["guest"].is_null());
}

// Each row of the table departs from a good request in one respect, so its status and code can be
// traced to that one cause.
TEST_F(OrderFixture, Refusals) {
  struct Case {
    const char* name;
    std::string body;
    std::string key;
    bool with_session;
    int status;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"unknown item", order_body("00000000-0000-4000-8000-00000000dead", 1), "r1", true, 422,
       "item_unavailable"},
      {"no key", order_body(kTea, 1), "", true, 400, "bad_request"},
      {"zero quantity", order_body(kTea, 0), "r2", true, 400, "bad_request"},
      {"no staff session", order_body(kTea, 1), "r3", false, 401, "staff_session_invalid"},
  };
  for (const auto& c : cases) {
    // The headers are put together by hand so that a row can leave out the session or the
    // idempotency key. An empty key in the row means that no header is sent, not that an empty one
    // is.
    net::HeaderList h;
    if (c.with_session) h.push_back({"x-staff-session", tokens.at("m1")});
    if (!c.key.empty()) h.push_back({"idempotency-key", c.key});
    auto r = call("POST", "/core/orders", c.body, h);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ((*net::parse_json(r.body))["code"], c.code) << c.name;
  }
  // A refusal is not remembered: the same key is judged again once the item exists.
  cloud.orders().put_menu_item("00000000-0000-4000-8000-00000000dead", "Плов", 2000);
  EXPECT_EQ(staff("POST", "/core/orders", order_body("00000000-0000-4000-8000-00000000dead", 1), "r1").status, 201);

  // Closing the shift comes last because it stays closed, and later creations would be refused for
  // that reason. The key r4 is new, so no remembered result can answer in its place.
  cloud.orders().set_shift_open(false);
  auto closed = staff("POST", "/core/orders", order_body(kTea, 1), "r4");
  EXPECT_EQ(closed.status, 409);
  EXPECT_EQ((*net::parse_json(closed.body))["code"], "shift_closed");
}

// Three teas at 400 make a due of 1200, which the steps use up in order: 1300 is refused, 1000 in
// cash leaves 200, and 200 by card settles it. The refund then works on those two payments, so the
// order of the steps matters.
TEST_F(OrderFixture, PaymentsRefundAndStatus) {
  auto created = *net::parse_json(staff("POST", "/core/orders", order_body(kTea, 3), "c1").body);
  std::string id = created["order"]["id"];
  std::string base = "/core/orders/" + id;

  // 1300 is above the due of 1200. The refusal must leave the due untouched, or the two payments
  // that follow would not add up to paid.
  EXPECT_EQ(staff("POST", base + "/payments", R"({"method":"cash","amount":1300})", "p0").status, 422);
  auto paid = staff("POST", base + "/payments", R"({"method":"cash","amount":1000,"received":1000})", "p1");
  ASSERT_EQ(paid.status, 201) << paid.body;
  EXPECT_EQ((*net::parse_json(paid.body))["order"]["payment"]["status"], "partial");
  auto card = *net::parse_json(staff("POST", base + "/payments", R"({"method":"card","amount":200})", "p2").body);
  EXPECT_EQ(card["order"]["payment"]["status"], "paid");
  // One cash and one card payment are summed up as mixed. The status turns to paid only because
  // 1000 + 200 reaches the full 1200.
  EXPECT_EQ(card["order"]["payment"]["method"], "mixed");
  // A repeated payment key pays once.
  EXPECT_EQ((*net::parse_json(staff("POST", base + "/payments", R"({"method":"card","amount":200})", "p2").body))["replayed"], true);

  auto refund = *net::parse_json(staff("POST", base + "/refund", R"({"reason":"Жалоба"})", "f1").body);
  // The request names no amount, so both payments, 1000 and 200, are given back, and the answer
  // lists two refunds.
  EXPECT_EQ(refund["refunds"].size(), 2u);
  EXPECT_EQ(refund["order"]["payment"]["status"], "refunded");

  // Accept and reject take only an order still awaiting.
  auto other = *net::parse_json(staff("POST", "/core/orders", order_body(kTea, 1), "c2").body);
  std::string other_base = "/core/orders/" + other["order"]["id"].get<std::string>();
  auto accepted = staff("POST", other_base + "/accept", R"({"prepMinutes":15})");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ((*net::parse_json(accepted.body))["order"]["prepMinutes"], 15);
  EXPECT_EQ(staff("POST", other_base + "/reject", R"({"reason":"Нет"})").status, 409);

  auto status = staff("POST", base + "/status", R"({"status":"cancelled"})");
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ((*net::parse_json(status.body))["order"]["status"], "cancelled");
  // An unknown status is a malformed request and answers 400, unlike a decision that conflicts
  // with the order's state, which answers 409 above.
  EXPECT_EQ(staff("POST", base + "/status", R"({"status":"eaten"})").status, 400);
}

// All rows share one unpaid order of 1200. Each breaks a single payment rule, with amounts that
// stay within the due except in the last row, so the expected text can belong to one rule only.
TEST_F(OrderFixture, PaymentPartsAreCheckedWithTheServerTexts) {
  auto created = *net::parse_json(staff("POST", "/core/orders", order_body(kTea, 3), "c1").body);
  std::string base = "/core/orders/" + created["order"]["id"].get<std::string>();
  struct Case {
    const char* name;
    const char* body;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"zero sum", R"({"method":"cash","amount":0})", 422, "Сумма оплаты должна быть не меньше 1"},
      {"an aggregator method", R"({"method":"wolt","amount":100})", 422, "Неизвестный способ оплаты"},
      {"received with a card", R"({"method":"card","amount":100,"received":100})", 422,
       "Полученная сумма указывается только для наличных"},
      {"received below the amount", R"({"method":"cash","amount":500,"received":400})", 422,
       "Получено меньше суммы оплаты"},
      {"above the due", R"({"method":"card","amount":1300})", 422, "Сумма больше остатка"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each attempt its own key, bad0 to bad4, so no row depends on what the
    // server did with the key of another.
    auto r = staff("POST", base + "/payments", c.body, "bad" + std::to_string(n++));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ((*net::parse_json(r.body))["message"], c.message) << c.name;
  }
  // The full 1200 is still accepted here, which also shows that none of the refused parts was
  // counted. The payment counts 1200, not the 2000 handed over, and the change is 2000 - 1200 =
  // 800.
  auto cash = *net::parse_json(
      staff("POST", base + "/payments", R"({"method":"cash","amount":1200,"received":2000})", "p1").body);
  EXPECT_EQ(cash["payment"]["change"], 800);
  cloud.orders().set_shift_open(false);
  // The order is already paid, so an amount of 1 would also be above the due and earn a 422. The
  // 409 shows that the shift is checked before the amount.
  auto closed = staff("POST", base + "/payments", R"({"method":"card","amount":1})", "p2");
  EXPECT_EQ(closed.status, 409);
  EXPECT_EQ((*net::parse_json(closed.body))["code"], "shift_closed");
}

TEST_F(OrderFixture, CreationCarriesItsPayments) {
  // The payments travel inside the creation and must fit the price the server works out: 3 x 400 =
  // 1200, met by 500 + 700. The cash part was handed 1000, hence its change of 300.
  std::string body = R"({"type":"pickup","items":[{"menuItemId":")" + std::string(kTea) +
                     R"(","qty":3}],"payments":[{"method":"card","amount":500},)"
                     R"({"method":"cash","amount":700,"received":1000}]})";
  auto created = staff("POST", "/core/orders", body, "w1");
  ASSERT_EQ(created.status, 201) << created.body;
  auto order = (*net::parse_json(created.body))["order"];
  ASSERT_EQ(order["payments"].size(), 2u);
  EXPECT_EQ(order["payments"][1]["change"], 300);
  EXPECT_EQ(order["payment"]["status"], "paid");
  // One tea costs 400 and the card part is 401, a single unit too much. The bad payment refuses
  // the creation itself, rather than leaving an unpaid order behind a 201.
  std::string over = R"({"items":[{"menuItemId":")" + std::string(kTea) +
                     R"(","qty":1}],"payments":[{"method":"card","amount":401}]})";
  EXPECT_EQ(staff("POST", "/core/orders", over, "w2").status, 422);
}

TEST_F(OrderFixture, RefundCancelAndRejectWantTheirGrantAndSayWhy) {
  // Returns the new order's route, not its id, so the calls below only append their action. Each
  // caller must pass a key of its own, since a repeated one would hand back the earlier order.
  auto make = [&](const std::string& key) {
    return "/core/orders/" +
           (*net::parse_json(staff("POST", "/core/orders", order_body(kTea, 1), key).body))["order"]["id"]
               .get<std::string>();
  };
  std::string paid = make("c1");
  staff("POST", paid + "/payments", R"({"method":"card","amount":400})", "p1");
  // With cancelOrder the one request both returns the money and cancels the order, and the
  // refund's reason is carried over as the cancel reason.
  auto refund = *net::parse_json(
      staff("POST", paid + "/refund", R"({"reason":"Гость отказался","cancelOrder":true})", "f1").body);
  EXPECT_EQ(refund["order"]["status"], "cancelled");
  EXPECT_EQ(refund["order"]["cancelReason"], "Гость отказался");

  std::string awaiting = make("c2");
  auto rejected = staff("POST", awaiting + "/reject", R"({"reason":"other","comment":"Закрыто"})");
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  EXPECT_EQ((*net::parse_json(rejected.body))["order"]["rejectComment"], "Закрыто");
  // Answered the same way again: nothing changes; the other way: a conflict with its code.
  auto again = staff("POST", awaiting + "/reject", R"({"reason":"closed"})");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ((*net::parse_json(again.body))["changed"], false);
  EXPECT_EQ((*net::parse_json(staff("POST", awaiting + "/accept", "{}").body))["code"], "already_cancelled");
  // The mirror case on a fresh order: a second accept changes nothing, while a reject after it is
  // a conflict that names the decision already taken.
  std::string accepted = make("c3");
  staff("POST", accepted + "/accept", "{}");
  EXPECT_EQ((*net::parse_json(staff("POST", accepted + "/accept", "{}").body))["changed"], false);
  EXPECT_EQ((*net::parse_json(staff("POST", accepted + "/reject", R"({"reason":"closed"})").body))["code"],
            "already_accepted");

  // A member without the grants is refused each of them.
  login("m2", "4321");
  acting = "m2";
  std::string other = make("c4");
  EXPECT_EQ(staff("POST", other + "/refund", R"({"reason":"Ошибка кассира"})", "f2").status, 403);
  EXPECT_EQ(staff("POST", other + "/status", R"({"status":"cancelled","reason":"Дубль заказа"})").status, 403);
  EXPECT_EQ(staff("POST", other + "/reject", R"({"reason":"no_item"})").status, 403);
  // The same route refused this member a moment ago, so the grant is asked for by the target
  // status, not by the route. It also shows that the refused cancel and reject left the order
  // live.
  EXPECT_EQ(staff("POST", other + "/status", R"({"status":"ready"})").status, 200);
}

// Direct requests and synced operations share their idempotency keys. k-pay was spent by the
// payment request, so op-1 is answered as replayed, though its own opId has never been seen; k-new
// is unknown and op-2 is applied.
TEST_F(OrderFixture, AnOperationUnderARequestsKeyIsReplayed) {
  auto created = *net::parse_json(staff("POST", "/core/orders", order_body(kTea, 1), "k-order").body);
  std::string base = "/core/orders/" + created["order"]["id"].get<std::string>();
  ASSERT_EQ(staff("POST", base + "/payments", R"({"method":"card","amount":400})", "k-pay").status, 201);
  Json batch = {{"ops",
                 {{{"opId", "op-1"}, {"idempotencyKey", "k-pay"}, {"kind", "payment.record"}},
                  {{"opId", "op-2"}, {"idempotencyKey", "k-new"}, {"kind", "payment.record"}}}}};
  auto answer = call("POST", "/device-sync/ops", batch.dump(), {});
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto results = (*net::parse_json(answer.body))["results"];
  ASSERT_EQ(results.size(), 2u) << answer.body;
  EXPECT_EQ(results[0]["status"], "replayed");
  EXPECT_EQ(results[1]["status"], "applied");
  // The replayed operation was not applied a second time.
  EXPECT_EQ(cloud.sync().applied().size(), 1u);
}

// A sound server answers every operation with each member of a sync result; the window's sender
// reads an answer without them as malformed and sends the batch again.
TEST_F(OrderFixture, EveryResultCarriesEachMemberOfASyncResult) {
  auto created =
      *net::parse_json(staff("POST", "/core/orders", order_body(kTea, 1), "k-order").body);
  std::string base = "/core/orders/" + created["order"]["id"].get<std::string>();
  ASSERT_EQ(staff("POST", base + "/payments", R"({"method":"card","amount":400})", "k-pay").status,
            201);
  // Has to be set before the batch is sent. It forces the outcome for the kind shift.note alone,
  // so the two operations of kind note keep their normal course.
  cloud.sync().set_outcome_for_kind(
      "shift.note", {{"status", "held"}, {"hold", {{"code", "owner"}, {"message", "Ждёт"}}}});
  // Four ways to an answer in one batch: a key spent by a direct request, a new key, the same key
  // again within the batch, and a forced hold. op-2 and op-3 differ in opId but share k-note, so
  // the first is applied and the second replayed.
  Json batch = {{"ops",
                 {{{"opId", "op-1"}, {"idempotencyKey", "k-pay"}, {"kind", "payment.record"}},
                  {{"opId", "op-2"}, {"idempotencyKey", "k-note"}, {"kind", "note"}},
                  {{"opId", "op-3"}, {"idempotencyKey", "k-note"}, {"kind", "note"}},
                  {{"opId", "op-4"}, {"idempotencyKey", "k-held"}, {"kind", "shift.note"}}}}};
  auto answer = call("POST", "/device-sync/ops", batch.dump(), {});
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto results = (*net::parse_json(answer.body))["results"];
  ASSERT_EQ(results.size(), 4u) << answer.body;
  const char* statuses[] = {"replayed", "applied", "replayed", "held"};
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(results[i].dump());
    EXPECT_EQ(results[i]["status"], statuses[i]);
    EXPECT_EQ(results[i]["opId"], "op-" + std::to_string(i + 1));
    // Presence is checked before the members are read below: [] on this mutable array's objects
    // would add a missing one as null, and the check would then pass for an incomplete answer.
    for (const char* member : {"rejection", "hold", "order", "shift", "issues"}) {
      EXPECT_TRUE(results[i].contains(member)) << member;
    }
    for (const char* member : {"rejection", "order", "shift"})
      EXPECT_TRUE(results[i][member].is_null());
    // Having no issues is an empty array, not null, unlike the other members that have nothing to
    // say.
    EXPECT_EQ(results[i]["issues"], Json::array());
    // Only the last result, at index 3, was held. The other three must carry hold as null rather
    // than leave it out.
    EXPECT_EQ(results[i]["hold"].is_null(), i != 3);
  }
  EXPECT_EQ(results[3]["hold"]["code"], "owner");
}

TEST_F(OrderFixture, ApprovalsCheckPinAndGrantAndBindTheirRequest) {
  auto created = *net::parse_json(staff("POST", "/core/orders", order_body(kTea, 1), "a1").body);
  std::string id = created["order"]["id"];
  // The signed-in member asks while kBoss's PIN is given, so the approver is the colleague and not
  // the session's owner. The order id is left out on demand, for grants that need none and for the
  // refusal when one is required.
  auto ask = [&](const std::string& permission, const std::string& pin, bool with_order) {
    Json b = {{"membershipId", kBoss}, {"pin", pin}, {"permission", permission}};
    if (with_order) b["orderId"] = id;
    return staff("POST", "/device-auth/approvals", b.dump());
  };
  struct Case {
    const char* name;
    std::string permission;
    std::string pin;
    bool with_order;
    int status;
    const char* message;
  };
  // A null message means that only the status is checked. The shifts.open row gives no order
  // either, yet gets 403 and not 400, so an order is demanded only for some grants.
  const std::vector<Case> cases = {
      {"a refund without its order", "orders.refund", "5678", false, 400, "Укажите заказ"},
      {"a grant that cannot be approved", "orders.pay", "5678", true, 400, nullptr},
      {"a wrong PIN", "orders.refund", "0000", true, 401, nullptr},
      {"a grant the colleague lacks", "shifts.open", "5678", false, 403,
       "У этого сотрудника нет права подтверждать это действие."},
      {"a grant held for a location", "orders.cancel", "5678", true, 201, nullptr},
  };
  for (const auto& c : cases) {
    auto r = ask(c.permission, c.pin, c.with_order);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.message) {
      EXPECT_EQ((*net::parse_json(r.body))["message"], c.message) << c.name;
    }
  }

  auto granted = *net::parse_json(ask("orders.refund", "5678", true).body);
  EXPECT_EQ(granted["approver"]["name"], "Данияр");
  std::string approval = granted["approvalId"];
  // Builds the headers itself, because it has to add x-approval-id and to vary the key and the
  // approval independently of each other.
  auto refund = [&](const std::string& path, const std::string& key, const std::string& with) {
    return call(
        "POST", path, R"({"reason":"Жалоба"})",
        {{"x-staff-session", tokens.at("m1")}, {"idempotency-key", key}, {"x-approval-id", with}});
  };
  // Bound to its order: another order refuses it and leaves it unused.
  auto other = *net::parse_json(staff("POST", "/core/orders", order_body(kTea, 1), "a2").body);
  std::string other_id = other["order"]["id"];
  // This attempt must come before the good one: once the approval is used, a 403 here would no
  // longer prove that it is bound to its order.
  EXPECT_EQ(refund("/core/orders/" + other_id + "/refund", "f1", approval).status, 403);
  auto used = refund("/core/orders/" + id + "/refund", "f2", approval);
  ASSERT_EQ(used.status, 200);
  EXPECT_EQ((*net::parse_json(used.body))["replayed"], false);
  // Its request's retry replays; a new request cannot use it again.
  EXPECT_EQ((*net::parse_json(refund("/core/orders/" + id + "/refund", "f2", approval).body))["replayed"], true);
  EXPECT_EQ(refund("/core/orders/" + id + "/refund", "f3", approval).status, 403);

  // Five wrong PINs lock the colleague out with a retry time.
  for (int i = 0; i < 5; ++i) ask("orders.refund", "0000", true);
  // The PIN is right this time. The 429 shows that the lock is judged before the PIN, so the
  // correct one does not lift it, and the caller is told to wait 300 seconds.
  auto locked = ask("orders.refund", "5678", true);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ((*net::parse_json(locked.body))["retryAfterSec"], 300);
}

}  // namespace
}  // namespace till::fake_cloud
