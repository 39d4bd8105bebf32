// The fake cloud's orders changed by operations a till made without the server: proofs of passes
// issued at login are checked over the signing text, payloads against the server's rules, and the
// change lands on the same orders the order routes, the feed and the floor serve. Also the feed's
// pages and its 400 switch, the approvers list and the device's till code.
#include <gtest/gtest.h>

#include <set>

#include "core/iso_time.h"
#include "ops/signing.h"
#include "order_fixture.h"

namespace till::fake_cloud {
namespace {

// The third group begins with 7 and the fourth with 8, as kV7 in the operation rules demands;
// order.create and table.open refuse an order whose id has another form.
const char* const kOrder = "0190a000-0000-7000-8000-0000000000a1";
// A shift the server has no record of. Payments may still name it: the payload rules do not check
// shiftId, and a shift answered as Unknown leaves the operation "applied" with a null shift.
const char* const kShift = "0190a000-0000-7000-8000-0000000000c1";
const char* const kTable = "0190a000-0000-7000-8000-0000000000d1";

// Builds operations the way a till would and signs them with passes from real logins, so that
// apply_op runs its full checks. The actor is the fixture's session and the approver is the
// manager; sequence numbers, ids and the till's time advance within one test, so the order in
// which operations are built matters.
struct OrderOps : OrderFixture {
  Json boss;  // the manager's login answer
  // Raised before use, so the first operation carries 1, the lowest the envelope accepts. It also
  // makes each idempotency key distinct.
  std::int64_t seq = 0;
  // One counter serves operation, order, payment, line and round ids, so none of them coincide
  // within a test.
  int next_id = 1;
  // The till's time of the next operation: 2026-01-01T10:00:00.000Z to begin with.
  std::int64_t client_ms = 1767261600000;

  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; without this wrapper the
    // manager's login would go on with a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(OrderFixture::SetUp());
    boss = login(kBoss, "5678");
    ASSERT_TRUE(boss.is_object());
  }

  // Pads the counter to twelve decimal digits, so the first id ends in 000000000001. The fixed ids
  // above hold a letter in their last group and so can't collide with these. The text is 36
  // characters, which with its end mark fits the buffer of 40.
  std::string v7() {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0190a000-0000-7000-8000-%012d", next_id++);
    return buf;
  }

  // A signer's proof of the operation as it stands (its signing text over its own members).
  static Json proof(const Json& op, const Json& login) {
    // Fills the same signing input as apply_op does on the server, so the two texts agree only if
    // the operation arrives as it was signed. The fields v and check keep their defaults here,
    // whereas the server reads them from the operation; a test that sends other values has to set
    // them here too.
    ops::SigningInput in;
    std::string op_id = op["opId"], kind = op["kind"], key = op["idempotencyKey"];
    in.op_id = op_id;
    in.kind = kind;
    in.idempotency_key = key;
    // The parsed times are dereferenced unchecked, so both must be valid ISO times before an
    // operation is signed.
    in.client_time = *parse_iso_time_ms(op["clientTime"].get<std::string>());
    in.server_time_estimate = *parse_iso_time_ms(op["serverTimeEstimate"].get<std::string>());
    // A pointer into the operation, not a copy: the payload must stay in place until the signing
    // text is made.
    in.payload = &op["payload"];
    std::string secret = login["offlinePass"]["secret"];
    // These three members are what the server compares: the pass is looked up by passId, its
    // member must be the membershipId, and signing the text again with its secret must give the
    // same proof.
    return {{"membershipId", login["membershipId"]},
            {"passId", login["offlinePass"]["passId"]},
            {"proof", StaffModel::sign(secret, ops::op_signing_text(in))}};
  }

