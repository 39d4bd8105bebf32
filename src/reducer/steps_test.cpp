/*
 * Runs the reducer's steps one by one on small JSON orders and compares the views that come back,
 * often as whole JSON text, so a key that is added, lost or renamed fails a test as surely as a
 * wrong value. The edits of an existing order come first (void, round, status, guests, precheck),
 * then the two steps that build a view from nothing. Replay is imitated by feeding a step's result
 * back with the same operation. The notices and small view builders at the top are shared; no test
 * depends on another having run.
 */
#include "reducer/steps.h"

#include <gtest/gtest.h>

#include "reducer/test_json.h"

namespace till::reducer {
namespace {

using json::Json;
using testing::J;
using testing::op;
using testing::text_of;

// The flag selects the language: false gives the Russian texts, true the Kazakh ones. The same
// object supplies both the printed-here label and the not-printed message that the kitchen
// expectations below compare.
const KitchenTexts kRuNotice = make_kitchen_not_printed_notice(false);
const KitchenTexts kKkNotice = make_kitchen_not_printed_notice(true);

// A one-line order that already carries a precheck, so a void has something to clear. It has no
// `subtotal`; one found in the result was written by the recomputation.
Json view_with_line(std::int64_t total, std::int64_t qty) {
  Json v = J(R"({"id":"o1","prechecked":true,"precheckedAt":"t","payments":[]})");
  v["items"] = Json::array({Json{{"id", "L"}, {"qty", qty}, {"total", total}, {"name", "Плов"}}});
  return v;
}

// One partial void: `voided_units` out of `qty`, and how the line's `total` must divide. The two
// amounts add up to `total` in every row.
struct SplitCase {
  std::int64_t total, qty, voided_units, voided_amount, kept_amount;
};

// The voided share is rounded to the nearest whole and the kept part takes the remainder, so no
// unit of money is lost or gained. 1000 * 1 / 3 = 333.3 gives 333 and leaves 667; 1001 * 1 / 2 =
// 500.5 rounds up to 501 and leaves 500.
TEST(ItemVoid, WorkedSplits) {
  const SplitCase cases[] = {{1000, 3, 1, 333, 667},
                             {1000, 3, 2, 667, 333},
                             {1001, 2, 1, 501, 500},
                             {1000, 4, 3, 750, 250},
                             {999, 2, 1, 500, 499}};
  for (const auto& c : cases) {
    Json payload = J(R"({"orderId":"o1","itemId":"L","splitItemId":"S","reason":"отказ"})");
    payload["quantity"] = c.voided_units;
    auto out =
        apply_item_void(view_with_line(c.total, c.qty), ReplayOp{"item.void", payload, J("{}"), 0});
    ASSERT_TRUE(out);
    const Json& items = (*out)["items"];
    ASSERT_EQ(items.size(), 2u);
    // The kept part stays first under the old id, so later operations that name L still find the
    // live units; the voided part follows under the id the payload brought.
    EXPECT_EQ(items[0]["id"], Json("L"));
    EXPECT_EQ(items[0]["qty"], Json(c.qty - c.voided_units));
    EXPECT_EQ(items[0]["total"], Json(c.kept_amount));
    // The record goes on the split-off part alone. On the kept part it would take the remaining
    // units out of the totals too.
    EXPECT_FALSE(items[0].contains("voided"));
    EXPECT_EQ(items[1]["id"], Json("S"));
    EXPECT_EQ(items[1]["qty"], Json(c.voided_units));
    EXPECT_EQ(items[1]["total"], Json(c.voided_amount));
    EXPECT_EQ(items[1]["name"], Json("Плов"));
    // The record names the line the part was cut from, since the part itself now has a different
    // id.
    EXPECT_EQ(items[1]["voided"]["fromItemId"], Json("L"));
    // Voided lines do not count: of 1000 split into 333 and 667, the subtotal is 667.
    EXPECT_EQ((*out)["subtotal"], Json(c.kept_amount));
    EXPECT_EQ((*out)["prechecked"], Json(false));
    EXPECT_TRUE((*out)["precheckedAt"].is_null());
  }
}

TEST(ItemVoid, WholeLineCases) {
  // Five ways to void the line whole: no quantity, a quantity equal to the line's 3, one above it,
  // and a partial quantity whose split id is missing or null. Without an id for the second line
  // there can be no split, so the request for 1 unit takes all 3.
  const char* payloads[] = {
      R"({"orderId":"o1","itemId":"L","reason":"r"})",
      R"({"orderId":"o1","itemId":"L","quantity":3,"splitItemId":"S"})",
      R"({"orderId":"o1","itemId":"L","quantity":5,"splitItemId":"S"})",
      R"({"orderId":"o1","itemId":"L","quantity":1})",
      R"({"orderId":"o1","itemId":"L","quantity":1,"splitItemId":null})",
  };
  for (const char* p : payloads) {
    auto out = apply_item_void(view_with_line(1000, 3), op("item.void", p));
    ASSERT_TRUE(out);
    ASSERT_EQ((*out)["items"].size(), 1u) << p;
    // A whole void keeps the line's quantity and total as they were and only adds the record; the
    // subtotal drops to 0 because the line is skipped, not because it was zeroed.
    EXPECT_EQ((*out)["items"][0]["qty"], Json(3)) << p;
    EXPECT_EQ((*out)["items"][0]["total"], Json(1000)) << p;
    EXPECT_TRUE((*out)["items"][0]["voided"].is_object()) << p;
    EXPECT_EQ((*out)["subtotal"], Json(0)) << p;
  }
}

// A quantity that does not count units (a text, or a negative number) voids a part of size zero:
// the kept part is the whole line and the subtotal stays where it was, never above it.
TEST(ItemVoid, NonNumberAndNegativeQuantityVoidNothing) {
  // The values are spliced in as JSON text, so a string and numbers can share one loop. Taken
  // literally, -1 would leave 3 - (-1) = 4 units and raise the kept amount above 1000. The last
  // value is one above the 64-bit minimum, where careless arithmetic overflows.
  for (const char* quantity : {R"("2")", "-1", "-1000", "-9223372036854775807"}) {
    auto out = apply_item_void(
        view_with_line(1000, 3),
        op("item.void",
           std::string(R"({"orderId":"o1","itemId":"L","splitItemId":"S","quantity":)") + quantity +
               "}"));
    ASSERT_TRUE(out);
    const Json& items = (*out)["items"];
    ASSERT_EQ(items.size(), 2u) << quantity;
    EXPECT_EQ(items[0]["qty"], Json(3)) << quantity;
    EXPECT_EQ(items[0]["total"], Json(1000)) << quantity;
    // The split still happens: a voided line of 0 units and amount 0 is added beside the untouched
    // one.
    EXPECT_EQ(items[1]["qty"], Json(0)) << quantity;
    EXPECT_EQ(items[1]["total"], Json(0)) << quantity;
    EXPECT_EQ((*out)["subtotal"], Json(1000)) << quantity;
  }
}

TEST(ItemVoid, ReplayOverAppliedSplitChangesNothing) {
  const auto void_one =
      op("item.void", R"({"orderId":"o1","itemId":"L","splitItemId":"S","quantity":1})");
  auto once = apply_item_void(view_with_line(1000, 3), void_one);
  // After the first pass L still has 2 live units, so L alone does not show that the void was
  // applied. The line S already in the view has to stop the repeat; otherwise another unit would
  // be voided.
  auto twice = apply_item_void(once, void_one);
  EXPECT_EQ(text_of(twice), text_of(once));
  ASSERT_EQ((*twice)["items"].size(), 2u);
}

TEST(ItemVoid, MissingOrVoidedLineAndGuard) {
  const Json base = view_with_line(1000, 3);
  // An unknown line, another order's id, and no `orderId` at all: the view must come back the same
  // to the letter, with no totals or pending mark added.
  for (const char* p : {R"({"orderId":"o1","itemId":"nope"})", R"({"orderId":"o2","itemId":"L"})",
                        R"({"itemId":"L"})"}) {
    EXPECT_EQ(text_of(apply_item_void(base, op("item.void", p))), text_of(base)) << p;
  }
  const auto whole = op("item.void", R"({"orderId":"o1","itemId":"L"})");
  auto once = apply_item_void(base, whole);
  // A line that already has a record is not voided again, so the first record stands.
  EXPECT_EQ(text_of(apply_item_void(once, whole)), text_of(once));
  // With no view there is nothing to void, and the step does not create one.
  EXPECT_FALSE(apply_item_void(std::nullopt, whole));
}

// The approver is appended in brackets when it is a non-empty text, even if the staff name is
// missing, which leaves a leading space. An approver that is empty or not a text is ignored, and a
// staff name of another type passes through as it is (7 stays a number).
TEST(ItemVoid, VoidRecordBy) {
  struct Case {
    const char* display;
    // Holds JSON text, quotes included, because it is pasted into the expected record. The x
    // delimiter is needed where the text itself contains a bracket followed by a quote, which
    // would end a plain raw string.
    const char* by;
  } cases[] = {
      {R"({"staffName":"Асель","approverName":"Марат"})", R"x("Асель (подтвердил Марат)")x"},
      {R"({"approverName":"Марат"})", R"x(" (подтвердил Марат)")x"},
      {R"({"staffName":"Асель","approverName":""})", R"("Асель")"},
      {R"({"staffName":7,"approverName":5})", "7"},
      {"{}", "null"},
  };
  for (const auto& c : cases) {
    // A client time of -1 is one millisecond before the epoch and must borrow from the previous
    // second: 23:59:59.999 on the last day of 1969. Plain truncating division would give second 0
    // and a negative fraction.
    const Json record = voided_line_record(op("item.void", "{}", c.display, -1), nullptr);
    EXPECT_EQ(text_of(record), std::string(R"({"at":"1969-12-31T23:59:59.999Z","by":)") + c.by +
                                   R"(,"fromItemId":null,"reason":null,"writeOff":null})");
  }
}

// A cancelled, prechecked order whose kitchen print failed, with a gap in its round numbers (1,
// 3). It lets one round.send show the reopening, the cleared precheck, the replaced kitchen state
// and the numbering together.
Json table_view() {
  return J(R"({"id":"o1","status":"cancelled","prechecked":true,"precheckedAt":"t",
    "kitchen":{"status":"failed","reason":"no_device"},"serviceCharge":{"percent":10},
    "items":[{"id":"old","total":1000}],"rounds":[{"id":"r1","no":1},{"id":"r3","no":3}]})");
}

TEST(RoundSend, NumbersLinesAndKitchen) {
  auto out = apply_round_send(
      table_view(),
      op("round.send",
         R"({"orderId":"o1","roundId":"R","comment":"быстрее","kitchenPrinted":[{"stationId":"s"}],
            "items":[{"id":"a","menuItemId":"m","name":"Чай","unitPrice":1500,"qty":2,"total":3400,
                      "guestNo":3,"stationId":"x","modifiers":[{"modifierId":"z","groupName":"g",
                      "name":"n","priceDelta":200,"qty":1,"extra":1},"text"]}]})",
         R"({"staffName":"Асель"})", 0),
      kRuNotice);
  ASSERT_TRUE(out);
  const Json& v = *out;
  EXPECT_EQ(v["status"], Json("accepted"));
  // The new number is the highest one plus one, 3 + 1 = 4; counting the rounds would give 3 and
  // repeat a number in use. The non-empty `kitchenPrinted` list makes the round printed here, at
  // the operation's client time.
  EXPECT_EQ(text_of(v["rounds"][2]),
            R"({"comment":"быстрее","id":"R","kitchen":{"message":null,"printedBy":"эта касса",)"
            R"("reason":null,"status":"printed","updatedAt":"1970-01-01T00:00:00.000Z"},"no":4,)"
            R"("readyAt":null,"sentAt":"1970-01-01T00:00:00.000Z","servedAt":null,)"
            R"("staffName":"Асель"})");
  // The order takes over the kitchen state of its newest round, so the earlier failure disappears.
  EXPECT_EQ(v["kitchen"], v["rounds"][2]["kitchen"]);
  // Lines are rebuilt from a fixed set of keys: `stationId` and the modifier's `extra` are
  // dropped, a missing comment becomes null, and the round's id and number are stamped on. A
  // modifier that is not an object keeps its place with null members.
  EXPECT_EQ(text_of(v["items"][1]),
            R"({"comment":null,"guestNo":3,"id":"a","menuItemId":"m","modifiers":[)"
            R"({"groupName":"g","modifierId":"z","name":"n","priceDelta":200,"qty":1},)"
            R"({"groupName":null,"modifierId":null,"name":null,"priceDelta":null,"qty":null}],)"
            R"("name":"Чай","qty":2,"roundId":"R","roundNo":4,"total":3400,"unitPrice":1500})");
  EXPECT_EQ(v["prechecked"], Json(false));
  EXPECT_TRUE(v["precheckedAt"].is_null());
  // The old line's 1000 plus the new line's 3400. The service charge is then 10 percent of 4400,
  // which is 440, and the total 4840.
  EXPECT_EQ(v["subtotal"], Json(4400));
  EXPECT_EQ(text_of(v["serviceCharge"]), R"({"amount":440,"percent":10})");
  EXPECT_EQ(v["total"], Json(4840));
  EXPECT_EQ(v["tillPending"], Json(true));
}

