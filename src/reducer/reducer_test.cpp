/*
 * Checks the reducer one operation at a time through apply_op_to_view, then as a whole replay
 * through replay_ops. Most cases start from the same server view and compare canonical text, so an
 * unexpected change anywhere in the view shows. Applying an operation to its own result matters
 * because the server's view may already hold its effect; the kinds are grouped by whether they
 * edit a view, create one, or count again.
 */
#include "reducer/reducer.h"

#include <gtest/gtest.h>

#include <vector>

#include "reducer/test_json.h"

namespace till::reducer {
namespace {

using json::Json;
using testing::J;
using testing::op;
using testing::text_of;

const KitchenTexts kRu = make_kitchen_not_printed_notice(false);

// A server view with keys no step names; they must survive every step.
Json server_view() {
  // There is no `tillPending` here, so the creating steps take this as the server's own view. Line
  // L with quantity 2 and payment p0 are what the void and refund payloads below refer to.
  return J(R"({"id":"o1","status":"accepted","total":2000,"subtotal":2000,"external":{"p":1},
    "precheckPrint":{"printNo":2},"items":[{"id":"L","qty":2,"total":2000}],"rounds":[{"id":"r1","no":1}],
    "payments":[{"kind":"payment","id":"p0","method":"card","amount":500}],"revision":7})");
}

struct KindCase {
  const char* kind;
  const char* payload;
};

// Each payload names order o1 and changes the server view. order.precheck is not in the list
// because applying it twice counts twice; it has its own test.
const KindCase kEditingKinds[] = {
    {"item.void", R"({"orderId":"o1","itemId":"L","quantity":1,"splitItemId":"S","reason":"r"})"},
    {"item.void", R"({"orderId":"o1","itemId":"L","reason":"r"})"},
    {"round.send", R"({"orderId":"o1","roundId":"r2","items":[{"id":"n","total":100,"qty":1}]})"},
    {"order.status", R"({"orderId":"o1","status":"ready"})"},
    {"order.guests", R"({"orderId":"o1","guestCount":3})"},
    {"payment.record", R"({"orderId":"o1","id":"p1","method":"cash","amount":700})"},
    {"payment.refund", R"({"orderId":"o1","id":"f1","paymentId":"p0"})"},
};

TEST(Reducer, ReplayTwiceGivesTheResultOfOnce) {
  for (const auto& c : kEditingKinds) {
    const ReplayOp o = op(c.kind, c.payload, R"({"staffName":"A"})", 1000);
    auto once = apply_op_to_view(server_view(), o, kRu);
    auto twice = apply_op_to_view(once, o, kRu);
    // Without this check an operation that did nothing would pass the comparison of once and
    // twice.
    EXPECT_NE(text_of(once), text_of(server_view())) << c.kind << " " << c.payload;
    EXPECT_EQ(text_of(twice), text_of(once)) << c.kind << " " << c.payload;
    EXPECT_EQ((*twice)["external"], J(R"({"p":1})")) << c.kind;
    EXPECT_EQ((*twice)["precheckPrint"], J(R"({"printNo":2})")) << c.kind;
    EXPECT_EQ((*twice)["tillPending"], Json(true)) << c.kind;
  }
}

// A creating operation rebuilds a view that is still pending but must leave the server's view of
// the same order alone, or it would wipe out what the server has added since.
TEST(Reducer, CreatingKindsReplayedTwice) {
  const ReplayOp kinds[] = {
      op("table.open", R"({"order":{"id":"o1","number":3}})", "{}", 5),
      op("order.create", R"({"order":{"id":"o1","number":3,"total":10}})", "{}", 5)};
  for (const auto& o : kinds) {
    auto once = apply_op_to_view(std::nullopt, o, kRu);
    ASSERT_TRUE(once) << o.kind;
    // Over its own pending view the operation builds the same fresh view again.
    EXPECT_EQ(text_of(apply_op_to_view(once, o, kRu)), text_of(once)) << o.kind;
    // Over the server's view of the same order nothing changes.
    EXPECT_EQ(text_of(apply_op_to_view(server_view(), o, kRu)), text_of(server_view())) << o.kind;
    // A view whose mark is not the boolean true is not pending.
    Json marked = server_view();
    marked["tillPending"] = "true";
    EXPECT_EQ(text_of(apply_op_to_view(marked, o, kRu)), text_of(marked)) << o.kind;
  }
}

// A missing `precheckCount` counts as 0, so two runs give 1 and then 2. The time does not move,
// since no step reads a clock.
TEST(Reducer, PrecheckReplayCountsAgain) {
  const ReplayOp o = op("order.precheck", R"({"orderId":"o1"})", "{}", 0);
  auto once = apply_op_to_view(server_view(), o, kRu);
  auto twice = apply_op_to_view(once, o, kRu);
  EXPECT_EQ((*once)["precheckCount"], Json(1));
  EXPECT_EQ((*twice)["precheckCount"], Json(2));
  EXPECT_EQ((*twice)["precheckedAt"], (*once)["precheckedAt"]);
}

// The ids match in the first case, but the pending mark lets the step replace the view, so line L
// is gone. A view of another order is replaced even without the mark.
TEST(Reducer, CreatingRuleRebuildsPendingAndOtherOrders) {
  const ReplayOp open = op("table.open", R"({"order":{"id":"o1"}})");
  Json pending = server_view();
  pending["tillPending"] = true;
  auto fresh = apply_op_to_view(pending, open, kRu);
  EXPECT_EQ((*fresh)["items"], Json::array());
  auto other = apply_op_to_view(J(R"({"id":"o2"})"), open, kRu);
  EXPECT_EQ((*other)["id"], Json("o1"));
  // Ids are compared with their type: the text "5" is not the number 5, so this view belongs to
  // another order and is built afresh.
  auto number_id =
      apply_op_to_view(J(R"({"id":"5"})"), op("table.open", R"({"order":{"id":5}})"), kRu);
  EXPECT_EQ((*number_id)["id"], Json(5));
  // The fresh view has a fixed set of members; adding one to it or taking one away changes this
  // count.
  EXPECT_EQ((*number_id).size(), 33u);
}

// Kinds match by exact spelling and letter case, and an unknown one neither changes a view nor
// creates one.
TEST(Reducer, UnknownKindsAndNoView) {
  for (const char* kind : {"shift.movement", "Order.Status", "order_status", "", "whatever"}) {
    const ReplayOp o = op(kind, R"({"orderId":"o1","status":"x"})");
    EXPECT_EQ(text_of(apply_op_to_view(server_view(), o, kRu)), text_of(server_view())) << kind;
    EXPECT_FALSE(apply_op_to_view(std::nullopt, o, kRu)) << kind;
  }
  // Only the creating kinds can start an order; an edit with no view to work on leaves no view.
  for (const auto& c : kEditingKinds) {
    EXPECT_FALSE(apply_op_to_view(std::nullopt, op(c.kind, c.payload), kRu)) << c.kind;
  }
  EXPECT_FALSE(apply_op_to_view(std::nullopt, op("order.precheck", R"({"orderId":"o1"})"), kRu));
  // The JSON null is a view of its own, carried unchanged.
  auto null_view = apply_op_to_view(Json(), op("order.status", R"({"orderId":"o1"})"), kRu);
  ASSERT_TRUE(null_view);
  EXPECT_TRUE(null_view->is_null());
}

// Negative times and a display that is not an object are carried as they are.
TEST(Reducer, ReplayOpFromRow) {
  const ReplayOp a = replay_op_from_row(
      J(R"({"kind":"order.status","payload":{"orderId":"o"},"display":[1],"clientTime":-5})"));
  EXPECT_EQ(a.kind, "order.status");
  EXPECT_EQ(text_of(a.payload), R"({"orderId":"o"})");
  EXPECT_EQ(text_of(a.display), "[1]");
  EXPECT_EQ(a.client_time, -5);
  // Wrong types fall back to defaults instead of failing. A time of 1.0 or "7" is not taken as a
  // whole number, and 18446744073709551615 does not fit a signed 64-bit integer, so each gives 0.
  // A row that is an array has no keys at all.
  for (const char* row :
       {R"({"kind":5,"clientTime":1.0})", R"({"clientTime":18446744073709551615})", "[]",
        R"({"clientTime":"7"})"}) {
    const ReplayOp b = replay_op_from_row(J(row));
    EXPECT_EQ(b.kind, "") << row;
    EXPECT_TRUE(b.payload.is_null()) << row;
    EXPECT_TRUE(b.display.is_null()) << row;
    EXPECT_EQ(b.client_time, 0) << row;
  }
}

// Voiding one of three leaves two thirds of 1000, 666.67, as 667. The 10 percent charge is 66.7,
// rounded to 67, so the total is 734 and 500 paid leaves 234 due. The payment comes after the line
// changes, so its summary is right only if it uses the final total.
TEST(Reducer, ReplayOpsFoldsInOrder) {
  const std::vector<ReplayOp> ops = {
      op("table.open", R"({"order":{"id":"o1","tableId":"t"}})", R"({"serviceChargePercent":10})",
         0),
      op("round.send",
         R"({"orderId":"o1","roundId":"r1","items":[{"id":"a","qty":3,"total":1000}]})"),
      op("item.void", R"({"orderId":"o1","itemId":"a","quantity":1,"splitItemId":"b"})"),
      op("payment.record", R"({"orderId":"o1","id":"p","method":"card","amount":500})"),
      op("shift.movement", R"({"shiftId":"s"})"),
  };
  auto view = replay_ops(std::nullopt, ops, kRu);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["subtotal"], Json(667));
  EXPECT_EQ(text_of((*view)["serviceCharge"]), R"({"amount":67,"percent":10})");
  EXPECT_EQ((*view)["total"], Json(734));
  EXPECT_EQ(text_of((*view)["payment"]),
            R"({"due":234,"method":"card","paid":500,"status":"partial"})");
  // Without the leading table.open there is no view for the later operations to edit.
  EXPECT_FALSE(replay_ops(std::nullopt, std::span(ops).subspan(1), kRu));
  // With no operations no totals are due, so the server's figures come back as they were and no
  // pending mark is added.
  EXPECT_EQ(text_of(replay_ops(server_view(), {}, kRu)), text_of(server_view()));
}

}  // namespace
}  // namespace till::reducer