  // Makes a complete envelope that passes the server's form checks, then signs it. A test that
  // edits the result afterwards breaks the proof and must sign again if it wants to reach the
  // later checks.
  Json op(const std::string& kind, Json payload, bool approved = false) {
    // Members of a braced list are evaluated from left to right, so seq is raised before the key
    // is built from it: the first operation has seq 1 and key "till:k1". For the same reason
    // operations listed in one send() call are numbered in their written order.
    Json o = {{"opId", v7()},
              {"seq", ++seq},
              {"idempotencyKey", "till:k" + std::to_string(seq)},
              {"kind", kind},
              {"v", 1},
              {"clientTime", format_iso_time(client_ms)},
              {"serverTimeEstimate", format_iso_time(client_ms)},
              {"payload", std::move(payload)},
              {"display", {{"staffName", "Айгуль"}, {"currency", "KZT"}}}};
    // Signed last, since the proof covers the id, kind, key, times and payload set above.
    o["actor"] = proof(o, session);
    // The approver signs the same operation, with the manager's own pass. Without this member the
    // server checks only the actor.
    if (approved) o["approver"] = proof(o, boss);
    return o;
  }

  // Sends the operations as one batch; answers the results.
  Json send(const std::vector<Json>& ops) {
    // The device time is fixed one second after the first operation's time and does not follow
    // client_ms when a test moves it on.
    Json batch = {
        {"deviceTime", "2026-01-01T10:00:01.000Z"}, {"capabilities", {"held"}}, {"ops", ops}};
    auto r = call("POST", "/device-sync/ops", batch.dump(), {});
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(r.status, 200) << r.body;
    return (*net::parse_json(r.body))["results"];
  }

  // Reads through the staff route, not from the model, so a test sees what a client would. Null
  // stands for any answer but 200, which is how tests show that an order does not exist.
  Json order_of(const std::string& id) {
    auto r = staff("GET", "/core/orders/" + id);
    return r.status == 200 ? (*net::parse_json(r.body))["order"] : Json();
  }
};

// The line total is a parameter of its own, so a caller can break the line rule alone: subtotal
// and total follow it and stay consistent. With a price of 1500, quantity 2 needs 3000. A pickup
// order must have no delivery fee, hence the 0. The line id is fixed, so orders made here share
// it.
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
  // Made ahead of the batch because the refund has to name the payment recorded by the operation
  // before it.
  std::string pay_id = v7();
  // The operations depend on each other in this order: the payment needs the order to exist, and
  // the refund needs the payment. Receiving 5000 for 3000 is allowed for cash; only the refund
  // carries an approver.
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
  // An "applied" answer alone proves little, since operations by unknown signers get it too; the
  // verified flag shows that the proofs and the payload rules were passed.
  for (const auto& a : cloud.sync().applied()) EXPECT_TRUE(a.verified) << a.kind;

  // Each answer carries the order as the server now holds it; the last is what GET serves.
  EXPECT_EQ(results[0]["order"]["number"], 3001);
  EXPECT_EQ(results[1]["order"]["payment"]["status"], "paid");
  Json served = order_of(kOrder);
  // Comparing the whole order shows that the answer and the stored order are one and the same
  // view.
  EXPECT_EQ(served, results[2]["order"]);
  EXPECT_EQ(served["payment"]["status"], "refunded");
  EXPECT_FALSE(served.contains("tillPending"));
  // A new order counts from revision 0, and each applied operation adds one: created 1, paid 2,
  // refunded 3.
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
  // The pickup order from the first batch is stored as well but sits at no table, so the floor
  // lists one order.
  ASSERT_EQ(open.size(), 1u) << open.dump();
  EXPECT_EQ(open[0]["orderId"], table_order);
  EXPECT_EQ(open[0]["tableId"], kTable);
  EXPECT_EQ(open[0]["guestCount"], 2);
}