TEST(RoundSend, FirstRoundPendingKitchenAndReplay) {
  const auto send = op("round.send", R"({"orderId":"o1","roundId":"R","kitchenPrinted":{}})");
  // The status match is exact: "Cancelled" with a capital is not the cancelled state and is left
  // alone, while the round is still added.
  auto once = apply_round_send(J(R"({"id":"o1","status":"Cancelled"})"), send, kKkNotice);
  ASSERT_TRUE(once);
  // With no `rounds` in the view, the array is created and numbering starts at 1.
  EXPECT_EQ((*once)["rounds"][0]["no"], Json(1));
  EXPECT_EQ((*once)["status"], Json("Cancelled"));
  // An empty object in `kitchenPrinted` is no list of printed stations, so the kitchen is pending,
  // with neither a printer nor a time.
  EXPECT_EQ(
      text_of((*once)["kitchen"]),
      R"({"message":null,"printedBy":null,"reason":null,"status":"pending","updatedAt":null})");
  // The round's id is already in the view, so the repeat adds no round, no lines and no new
  // number.
  EXPECT_EQ(text_of(apply_round_send(once, send, kKkNotice)), text_of(once));

  // Key equality: a payload without `roundId` matches only a round without an `id` key; the
  // round it adds carries `id` null, which a second such payload does not match.
  auto no_id = apply_round_send(J(R"({"id":"o1","rounds":[{"id":"x","no":"2"}]})"),
                                op("round.send", R"({"orderId":"o1"})"), kRuNotice);
  EXPECT_TRUE((*no_id)["rounds"][1]["id"].is_null());
  // A number stored as text ("2") does not take part in the numbering, so this round gets 1 rather
  // than 3.
  EXPECT_EQ((*no_id)["rounds"][1]["no"], Json(1));
  auto again = apply_round_send(no_id, op("round.send", R"({"orderId":"o1"})"), kRuNotice);
  EXPECT_EQ((*again)["rounds"].size(), 3u);
  const Json keyless = J(R"({"id":"o1","rounds":[{"no":1}]})");
  EXPECT_EQ(text_of(apply_round_send(keyless, op("round.send", R"({"orderId":"o1"})"), kRuNotice)),
            text_of(keyless));
}

