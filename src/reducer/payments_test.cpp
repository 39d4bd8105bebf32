/*
 * Runs the payment functions on small JSON views and compares mostly canonical text, so one
 * assertion covers member names, nulls and number forms together. The cases go from building a
 * single entry, through the record and refund steps, to storing a list with its summary. Both
 * steps are also applied to their own result, because a replayed operation must not add its entry
 * twice.
 */
#include "reducer/payments.h"

#include <gtest/gtest.h>

#include "reducer/test_json.h"

namespace till::reducer {
namespace {

using json::Json;
using testing::J;
using testing::op;
using testing::text_of;

struct CashCase {
  const char* payment;
  const char* received;  // canonical text
  const char* change;
};

// For cash, change is received minus amount, and may go negative: 800 - 1000 gives -200. A missing
// or null `received` counts as the exact amount, while a text counts as 0, hence -1000. The method
// must be exactly "cash"; "Cash", another method or none leaves both members null even when
// `received` is given.
TEST(RecordPayment, CashAndOtherMethods) {
  const CashCase cases[] = {
      {R"({"method":"cash","amount":1000})", "1000", "0"},
      {R"({"method":"cash","amount":1000,"received":1500})", "1500", "500"},
      {R"({"method":"cash","amount":1000,"received":800})", "800", "-200"},
      {R"({"method":"cash","amount":1000,"received":null})", "1000", "0"},
      {R"({"method":"cash","amount":1000,"received":"1500"})", "0", "-1000"},
      {R"({"method":"card","amount":1000,"received":1500})", "null", "null"},
      {R"({"method":"Cash","amount":1000,"received":1500})", "null", "null"},
      {R"({"amount":1000,"received":1500})", "null", "null"},
  };
  for (const auto& c : cases) {
    const Json entry = record_payment(J(c.payment), op("payment.record", "{}"));
    EXPECT_EQ(text_of(entry["received"]), c.received) << c.payment;
    EXPECT_EQ(text_of(entry["change"]), c.change) << c.payment;
  }
}

// The fraction of 999.99 is cut off, not rounded. Members the entry does not know, here `orderId`
// and `x`, are dropped, and those with no source are written as null. Client time 1500 is in
// milliseconds, so it becomes 00:00:01.500.
TEST(RecordPayment, FullEntry) {
  const Json entry = record_payment(
      J(R"({"id":"p1","orderId":"o1","method":"card","amount":999.99,"shiftId":"s1","x":1})"),
      op("payment.record", "{}", R"({"staffName":"Айгуль"})", 1500));
  EXPECT_EQ(
      text_of(entry),
      R"({"amount":999,"approvedBy":null,"change":null,"createdAt":"1970-01-01T00:00:01.500Z",)"
      R"("deviceId":null,"fiscal":{"ref":null,"status":"none"},"id":"p1","kind":"payment",)"
      R"("method":"card","reason":null,"received":null,"refundOf":null,"shiftId":"s1",)"
      R"("staffName":"Айгуль"})");
  // An amount given as text is not parsed; it counts as 0.
  EXPECT_EQ(record_payment(J(R"({"amount":"5"})"), op("x", "{}"))["amount"], Json(0));
}

const char* const kView =
    R"({"id":"o1","total":1000,"payments":[],"payment":{"status":"unpaid"},"extra":[1]})";

TEST(PaymentRecord, AppendsOnceAndSummarisesAgainstStoredTotal) {
  const auto pay =
      op("payment.record", R"({"id":"p1","orderId":"o1","method":"cash","amount":600})", "{}", 0);
  // 600 paid against the stored total of 1000 leaves 400 due, so the status is "partial".
  auto once = apply_payment_record(J(kView), pay);
  ASSERT_TRUE(once);
  EXPECT_EQ((*once)["payments"].size(), 1u);
  EXPECT_EQ(text_of((*once)["payment"]),
            R"({"due":400,"method":"cash","paid":600,"status":"partial"})");
  EXPECT_EQ((*once)["tillPending"], Json(true));
  EXPECT_EQ((*once)["extra"], J("[1]"));
  // The step takes its view by value, so `once` is copied here and can still be compared
  // afterwards. The entry with id p1 is already in the list, so nothing is appended.
  auto twice = apply_payment_record(once, pay);
  EXPECT_EQ(text_of(twice), text_of(once));
}

// A payment for another order, for no order, or with a number as `orderId` must not touch the
// view, not even to set `tillPending`.
TEST(PaymentRecord, GuardLeavesViewUnchanged) {
  const char* payloads[] = {R"({"id":"p1","orderId":"o2","amount":1})", R"({"id":"p1","amount":1})",
                            R"({"id":"p1","orderId":1,"amount":1})"};
  for (const char* p : payloads) {
    EXPECT_EQ(text_of(apply_payment_record(J(kView), op("payment.record", p))), text_of(J(kView)));
  }
  EXPECT_FALSE(apply_payment_record(std::nullopt, op("payment.record", R"({"orderId":"o1"})")));
  // A view without an `id` matches no order, so the payment is ignored here too.
  const Json no_id = J(R"({"total":1})");
  EXPECT_EQ(text_of(apply_payment_record(no_id, op("payment.record", R"({"orderId":"o1"})"))),
            text_of(no_id));
}

// Method and amount come from the payment p1, so the display's "cash" and 5 are ignored. The
// amount is carried over as stored, 1000.0, unlike the whole number a recorded payment gets. Paid
// is then 1000 - 1000 = 0, the full 1000 is due again, and no method is left in the summary.
TEST(PaymentRefund, RefundsTheNamedPayment) {
  const Json view = J(R"({"id":"o1","total":1000,"payments":[
      {"kind":"payment","id":"p1","method":"card","amount":1000.0}]})");
  const auto refund =
      op("payment.refund",
         R"({"id":"r1","orderId":"o1","paymentId":"p1","reason":"ушёл","shiftId":"s"})",
         R"({"staffName":"A","approverName":"M","method":"cash","amount":5})", 0);
  auto out = apply_payment_refund(view, refund);
  ASSERT_TRUE(out);
  EXPECT_EQ(
      text_of((*out)["payments"][1]),
      R"({"amount":1000.0,"approvedBy":"M","change":null,"createdAt":"1970-01-01T00:00:00.000Z",)"
      R"("deviceId":null,"fiscal":{"ref":null,"status":"none"},"id":"r1","kind":"refund",)"
      R"("method":"card","reason":"ушёл","received":null,"refundOf":"p1","shiftId":"s",)"
      R"("staffName":"A"})");
  EXPECT_EQ(text_of((*out)["payment"]),
            R"({"due":1000,"method":null,"paid":0,"status":"refunded"})");
  EXPECT_EQ(text_of(apply_payment_refund(out, refund)), text_of(out));
}