// Covers the acceptance path of order.status: the ticket must appear once, at the time the till
// accepted, whichever way the order is moved on later.
TEST_F(OrderOps, AWaitingOrderMovedOnByAnOperationReachesTheKitchenOnce) {
  ASSERT_EQ(control("/__fake/order-kitchen", {{"on", true}}).status, 200);
  // Not a version 7 id, which is fine here: the order is put in place through a control route, and
  // order.status only needs orderId to be a text.
  const char* const id = "00000000-0000-4000-8000-0000000007b1";
  // Created at 09:50 while the till's time is 10:00, so the checks below can tell the acceptance
  // time from the creation time.
  Json waiting = {{"id", id},
                  {"number", 731},
                  {"locationId", "00000000-0000-4000-8000-00000000a001"},
                  {"type", "pickup"},
                  {"status", "new"},
                  {"source", "storefront"},
                  {"total", 3000},
                  {"createdAt", "2026-01-01T09:50:00.000Z"},
                  {"items",
                   {{{"id", "00000000-0000-4000-8000-0000000007c1"},
                     {"menuItemId", kNoodles},
                     {"name", "Лагман"},
                     {"unitPrice", 1500},
                     {"qty", 2},
                     {"total", 3000},
                     {"comment", nullptr},
                     {"modifiers", Json::array()}}}},
                  {"payments", Json::array()},
                  {"awaitingConfirmation", true}};
  ASSERT_EQ(control("/__fake/put-order", waiting).status, 200);
  // While the order waits for its acceptance the kitchen has nothing, so a job found later must
  // come from the operation.
  ASSERT_TRUE(cloud.print().jobs().empty());

  // Accepted on a till at 10:00 and sent as an operation: the kitchen gets it as of then.
  Json accepted = send({op("order.status", {{"orderId", id}, {"status", "accepted"}})})[0];
  ASSERT_EQ(accepted["status"], "applied") << accepted.dump();
  EXPECT_EQ(accepted["order"]["confirmedAt"], "2026-01-01T10:00:00.000Z");
  EXPECT_EQ(accepted["order"]["awaitingConfirmation"], false);
  // The claim takes the job as a printer would; the claimed job still counts in jobs(), which the
  // last check of this test relies on.
  Json claimed = cloud.print().claim({{"limit", 5}})["jobs"];
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0]["ticket"]["orderId"], id);
  EXPECT_EQ(claimed[0]["ticket"]["orderedAt"], "2026-01-01T10:00:00.000Z");
  EXPECT_EQ(claimed[0]["ticket"]["items"],
            Json::parse(R"([{"name":"Лагман","qty":2,"comment":null,"modifiers":[]}])"));

  // Moved on again, and accepted at the counter meanwhile: no second ticket.
  client_ms += 60'000;
  ASSERT_EQ(send({op("order.status", {{"orderId", id}, {"status", "cooking"}})})[0]["status"],
            "applied");
  // Accepting an order that is already accepted answers 200 rather than an error, and must not
  // print again.
  EXPECT_EQ(staff("POST", std::string("/core/orders/") + id + "/accept", "{}").status, 200);
  EXPECT_EQ(cloud.print().jobs().size(), 1u);
}