TEST(SmallSteps, StatusGuestsPrecheck) {
  // `precheckCount` is deliberately a text here, to show below that it is not read as a number.
  const Json base = J(R"({"id":"o1","closedAt":null,"total":5,"precheckCount":"3"})");
  auto status =
      apply_order_status(base, op("order.status", R"({"orderId":"o1","status":"cancelled"})"));
  // A status change writes the status and the pending mark and nothing else: `total` stays 5 and
  // no `subtotal` appears, as the totals are not recomputed.
  EXPECT_EQ(
      text_of(status),
      R"({"closedAt":null,"id":"o1","precheckCount":"3","status":"cancelled","tillPending":true,"total":5})");
  auto no_status = apply_order_status(base, op("order.status", R"({"orderId":"o1"})"));
  // A payload without a status still applies and writes null, rather than keeping the old status.
  EXPECT_TRUE((*no_status)["status"].is_null());
  auto guests =
      apply_order_guests(base, op("order.guests", R"({"orderId":"o1","guestCount":"4"})"));
  // The guest count is taken over with its type; the text "4" is not converted.
  EXPECT_EQ((*guests)["guestCount"], Json("4"));

  const auto precheck = op("order.precheck", R"({"orderId":"o1","total":1})", "{}", 1500);
  auto first = apply_order_precheck(base, precheck);
  // A count that is not a number starts again from zero, so "3" becomes 1 and not 4.
  EXPECT_EQ((*first)["precheckCount"], Json(1));
  auto second = apply_order_precheck(first, ReplayOp{"order.precheck", precheck.payload, {}, 9000});
  EXPECT_EQ((*second)["precheckCount"], Json(2));
  // The second precheck raises the count but keeps the first one's time: 1500 ms stays although
  // the second came at 9000 ms.
  EXPECT_EQ((*second)["precheckedAt"], Json("1970-01-01T00:00:01.500Z"));
  EXPECT_EQ((*second)["prechecked"], Json(true));

  // A view that is not an object cannot hold the order's id, so the guard turns the operation away
  // and the value returns unchanged.
  for (const char* v : {R"("text")", "[1]"}) {
    EXPECT_EQ(text_of(apply_order_status(J(v), op("order.status", R"({"orderId":"o1"})"))), v);
    EXPECT_EQ(text_of(apply_order_precheck(J(v), precheck)), v);
  }
  // Ids are compared as JSON values without conversion: the text "42" and the number 42 are
  // different orders.
  EXPECT_EQ(
      text_of(apply_order_status(J(R"({"id":"42"})"), op("order.status", R"({"orderId":42})"))),
      R"({"id":"42"})");
}

