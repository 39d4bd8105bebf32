/*
 * Pins the rounding, type handling and payment summaries of the totals code with worked numbers.
 * Most cases build a view or a payments list from literal JSON, run recompute_totals or
 * payment_status, and compare the canonical text, so a stray key or a changed number type shows up
 * as a failure. One test takes its cases from a data file instead. The tests share no state and
 * can run in any order.
 */
#include "reducer/totals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "reducer/test_json.h"

namespace till::reducer {
namespace {

using json::Json;
using testing::J;
using testing::text_of;

// One line of the service-charge table: a single order line of subtotal, charged at percent, must
// give amount and total. The percent is spliced into the JSON as written, so the same literal can
// be expected in the output.
struct ChargeCase {
  std::int64_t subtotal;
  const char* percent;  // JSON literal
  std::int64_t amount;
  std::int64_t total;
};

TEST(Totals, ServiceChargeWorkedNumbers) {
  const ChargeCase cases[] = {
      {55000, "10", 5500, 60500}, {1005, "12.5", 126, 1131}, {250, "7.5", 19, 269},
      {10, "15", 2, 12},          {1, "50", 1, 2},           {999, "0.01", 0, 999},
      {-10, "15", -1, -11},       {-11, "15", -2, -13},      {3, "-10", 0, 3},
  };
  for (const auto& c : cases) {
    // The old amount and the extra key must both disappear, because the charge object is built
    // anew from the percent alone.
    Json view = J(R"({"items":[],"serviceCharge":{"percent":)" + std::string(c.percent) +
                  R"(,"amount":1,"extra":true}})");
    view["items"].push_back(Json{{"id", "l1"}, {"total", c.subtotal}});
    const Json out = recompute_totals(view);
    SCOPED_TRACE(std::to_string(c.subtotal) + " at " + c.percent);
    EXPECT_EQ(out["subtotal"], Json(c.subtotal));
    EXPECT_EQ(text_of(out["serviceCharge"]),
              "{\"amount\":" + std::to_string(c.amount) + ",\"percent\":" + c.percent + "}");
    EXPECT_EQ(text_of(out["total"]), std::to_string(c.total));
  }
}

// The sum is 1000 + 1999 - 5 = 2994: 1999.9 loses its fraction, while the string, the bare 42 and
// the line without a total add 0. The lines with 500, 7 and 9 are left out because their voided
// value is not null. The items themselves must come back untouched.
TEST(Totals, SubtotalSkipsVoidedAndReadsWholeNumbers) {
  const Json out = recompute_totals(J(R"({"items":[
      {"total":1000,"voided":null},{"total":500,"voided":{"at":"x"}},{"total":7,"voided":false},
      {"total":9,"voided":"yes"},{"total":1999.9},{"total":-5},{"total":"2000"},42,
      {"qty":1}],"payments":[]})"));
  EXPECT_EQ(text_of(out),
            R"({"items":[{"total":1000,"voided":null},{"total":500,"voided":{"at":"x"}},)"
            R"({"total":7,"voided":false},{"total":9,"voided":"yes"},{"total":1999.9},)"
            R"({"total":-5},{"total":"2000"},42,{"qty":1}],)"
            R"("payment":{"due":2994,"method":null,"paid":0,"status":"unpaid"},"payments":[],)"
            R"("serviceCharge":null,"subtotal":2994,"tillPending":true,"total":2994})");
}

// A zero percent in either number type, a percent given as a string, a missing percent and a
// charge that is no object all end as a null charge. The stale amount of 700 must not reach the
// total.
TEST(Totals, NoServiceChargeCases) {
  for (const char* charge : {R"({"percent":0,"amount":700})", R"({"percent":0.0})",
                             R"({"percent":"10"})", "null", R"({"amount":5})", "[10]"}) {
    const Json out = recompute_totals(
        J(std::string(R"({"items":[{"total":100}],"serviceCharge":)") + charge + "}"));
    EXPECT_TRUE(out["serviceCharge"].is_null()) << charge;
    EXPECT_EQ(out["total"], Json(100)) << charge;
  }
}

// The text comparison tells 10.0 from 10, so it fails if the percent is rewritten as an integer.
TEST(Totals, ServiceChargeKeepsPercentType) {
  const Json out =
      recompute_totals(J(R"({"items":[{"total":1000}],"serviceCharge":{"percent":10.0}})"));
  EXPECT_EQ(text_of(out["serviceCharge"]), R"({"amount":100,"percent":10.0})");
}

TEST(Totals, NonObjectViewsPassUnchanged) {
  for (const char* v : {"null", "[1,2]", "\"x\"", "5"}) {
    EXPECT_EQ(text_of(recompute_totals(J(v))), v);
  }
  // An empty object is still an object, so it gains every computed field, unlike the values above.
  EXPECT_EQ(text_of(recompute_totals(J("{}"))),
            R"({"payment":{"due":0,"method":null,"paid":0,"status":"unpaid"},)"
            R"("serviceCharge":null,"subtotal":0,"tillPending":true,"total":0})");
}

// The maximum plus 1 wraps to the minimum, and the second unit makes it the minimum plus 1.
TEST(Totals, SumsWrapAround) {
  const Json out = recompute_totals(J(R"({"items":[{"total":9223372036854775807},{"total":2}]})"));
  EXPECT_EQ(out["subtotal"], Json(std::numeric_limits<std::int64_t>::min() + 1));
  // The service-charge product wraps as well instead of trapping.
  EXPECT_NO_FATAL_FAILURE(service_charge_amount(std::numeric_limits<std::int64_t>::max(),
                                                std::numeric_limits<std::int64_t>::max()));
}

// One payments list as JSON text, the order total it is set against, and the expected summary as
// canonical text, with its keys in sorted order. The name only labels a failure.
struct SummaryCase {
  const char* name;
  std::int64_t total;
  const char* payments;
  const char* summary;
};

// The money vectors the window's tests read too.
TEST(Totals, SharedMoneyVectors) {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/order_money.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::parse(text.str());
  ASSERT_TRUE(doc.ok());
  // The size checks stop the test when the file holds too few cases, since a loop over an empty
  // list would pass without testing anything.
  ASSERT_GE((*doc)["serviceCharges"].size(), 3u);
  for (const Json& c : (*doc)["serviceCharges"]) {
    // service_charge_amount takes the percent times 100 as a whole number, so the rounding that
    // recompute_totals does internally is repeated here; 12.5 becomes 1250.
    const auto percent = std::llround(c["percent"].get<double>() * 100);
    EXPECT_EQ(service_charge_amount(percent, c["subtotal"].get<std::int64_t>()),
              c["amount"].get<std::int64_t>())
        << text_of(c);
  }
  ASSERT_GE((*doc)["paymentSummaries"].size(), 3u);
  for (const Json& c : (*doc)["paymentSummaries"]) {
    EXPECT_EQ(text_of(payment_status(c["total"].get<std::int64_t>(), c["payments"])),
              text_of(c["summary"]))
        << c["name"].get<std::string>();
  }
}

// The less obvious rows fix how refunds are matched. A refund without refundOf matches a payment
// without id, so the method is null although 100 - 1 = 99 is still paid. A refundOf of 1.0 does
// not match the id 1, so the method stays card, yet the money still counts and the status is
// refunded.
TEST(PaymentStatus, Summaries) {
  const SummaryCase cases[] = {
      {"empty", 0, "[]", R"({"due":0,"method":null,"paid":0,"status":"unpaid"})"},
      {"partial", 1000, R"([{"kind":"payment","id":"p1","method":"cash","amount":600}])",
       R"({"due":400,"method":"cash","paid":600,"status":"partial"})"},
      {"mixed", 1000,
       R"([{"kind":"payment","id":"p1","method":"cash","amount":600},
           {"kind":"payment","id":"p2","method":"card","amount":400}])",
       R"({"due":0,"method":"mixed","paid":1000,"status":"paid"})"},
      {"overpaid", 500, R"([{"kind":"payment","id":"p1","method":"cash","amount":800}])",
       R"({"due":0,"method":"cash","paid":800,"status":"paid"})"},
      {"refunded", 1000,
       R"([{"kind":"payment","id":"p1","method":"card","amount":1000},
           {"kind":"refund","id":"r1","refundOf":"p1","method":"card","amount":1000}])",
       R"({"due":1000,"method":null,"paid":0,"status":"refunded"})"},
      {"part refund", 1000,
       R"([{"kind":"payment","id":"p1","method":"card","amount":1000},
           {"kind":"refund","id":"r1","refundOf":"p1","amount":300}])",
       R"({"due":300,"method":null,"paid":700,"status":"partial"})"},
      {"refund only", 1000, R"([{"kind":"refund","id":"r1","amount":200}])",
       R"({"due":1000,"method":null,"paid":0,"status":"unpaid"})"},
      {"zero amounts", 1000,
       R"([{"kind":"payment","id":"p1","amount":0},{"kind":"refund","refundOf":"p1","amount":0}])",
       R"({"due":1000,"method":null,"paid":0,"status":"unpaid"})"},
      {"same method twice", 1000,
       R"([{"kind":"payment","id":"a","method":"card","amount":1},
           {"kind":"payment","id":"b","method":"card","amount":1}])",
       R"({"due":998,"method":"card","paid":2,"status":"partial"})"},
      {"refundOf 1.0 does not match id 1", 1000,
       R"([{"kind":"payment","id":1,"method":"card","amount":1000},
           {"kind":"refund","refundOf":1.0,"amount":1000}])",
       R"({"due":1000,"method":"card","paid":0,"status":"refunded"})"},
      {"refund without refundOf hits payments without id", 1000,
       R"([{"kind":"payment","method":"card","amount":100},{"kind":"refund","amount":1}])",
       R"({"due":901,"method":null,"paid":99,"status":"partial"})"},
      {"other kinds ignored", 100, R"([{"kind":"Payment","amount":100},5,{"amount":100}])",
       R"({"due":100,"method":null,"paid":0,"status":"unpaid"})"},
      {"zero total paid", 0, R"([{"kind":"payment","id":"p","method":"cash","amount":1}])",
       R"({"due":0,"method":"cash","paid":1,"status":"paid"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(payment_status(c.total, J(c.payments))), c.summary) << c.name;
  }
}

}  // namespace
}  // namespace till::reducer