// Each case breaks one rule and names the refusal it expects. As the server checks envelope, kind,
// proofs, payload and then the order itself, a case must satisfy the earlier checks to reach the
// one it is about.
TEST_F(OrderOps, RefusedOperationsLeaveTheOrdersAsTheyWere) {
  ASSERT_EQ(send({op("order.create", {{"order", noodles_order(kOrder, 1, 1500)}})})[0]["status"],
            "applied");
  // The whole order is kept, its revision included, so that even a change that alters nothing but
  // the revision would show at the end.
  const Json before = order_of(kOrder);
  // Renews the actor's proof after an edit. Without it an edited payload would be refused as
  // "invalid_proof" before its rules were looked at.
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
  // The operation is held as a function and built only when its case runs, so it takes its ids and
  // sequence number then and not while the table is set up.
  struct Case {
    const char* name;
    std::function<Json()> make;
    const char* code;
    const char* message;  // nullptr: not compared
  };
  const std::vector<Case> cases = {
      {"payload changed after signing",
       [&] {
         // Both 2 and 3 are valid guest counts, so the proof, made over 2, is the only thing that
         // can fail.
         Json o = op("order.guests", {{"orderId", kOrder}, {"guestCount", 2}});
         o["payload"]["guestCount"] = 3;
         return o;
       },
       "invalid_proof", nullptr},
      {"actor names another member than the pass's",
       [&] {
         // The proof itself still fits the pass; what fails is the comparison of the named member
         // with the one the pass was issued to.
         Json o = op("order.guests", {{"orderId", kOrder}, {"guestCount", 2}});
         o["actor"]["membershipId"] = kBoss;
         return o;
       },
       "invalid_proof", nullptr},
      {"approver's proof over another text",
       [&] {
         // The actor's proof is left intact, so this refusal shows that an approver, when present,
         // is checked too.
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
         // Two at 1500 make 3000, while the line says 2000.
         return op("order.create", {{"order", noodles_order(v7(), 2, 2000)}});
       },
       "validation_failed", "Сумма строки не сходится с ценой и количеством"},
      {"subtotal off the lines",
       [&] {
         // The line keeps its right total of 1500 and only the subtotal says 1400. It is compared
         // before the order's total, so its message is the one returned.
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
         // A reason is optional for other statuses but required for "cancelled".
         return op("order.status", {{"orderId", kOrder}, {"status", "cancelled"}});
       },
       "validation_failed", "Укажите причину отмены"},
      {"a status that is not a text",
       [&] {
         // The number must end in an ordinary refusal, not in an exception from reading it as a
         // text.
         return op("order.status", {{"orderId", kOrder}, {"status", 5}});
       },
       "validation_failed", "Неизвестный статус заказа"},
      {"opId not a version 7 UUID",
       [&] {
         // The id's form is part of the envelope, which is checked before the proofs, so the code
         // is "validation_failed".
         Json o = op("order.guests", {{"orderId", kOrder}, {"guestCount", 2}});
         o["opId"] = "op-1";
         return resign(o);
       },
       "validation_failed", nullptr},
      {"an order the server does not know",
       [&] {
         // A fresh id passes every payload rule and fails only when the stored orders are
         // searched.
         return op("order.guests", {{"orderId", v7()}, {"guestCount", 2}});
       },
       "order_not_found", nullptr},
  };
  for (const auto& c : cases) {
    // Each operation goes in a batch of its own, so one refusal can't influence the next case.
    Json r = send({c.make()})[0];
    EXPECT_EQ(r["status"], "rejected") << c.name << ": " << r.dump();
    EXPECT_EQ(r["rejection"]["code"], c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(r["rejection"]["message"], c.message) << c.name;
    }
  }
  EXPECT_EQ(order_of(kOrder), before);
  // Only the creation at the top is on record; the refused operations were not added as applied.
  EXPECT_EQ(cloud.sync().applied().size(), 1u);
}