TEST(TableOpen, ThirtyThreeKeys) {
  const Json v = open_table_order(
      op("table.open",
         R"({"order":{"id":"o1","locationId":"loc","tableId":"t5","number":17,"guestCount":2}})",
         R"({"staffName":"Асель","currency":"KZT","locationName":"Центр","tableName":"5",
          "hallName":"Зал","waiterMembershipId":"m1","serviceChargePercent":12.5,"orderNumber":17})",
         0));
  EXPECT_EQ(v.size(), 33u);
  // Ids and the guest count come from the payload's `order`; the names, currency and service
  // percent come from the display data. The charge starts at amount 0 because there are no lines
  // yet, and the kitchen is pending for the same lack of rounds.
  EXPECT_EQ(
      text_of(v),
      R"({"address":null,"closedAt":null,"comment":null,"createdAt":"1970-01-01T00:00:00.000Z",)"
      R"("currency":"KZT","deliveryFee":0,"guest":null,"guestCount":2,"id":"o1","items":[],)"
      R"("kitchen":{"message":null,"printedBy":null,"reason":null,"status":"pending",)"
      R"("updatedAt":null},"locationId":"loc","locationName":"Центр","number":17,)"
      R"("payment":{"due":0,"method":null,"paid":0,"status":"unpaid"},"payments":[],)"
      R"("precheckCount":0,"prechecked":false,"precheckedAt":null,"revision":0,"rounds":[],)"
      R"("scheduledFor":null,"serviceCharge":{"amount":0,"percent":12.5},"source":"pos",)"
      R"("status":"new","subtotal":0,"table":{"hallName":"Зал","id":"t5","name":"5"},)"
      R"("tillPending":true,"total":0,"type":"dine_in","unverifiedAddress":null,)"
      R"("waiter":{"membershipId":"m1","name":"Асель"},"zoneId":null})");
}

