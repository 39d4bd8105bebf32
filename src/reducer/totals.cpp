/*
 * Works out the money fields of an order view from its lines, service-charge percent and payments.
 * recompute_totals sums the lines, adds the charge rounded by service_charge_amount, and passes
 * that total to payment_status, so the steps must run in this order. Integer sums wrap in 64 bits,
 * and a line or payment of an unexpected shape adds nothing instead of failing. No state is kept
 * between calls.
 */
#include "reducer/totals.h"

#include <cmath>
#include <string>
#include <vector>

#include "reducer/arith.h"

namespace till::reducer {

using json::Json;

namespace {

bool kind_is(const Json& entry, const char* kind) {
  const Json* k = json::find_key(entry, "kind");
  return k != nullptr && k->is_string() && k->get_ref<const std::string&>() == kind;
}

// A JSON number whose value is not zero (integer or floating, either sign).
bool nonzero_number(const Json& v) {
  // Unsigned values are kept out of this signed read, so one above the int64 range is tested as
  // uint64.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  return false;
}

// The percent times 100 in double precision, rounded half away from zero and clamped to int64.
std::int64_t percent_times_100(const Json& percent) {
  // The caller has already checked with nonzero_number that this is a number, so the last branch
  // may take it for a signed integer.
  double p = 0.0;
  if (percent.is_number_float()) {
    p = percent.get<double>();
  } else if (percent.is_number_unsigned()) {
    p = static_cast<double>(percent.get<std::uint64_t>());
  } else {
    p = static_cast<double>(percent.get<std::int64_t>());
  }
  const double r = std::round(p * 100.0);
  if (std::isnan(r)) return 0;
  // The bound is 2^63, which a double holds exactly, unlike the int64 maximum. Casting a double
  // outside the range would be undefined; -2^63 itself fits, hence the strict comparison below.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

// Adding half the divisor before the floor rounds halves upward, below zero too: -10 at 15 percent
// gives (-30000 + 10000) / 20000 = -1, not -2.
std::int64_t service_charge_amount(std::int64_t percent_times_100, std::int64_t subtotal) {
  const std::int64_t numerator =
      wrap_add(wrap_mul(wrap_mul(percent_times_100, subtotal), 2), 10000);
  return floor_div(numerator, 20000);
}

Json payment_status(std::int64_t total, const Json& payments) {
  std::int64_t paid_in = 0;
  std::int64_t refunded = 0;
  bool any_payment = false;
  std::vector<const Json*> refunds;
  if (payments.is_array()) {
    for (const Json& entry : payments) {
      if (kind_is(entry, "refund")) {
        refunded = wrap_add(refunded, json::json_whole_number(json::find_key(entry, "amount")));
        refunds.push_back(&entry);
      } else if (kind_is(entry, "payment")) {
        paid_in = wrap_add(paid_in, json::json_whole_number(json::find_key(entry, "amount")));
        any_payment = true;
      }
    }
  }
  const std::int64_t net = wrap_sub(paid_in, refunded);

  // Methods of the live payments: those no refund refers to.
  std::vector<std::string> methods;
  // This needs a second pass because a refund may stand before its payment in the list. A refund
  // of any size removes the method: 300 back out of 1000 leaves paid 700 with a null method.
  if (payments.is_array()) {
    for (const Json& entry : payments) {
      if (!kind_is(entry, "payment")) continue;
      bool refunded_entry = false;
      for (const Json* refund : refunds) {
        if (json::key_equal(*refund, "refundOf", entry, "id")) {
          refunded_entry = true;
          break;
        }
      }
      if (refunded_entry) continue;
      const Json* method = json::find_key(entry, "method");
      if (method == nullptr || !method->is_string()) continue;
      const auto& text = method->get_ref<const std::string&>();
      bool seen = false;
      for (const auto& m : methods) seen = seen || m == text;
      if (!seen) methods.push_back(text);
    }
  }

  const char* status = nullptr;
  if (net > 0) {
    status = net < total ? "partial" : "paid";
  } else {
    // A refund with no payment beside it, or refunds that sum to 0, leave the order unpaid.
    status = any_payment && refunded > 0 ? "refunded" : "unpaid";
  }
  const std::int64_t paid = net > 0 ? net : 0;
  const std::int64_t due_raw = wrap_sub(total, paid);
  const std::int64_t due = due_raw > 0 ? due_raw : 0;

  Json summary = Json::object();
  summary["status"] = status;
  summary["paid"] = paid;
  summary["due"] = due;
  if (methods.empty()) {
    summary["method"] = nullptr;
  } else if (methods.size() == 1) {
    summary["method"] = methods.front();
  } else {
    summary["method"] = "mixed";
  }
  return summary;
}

Json recompute_totals(Json view) {
  if (!view.is_object()) return view;
  std::int64_t subtotal = 0;
  if (const Json* items = json::find_key(view, "items"); items != nullptr && items->is_array()) {
    for (const Json& line : *items) {
      const Json* voided = json::find_key(line, "voided");
      // Only an absent or null voided keeps the line in the sum; even false leaves it out.
      if (voided != nullptr && !voided->is_null()) continue;
      subtotal = wrap_add(subtotal, json::json_whole_number(json::find_key(line, "total")));
    }
  }

  const Json* percent = nullptr;
  if (const Json* sc = json::find_key(view, "serviceCharge"); sc != nullptr) {
    const Json* p = json::find_key(*sc, "percent");
    if (p != nullptr && nonzero_number(*p)) percent = p;
  }
  std::int64_t amount = 0;
  Json service_charge = nullptr;
  if (percent != nullptr) {
    amount = service_charge_amount(percent_times_100(*percent), subtotal);
    service_charge = Json::object();
    // The percent is copied before the view is written below, because the pointer leads into the
    // serviceCharge object that gets replaced. The copy keeps the number's type.
    service_charge["percent"] = *percent;
    service_charge["amount"] = amount;
  }
  const std::int64_t total = wrap_add(subtotal, amount);

  Json summary = nullptr;
  if (const Json* payments = json::find_key(view, "payments");
      payments != nullptr && payments->is_array()) {
    summary = payment_status(total, *payments);
  } else {
    summary = payment_status(total, Json::array());
  }
  view["subtotal"] = subtotal;
  view["total"] = total;
  view["serviceCharge"] = std::move(service_charge);
  view["payment"] = std::move(summary);
  view["tillPending"] = true;
  return view;
}

}  // namespace till::reducer