TEST_F(OrderOps, TableOperationsRefuseATakenTableAndPrintOnlyWhatTheTillDidNot) {
  const char* const kHot = "0190a000-0000-7000-8000-0000000000e1";
  const char* const kBar = "0190a000-0000-7000-8000-0000000000e2";
  // Stations come first, because the menu items in the next call refer to them by id.
  ASSERT_EQ(control("/__fake/menu",
                    {{"stations",
                      {{{"id", kHot}, {"name", "Горячий цех"}, {"sort", 0}, {"isSystem", false}},
                       {{"id", kBar}, {"name", "Бар"}, {"sort", 1}, {"isSystem", false}}}}})
                .status,
            200);
  // Noodles and tea belong to different stations, so one round makes two tickets, of which the
  // till can have printed just one.
  ASSERT_EQ(control("/__fake/menu", {{"items",
                                      {{{"id", kNoodles}, {"name", "Лагман"}, {"stationId", kHot}},
                                       {{"id", kTea}, {"name", "Чай"}, {"stationId", kBar}}}}})
                .status,
            200);
  // Counts kitchen jobs alone, claimed or not; each comparison adds 0 or 1.
  auto jobs = [&] {
    std::size_t n = 0;
    for (const auto& j : cloud.print().jobs()) n += j.kind == "kitchen";
    return n;
  };
  ASSERT_EQ(control("/__fake/floor",
                    {{"serviceCharge", {{"enabled", true}, {"percent", 10}}},
                     {"halls",
                      {{{"id", "0190a000-0000-7000-8000-0000000000d0"},
                        {"locationId", "00000000-0000-4000-8000-00000000a001"},
                        {"name", "Основной"},
                        {"sort", 0},
                        {"tables", {{{"id", kTable}, {"name", "7"}, {"seats", 4}}}}}}}})
                .status,
            200);
  std::string order = v7();
  Json opened = {{"id", order},
                 {"locationId", "00000000-0000-4000-8000-00000000a001"},
                 {"tableId", kTable},
                 {"number", 3003},
                 {"guestCount", 2}};
  ASSERT_EQ(send({op("table.open", {{"order", opened}})})[0]["status"], "applied");
  // The server names the table, hall and currency from its own records.
  Json read = order_of(order);
  // The operation's display names no table or hall, so these values can come only from the floor
  // set above.
  EXPECT_EQ(read["table"]["name"], "7");
  EXPECT_EQ(read["table"]["hallName"], "Основной");
  EXPECT_EQ(read["currency"], "KZT");
  EXPECT_EQ(read["serviceCharge"]["percent"], 10);
  // A new id is needed: creation looks for a known order id first, and the old one would be
  // refused as "order_exists" before the table was considered.
  opened["id"] = v7();
  Json taken = send({op("table.open", {{"order", opened}})})[0];
  EXPECT_EQ(taken["status"], "rejected");
  EXPECT_EQ(taken["rejection"]["code"], "table_occupied");
  // The refusal names the order that holds the table, so the till can lead the waiter to it.
  EXPECT_EQ(taken["rejection"]["orderId"], order);

  // Quantity 1 without modifiers makes the total equal to the price, as the line rule requires.
  auto line = [&](const char* item, const char* name, std::int64_t price) {
    return Json{{"id", v7()}, {"menuItemId", item},         {"name", name},  {"unitPrice", price},
                {"qty", 1},   {"modifiers", Json::array()}, {"total", price}};
  };
  // The till printed the hot station's ticket: only the bar's becomes a job, whose ticket reads
  // when the till sent the round, minutes after the table opened.
  client_ms += 7 * 60'000;
  std::string round = v7();
  Json sent = send(
      {op("round.send",
          {{"orderId", order},
           {"roundId", round},
           {"items", {line(kNoodles, "Лагман", 1500), line(kTea, "Чай", 400)}},
           {"kitchenPrinted", {{{"stationId", kHot}, {"at", "2026-01-01T10:00:00.000Z"}}}}})})[0];
  ASSERT_EQ(sent["status"], "applied") << sent.dump();
  // Two stations have lines in this round, but the one named in kitchenPrinted is skipped, which
  // leaves one job.
  EXPECT_EQ(jobs(), 1u);
  EXPECT_EQ(sent["order"]["stations"].size(), 2u);
  EXPECT_EQ(sent["order"]["stations"][0]["kitchen"]["status"], "printed");
  // Claims what is waiting and reads the newest ticket; null when nothing could be claimed. Since
  // it claims, calling it changes the print queue.
  auto last_ticket = [&] {
    Json claimed = cloud.print().claim({{"limit", 5}})["jobs"];
    return claimed.empty() ? Json() : claimed.back()["ticket"];
  };
  EXPECT_EQ(last_ticket()["orderedAt"], "2026-01-01T10:07:00.000Z");
  // A void printed at the till makes no job; one that was not, makes one, which reads when the
  // till cancelled the line.
  client_ms += 5 * 60'000;
  // The ids are read from the server's answer, in the order in which the round listed its lines.
  std::string noodles = sent["order"]["items"][0]["id"];
  std::string tea = sent["order"]["items"][1]["id"];
  // The presence of kitchenPrintedAt is what suppresses the job; its value plays no part in that
  // decision.
  send({op("item.void", {{"orderId", order},
                         {"itemId", noodles},
                         {"reason", "Гость отказался"},
                         {"kitchenPrintedAt", "2026-01-01T10:00:00.000Z"}})});
  EXPECT_EQ(jobs(), 1u);
  send({op("item.void", {{"orderId", order}, {"itemId", tea}, {"reason", "Гость отказался"}})});
  EXPECT_EQ(jobs(), 2u);
  Json voided = last_ticket();
  EXPECT_EQ(voided["kind"], "void");
  // The start at 10:00 plus 7 minutes to the round and 5 more to the void.
  EXPECT_EQ(voided["orderedAt"], "2026-01-01T10:12:00.000Z");
}