TEST(TableOpen, DefaultsAndServiceChargeForms) {
  // Even an empty payload yields the full key set. Missing location, hall and table names become
  // empty texts, while a missing currency, id or waiter becomes null.
  const Json bare = open_table_order(op("table.open", "{}", "{}"));
  EXPECT_EQ(bare.size(), 33u);
  EXPECT_EQ(bare["locationName"], Json(""));
  EXPECT_EQ(text_of(bare["table"]), R"({"hallName":"","id":null,"name":""})");
  EXPECT_TRUE(bare["currency"].is_null());
  EXPECT_EQ(text_of(bare["waiter"]), R"({"membershipId":null,"name":null})");
  // A charge object is made for a number other than zero, negatives included. Zero in either
  // number form, null and a text such as "10" give a null charge.
  struct Case {
    const char* percent;
    const char* charge;
  } cases[] = {{"10", R"({"amount":0,"percent":10})"},
               {"-5", R"({"amount":0,"percent":-5})"},
               {"0", "null"},
               {"0.0", "null"},
               {"null", "null"},
               {R"("10")", "null"}};
  for (const auto& c : cases) {
    const Json v = open_table_order(
        op("table.open", "{}", std::string(R"({"serviceChargePercent":)") + c.percent + "}"));
    EXPECT_EQ(text_of(v["serviceCharge"]), c.charge) << c.percent;
  }
}