// With no payment zz to copy from, the display supplies method and amount. If it has none, or a
// null method, the entry falls back to "cash" and 0. The view has no `payments`, so the step also
// has to start the list.
TEST(PaymentRefund, UnknownPaymentTakesDisplayOrDefaults) {
  const Json view = J(R"({"id":"o1","total":1000})");
  auto with_display = apply_payment_refund(
      view, op("payment.refund", R"({"id":"r1","orderId":"o1","paymentId":"zz"})",
               R"({"method":"card","amount":250})"));
  EXPECT_EQ(text_of((*with_display)["payments"][0]["method"]), R"("card")");
  EXPECT_EQ(text_of((*with_display)["payments"][0]["amount"]), "250");
  auto bare = apply_payment_refund(
      view,
      op("payment.refund", R"({"id":"r1","orderId":"o1","paymentId":"zz"})", R"({"method":null})"));
  EXPECT_EQ(text_of((*bare)["payments"][0]["method"]), R"("cash")");
  EXPECT_EQ(text_of((*bare)["payments"][0]["amount"]), "0");
}

TEST(SetPayments, NonObjectDropsList) {
  EXPECT_EQ(text_of(set_payments(J("[1]"), J("[2]"))), "[1]");
  // A total stored as text counts as 0 in the summary, but the member itself stays "9".
  EXPECT_EQ(text_of(set_payments(J(R"({"total":"9"})"), J("[]"))),
            R"({"payment":{"due":0,"method":null,"paid":0,"status":"unpaid"},"payments":[],)"
            R"("tillPending":true,"total":"9"})");
}

}  // namespace
}  // namespace till::reducer