TEST_F(OrderOps, MadeUpSignersAreAnsweredAppliedAndChangeNoOrder) {
  // The sync machinery's tests sign with passes this server never issued.
  Json o = op("order.create", {{"order", noodles_order(kOrder, 1, 1500)}});
  // The pass is looked up first, and an unknown one ends the work there: neither this malformed
  // proof nor the payload is checked. The order itself is valid, so with a known signer it would
  // have been created.
  o["actor"] = {{"membershipId", "m1"}, {"passId", "p1"}, {"proof", "sig"}};
  Json r = send({o})[0];
  EXPECT_EQ(r["status"], "applied");
  EXPECT_TRUE(r["order"].is_null());
  // The operation is still recorded, so the sync tests can count it, but as not verified.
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
  // Limits a feed page to 2 orders, although the requests below ask for 250.
  cloud.orders().set_feed(2, false);
  const std::string base = "/core/orders?locationId=00000000-0000-4000-8000-00000000a001";
  std::set<std::string> seen;
  std::vector<std::size_t> sizes;
  std::string path = base + "&view=feed&limit=250";
  // Five rounds are more than the three pages expected; the bound keeps a cursor that never ends
  // from looping forever.
  for (int page = 0; page < 5; ++page) {
    auto r = staff("GET", path);
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = *net::parse_json(r.body);
    sizes.push_back(a["orders"].size());
    for (const auto& o : a["orders"]) seen.insert(o["id"].get<std::string>());
    if (!a["nextCursor"].is_string()) break;
    path = base + "&view=feed&limit=250&cursor=" + a["nextCursor"].get<std::string>();
  }
  // Five orders in pages of two give 2, 2 and 1. With the set comparison below, this also rules
  // out repeats: five entries that cover five different ids.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(seen, made);

  // With paging refused the feed view answers 400, while the plain list still gives all five
  // orders at once, which a till can fall back on.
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
  // The lists are compared as vectors, so the order of the staff counts as well. No permission in
  // the query means everyone; a permission nobody listed holds gives an empty list, not an error.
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

  // Asks the server anew on each call, so the second reading shows the code set by the heartbeat.
  auto me = [&] {
    return (*net::parse_json(call("GET", "/device/me", "", {}).body))["device"]["tillCode"];
  };
  EXPECT_EQ(me(), 1);
  ASSERT_EQ(call("POST", "/__fake/heartbeat", R"({"tillCode":3})", {}).status, 200);
  EXPECT_EQ(me(), 3);
}

// Money a till queued and sent later lands in the shift it names: the open one, or one closed
// meanwhile, which the answer then reports with the issue "shift_closed_late".
TEST_F(OrderOps, QueuedMoneyCountsInItsShiftOpenOrClosed) {
  // Relies on the fixture starting with an open shift; the id is dereferenced unchecked.
  std::string shift = *cloud.shifts().open_shift_id();
  std::string movement = v7();
  auto results = send({
      op("shift.movement", {{"id", movement},
                            {"shiftId", shift},
                            {"kind", "deposit"},
                            {"amount", 2000},
                            {"reason", "Размен"}}),
      op("order.create", {{"order", noodles_order(kOrder, 2, 3000)}}),
      op("payment.record", {{"id", v7()},
                            {"orderId", kOrder},
                            {"shiftId", shift},
                            {"method", "cash"},
                            {"amount", 3000},
                            {"received", 3000}}),
  });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["status"], "applied") << results[0].dump();
  EXPECT_EQ(results[0]["shift"]["expectedCash"], 2000);
  // The deposit of 2000 and the cash payment of 3000 make 5000 in the drawer.
  EXPECT_EQ(results[2]["shift"]["expectedCash"], 5000);
  // Revenue counts the sale alone; a deposit is not income.
  EXPECT_EQ(results[2]["shift"]["revenue"], 3000);
  auto report = staff("GET", "/core/shifts/" + shift + "/report");
  Json r = *net::parse_json(report.body);
  ASSERT_EQ(r["movements"].size(), 1u);
  EXPECT_EQ(r["movements"][0]["id"], movement);
  // The name comes from the member behind the actor's pass, not from the operation's display.
  EXPECT_EQ(r["movements"][0]["staffName"], "Айгуль");
  EXPECT_EQ(r["cash"]["deposits"], 2000);
  EXPECT_EQ(r["byMethod"][0]["sales"], 3000);

  // Closes the shift between the two sends, as if the till had been offline while it was closed.
  cloud.shifts().set_open(false);
  auto late = send({op("shift.movement",
                       {{"id", v7()},
                        {"shiftId", shift},
                        {"kind", "withdrawal"},
                        {"amount", 500},
                        {"reason", "Инкассация"}},
                       true)});
  EXPECT_EQ(late[0]["status"], "applied_with_issues") << late[0].dump();
  EXPECT_EQ(late[0]["issues"][0]["code"], "shift_closed_late");
  // The withdrawal is still counted in the closed shift: 5000 less 500 is 4500.
  EXPECT_EQ(late[0]["shift"]["expectedCash"], 4500);
  Json z = *net::parse_json(staff("GET", "/core/shifts/" + shift + "/report").body);
  // The approver's name is likewise found through the pass that signed, so only an approved
  // movement carries one.
  EXPECT_EQ(z["movements"][1]["approvedBy"], "Данияр");
  // A shift the server does not know: nothing counted, no shift in the answer.
  auto unknown = send({op("shift.movement", {{"id", v7()},
                                             {"shiftId", kShift},
                                             {"kind", "deposit"},
                                             {"amount", 1},
                                             {"reason", "Размен"}})});
  // An unknown shift is no reason for refusal: the till's operation is answered as applied,
  // without an issue.
  EXPECT_EQ(unknown[0]["status"], "applied");
  EXPECT_TRUE(unknown[0]["shift"].is_null());
}