TEST(OrderCreate, TwentyThreeKeysTakeaway) {
  const Json v = create_order_view(
      op("order.create",
         R"({"order":{"id":"o9","locationId":"loc","number":42,"type":"pickup","subtotal":3400,
             "deliveryFee":0,"total":3400,"kitchenPrintedAt":"2026-12-04T08:00:00.000Z",
             "items":[{"id":"a","menuItemId":"m","name":"Чай","unitPrice":1500,"qty":2,"total":3400,
                       "stationId":"s","modifiers":[{"modifierId":"z","groupName":"g","name":"n",
                       "priceDelta":200,"qty":1}]},{"id":"b","name":"Вода","qty":1,"total":0}]}})",
         R"({"staffName":"Асель","currency":"KZT","locationName":"Центр","orderNumber":42})", 0),
      kKkNotice);
  EXPECT_EQ(v.size(), 23u);
  // Unlike a round's lines, these carry no `guestNo`, `roundId` or `roundNo`. The sparse second
  // item gets nulls for its missing members and an empty modifier list. The print time from the
  // payload, not the client time 0, becomes the kitchen's `updatedAt`, and with no payments the
  // whole 3400 is due.
  EXPECT_EQ(
      text_of(v),
      R"({"address":null,"comment":null,"createdAt":"1970-01-01T00:00:00.000Z","currency":"KZT",)"
      R"("deliveryFee":0,"guest":null,"id":"o9","items":[{"comment":null,"id":"a",)"
      R"("menuItemId":"m","modifiers":[{"groupName":"g","modifierId":"z","name":"n",)"
      R"("priceDelta":200,"qty":1}],"name":"Чай","qty":2,"total":3400,"unitPrice":1500},)"
      R"({"comment":null,"id":"b","menuItemId":null,"modifiers":[],"name":"Вода","qty":1,)"
      R"("total":0,"unitPrice":null}],"kitchen":{"message":null,"printedBy":"осы касса",)"
      R"("reason":null,"status":"printed","updatedAt":"2026-12-04T08:00:00.000Z"},)"
      R"("locationId":"loc","locationName":"Центр","number":42,)"
      R"("payment":{"due":3400,"method":null,"paid":0,"status":"unpaid"},"payments":[],)"
      R"("scheduledFor":null,"source":"pos","status":"new","subtotal":3400,)"
      R"("tillPending":true,"total":3400,"type":"pickup","unverifiedAddress":null,"zoneId":null})");
}