// The order history: one location's orders of a range of business days in the location's zone,
// newest first, filtered, in pages named by an opaque cursor.
TEST_F(OrderFixture, HistoryOfBusinessDaysInTheLocationsZone) {
  const std::string loc = "00000000-0000-4000-8000-00000000a001";
  // Odd numbers become pickup orders and even ones dine-in, which the type filter below depends
  // on.
  auto put = [&](int n, const char* created, const char* status, const char* source, Json payments,
                 const char* pay) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", 900 + n);
    Json o = {{"id", id},
              {"number", n},
              {"locationId", loc},
              {"createdAt", created},
              {"status", status},
              {"type", n % 2 ? "pickup" : "dine_in"},
              {"source", source},
              {"total", 1000},
              {"payments", payments},
              {"payment", {{"status", pay}, {"paid", 0}, {"due", 1000}, {"method", nullptr}}}};
    // Inside a lambda a fatal assertion leaves only the lambda; the test itself goes on.
    ASSERT_EQ(control("/__fake/put-order", o).status, 200);
  };
  Json cash = Json::array({{{"id", "00000000-0000-4000-8000-000000000777"},
                            {"kind", "payment"},
                            {"method", "cash"},
                            {"amount", 1000}}});
  // Almaty is UTC+5: 18:59 UTC is still the 14th there, 19:00 UTC the 15th.
  put(1, "2026-12-14T18:59:00.000Z", "delivered", "pos", cash, "paid");
  put(2, "2026-12-14T19:00:00.000Z", "cooking", "storefront", Json::array(), "unpaid");
  // 20:00 UTC on the 13th is 01:00 on the 14th in Almaty, so this is the oldest order of that day.
  put(3, "2026-12-13T20:00:00.000Z", "cancelled", "aggregator", Json::array(), "unpaid");
  put(4, "2026-12-14T10:00:00.000Z", "picked_up", "pos", cash, "paid");
  // Number 12 shares its first digit with number 1, so a search for "1" has two orders to find.
  put(12, "2026-12-14T11:00:00.000Z", "accepted", "staff", Json::array(), "unpaid");
  // Returns the status, the order numbers as served and the next cursor. A refused request gives
  // no numbers and a null cursor, so the cases for 400 expect an empty list.
  auto page = [&](const std::string& query) {
    auto r = staff("GET", "/core/orders/history?locationId=" + loc + "&" + query);
    std::vector<int> numbers;
    Json a = r.status == 200 ? *net::parse_json(r.body) : Json();
    if (r.status == 200) {
      for (const auto& o : a["orders"]) numbers.push_back(o["number"]);
    }
    return std::tuple{r.status, numbers, r.status == 200 ? a["nextCursor"] : Json()};
  };
  struct Case {
    std::string query;
    int status;
    std::vector<int> numbers;
  };
  // The 14th in Almaty holds 1 at 23:59, 12 at 16:00, 4 at 15:00 and 3 at 01:00, hence 1, 12, 4,
  // 3. Delivered and picked up count as closed, cancelled is a state of its own, and the till
  // channel covers both "pos" and "staff". The search text is trimmed, so " 1 " finds 1 and 12. An
  // encoded "&state=open" must remain part of the search and so finds nothing; were it decoded
  // before the query is split, 12 would appear. The refused limits are those just outside 1 to
  // 100.
  const Case cases[] = {
      {"from=2026-12-14&to=2026-12-14", 200, {1, 12, 4, 3}},
      {"from=2026-12-15&to=2026-12-15", 200, {2}},
      {"from=2026-12-14&to=2026-12-14&state=open", 200, {12}},
      {"from=2026-12-14&to=2026-12-14&state=closed", 200, {1, 4}},
      {"from=2026-12-14&to=2026-12-14&state=cancelled", 200, {3}},
      {"from=2026-12-14&to=2026-12-14&type=pickup", 200, {1, 3}},
      {"from=2026-12-14&to=2026-12-14&payment=cash", 200, {1, 4}},
      {"from=2026-12-14&to=2026-12-14&payment=unpaid", 200, {12, 3}},
      {"from=2026-12-14&to=2026-12-14&channel=till", 200, {1, 12, 4}},
      {"from=2026-12-14&to=2026-12-14&channel=aggregator", 200, {3}},
      {"from=2026-12-14&to=2026-12-14&q=%201%20", 200, {1, 12}},
      {"from=2026-12-14&to=2026-12-14&q=12%26state%3Dopen", 200, {}},
      {"from=2026-12-14&to=2026-12-14&q=" + std::string(51, '1'), 400, {}},
      {"from=2026-12-14&to=2026-12-14&limit=0", 400, {}},
      {"from=2026-12-14&to=2026-12-14&limit=101", 400, {}},
      {"from=2026-12-14&to=2026-12-14&state=done", 400, {}},
      {"from=yesterday&to=2026-12-14", 400, {}},
      {"from=2026-12-14&to=2026-12-14&cursor=nope", 400, {}},
  };
  for (const Case& c : cases) {
    auto [status, numbers, next] = page(c.query);
    EXPECT_EQ(status, c.status) << c.query;
    EXPECT_EQ(numbers, c.numbers) << c.query;
  }
  // Pages of two, then the rest; no order twice.
  auto [s1, first, c1] = page("from=2026-12-14&to=2026-12-14&limit=2");
  // Fatal, because reading a null cursor as a text in the next call would throw.
  ASSERT_TRUE(c1.is_string());
  auto [s2, second, c2] =
      page("from=2026-12-14&to=2026-12-14&limit=2&cursor=" + c1.get<std::string>());
  EXPECT_EQ(first, (std::vector<int>{1, 12}));
  EXPECT_EQ(second, (std::vector<int>{4, 3}));
  // The second page holds the last two orders exactly, and the cursor must already be null rather
  // than lead to an empty page.
  EXPECT_TRUE(c2.is_null());
  // Another zone moves the day: at Kiritimati (UTC+14) 10:00 UTC is already the 15th.
  ASSERT_EQ(control("/__fake/menu", {{"timeZone", "Pacific/Kiritimati"}}).status, 200);
  // There the 15th begins at 10:00 UTC on the 14th, so order 4 falls on its very first moment and
  // is included. Order 3 is at 10:00 on the 14th local time and drops out.
  EXPECT_EQ(std::get<1>(page("from=2026-12-15&to=2026-12-15")), (std::vector<int>{2, 1, 12, 4}));
  // Switches: a server without the history, and a refusal.
  cloud.orders().set_history(true, false);
  EXPECT_EQ(std::get<0>(page("from=2026-12-15&to=2026-12-15")), 404);
  cloud.orders().set_history(false, true);
  EXPECT_EQ(std::get<0>(page("from=2026-12-15&to=2026-12-15")), 403);
  // Both switches are turned off again, so that the 401 below comes from the absent session and
  // not from a simulated refusal.
  cloud.orders().set_history(false, false);
  EXPECT_EQ(call("GET", "/core/orders/history?locationId=" + loc + "&from=2026-12-15&to=2026-12-15",
                 "", {})
                .status,
            401);
}

}  // namespace
}  // namespace till::fake_cloud