TEST(OrderCreate, DeliveryCustomerPaymentAndFailedKitchen) {
  const Json v = create_order_view(
      op("order.create",
         R"({"order":{"id":"o9","total":3400.9,"deliveryFee":null,"kitchenPrintedAt":null,
             "delivery":{"zoneId":"z1","text":"Абая 1","entrance":"2","floor":null,"apartment":"5",
                         "comment":null},"customer":{"phone":"+77010000000"}},
             "payments":[{"id":"p1","method":"cash","amount":3400,"received":5000,"shiftId":"s1"}]})",
         R"({"zoneName":"Центр","locationName":null})", 60000),
      kKkNotice);
  EXPECT_EQ(v.size(), 23u);
  EXPECT_EQ(v["deliveryFee"], Json(0));
  // An explicit null location name is kept, whereas a missing one becomes an empty text (see
  // OddMembers). A null delivery fee, by contrast, turns into 0.
  EXPECT_TRUE(v["locationName"].is_null());
  // The fractional total is stored as given, yet the payment below treats 3400 as paid in full:
  // the 0.9 does not leave anything due.
  EXPECT_EQ(text_of(v["total"]), "3400.9");
  EXPECT_EQ(v["zoneId"], Json("z1"));
  EXPECT_EQ(text_of(v["unverifiedAddress"]),
            R"({"apartment":"5","comment":null,"entrance":"2","floor":null,"text":"Абая 1",)"
            R"("zoneName":"Центр"})");
  EXPECT_EQ(text_of(v["guest"]),
            R"({"id":"o9","name":null,"orderNo":1,"phone":"+77010000000","phoneMasked":false})");
  // A null `kitchenPrintedAt` means the print failed, so the message is set and the time falls
  // back to the client time, 60000 ms or one minute past the epoch.
  EXPECT_EQ(text_of(v["kitchen"]),
            R"({"message":"Кухняға чек кассада басылмады — қайта басып шығарыңыз немесе ауызша )"
            R"(айтыңыз","printedBy":null,"reason":"print_failed","status":"failed",)"
            R"("updatedAt":"1970-01-01T00:01:00.000Z"})");
  // Change is what was received less the amount: 5000 - 3400 = 1600. Only the amount counts as
  // paid, not the 5000.
  EXPECT_EQ(v["payments"][0]["change"], Json(1600));
  EXPECT_EQ(text_of(v["payment"]), R"({"due":0,"method":"cash","paid":3400,"status":"paid"})");
}

TEST(OrderCreate, OddMembers) {
  // An `order` that is not an object is treated like an empty one: all 23 keys are there, and the
  // missing print time counts as a failed print.
  const Json bare = create_order_view(op("order.create", R"({"order":"x"})", "{}"), kRuNotice);
  EXPECT_EQ(bare.size(), 23u);
  EXPECT_EQ(bare["locationName"], Json(""));
  EXPECT_EQ(bare["kitchen"]["message"],
            Json("Чек на кухню не напечатан на кассе — повторите печать или передайте устно"));
  EXPECT_EQ(text_of(bare["items"]), "[]");
  const Json odd = create_order_view(
      op("order.create",
         R"({"order":{"deliveryFee":"500","delivery":"text","kitchenPrintedAt":false}})"),
      kRuNotice);
  // Only null or a missing fee is replaced by 0; a text passes through. A `delivery` that is not
  // an object gives no address.
  EXPECT_EQ(odd["deliveryFee"], Json("500"));
  EXPECT_TRUE(odd["unverifiedAddress"].is_null());
  // The print test is for null, not for truth: false counts as a print time and is copied into
  // `updatedAt`.
  EXPECT_EQ(odd["kitchen"]["updatedAt"], Json(false));
  EXPECT_EQ(odd["kitchen"]["status"], Json("printed"));
}

}  // namespace
}  // namespace till::reducer

namespace till::reducer {
namespace {

// Client times at the ends of the range still give a time text (no trap, no exception).
TEST(SmallSteps, ExtremeClientTimes) {
  for (std::int64_t t :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    auto out = apply_order_precheck(
        testing::J(R"({"id":"o1"})"),
        ReplayOp{"order.precheck", testing::J(R"({"orderId":"o1"})"), json::Json(), t});
    ASSERT_TRUE(out);
    // Only the type is checked, since these times lie far outside four-digit years and the exact
    // text is not part of the rule.
    EXPECT_TRUE((*out)["precheckedAt"].is_string());
  }
}

}  // namespace
}  // namespace till::reducer
