/*
 * Applies payment and refund operations to an order view. Each step first checks that the view
 * exists, that the operation targets it and that its id is not yet in the payments list; otherwise
 * the view is returned as it came. It then moves the list out, appends one entry and lets
 * set_payments put the list back and, on request, recompute the payment summary. Repeating an
 * operation that carries an id therefore adds nothing.
 */
#include "reducer/payments.h"

#include <string>

#include "core/iso_time.h"
#include "reducer/arith.h"
#include "reducer/sorted_object.h"
#include "reducer/steps.h"
#include "reducer/totals.h"

namespace till::reducer {

using json::Json;

namespace {

bool string_is(const Json* v, const char* text) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == text;
}

// A member that is present and not null.
const Json* present(const Json& v, const char* key) {
  const Json* found = json::find_key(v, key);
  return found != nullptr && !found->is_null() ? found : nullptr;
}

// The result refers either to the view's own list or to a shared empty array, so it must not be
// used once take_payments has moved that list away.
const Json& payments_of(const Json& view) {
  static const Json kEmpty = Json::array();
  const Json* payments = json::find_key(view, "payments");
  return payments != nullptr && payments->is_array() ? *payments : kEmpty;
}

// The payments list moved out of the view, which set_payments then overwrites.
Json take_payments(Json& view) {
  if (view.is_object()) {
    auto it = view.find("payments");
    if (it != view.end() && it->is_array()) return std::move(*it);
  }
  return Json::array();
}

bool already_recorded(const Json& payments, const Json& payload) {
  // json::key_equal(entry, "id", payload, "id") with the payload's id looked up once.
  const Json* id = json::find_key(payload, "id");
  for (const Json& entry : payments) {
    const Json* entry_id = json::find_key(entry, "id");
    // With an id missing on either side, the two match only if both are missing, which is when
    // both pointers are null.
    if (entry_id == nullptr || id == nullptr) {
      if (entry_id == id) return true;
      continue;
    }
    if (json::json_equal(*entry_id, *id)) return true;
  }
  return false;
}

}  // namespace

Json record_payment(const Json& description, const ReplayOpRef& op) {
  const Json& p = description;
  const std::int64_t amount = json::json_whole_number(json::find_key(p, "amount"));
  Json received = nullptr;
  Json change = nullptr;
  // Only cash carries received and change; for other methods both stay null. An amount of 1500
  // with 2000 received gives a change of 500. Without a received value the cash is taken as exact
  // and the change is 0, while 1000 received gives -500.
  if (string_is(json::find_key(p, "method"), "cash")) {
    const Json* given = present(p, "received");
    const std::int64_t cash = given == nullptr ? amount : json::json_whole_number(given);
    received = cash;
    change = wrap_sub(cash, amount);
  }
  // Members in key order (see SortedObject).
  SortedObject fiscal;
  fiscal.put("ref", nullptr);
  fiscal.put("status", "none");
  SortedReader in(p);
  SortedObject entry;
  entry.put("amount", amount);
  entry.put("approvedBy", nullptr);
  entry.put("change", std::move(change));
  entry.put("createdAt", format_iso_time(op.client_time));
  entry.put("deviceId", nullptr);
  entry.put("fiscal", fiscal.take());
  entry.copy(in, "id");
  entry.put("kind", "payment");
  entry.copy(in, "method");
  entry.put("reason", nullptr);
  entry.put("received", std::move(received));
  entry.put("refundOf", nullptr);
  entry.copy(in, "shiftId");
  // The staff name comes from the operation's display data, unlike the id, method and shift, which
  // come from the payment description.
  entry.copy(op.display, "staffName");
  return entry.take();
}

Json set_payments(Json view, Json list) {
  return set_payments(std::move(view), std::move(list), true);
}

Json set_payments(Json view, Json list, bool with_summary) {
  // A view that is not an object is returned unchanged and the list is dropped.
  if (!view.is_object()) return view;
  // The summary has to be computed before the list is moved into the view below. Without it, a
  // payment member already in the view stays as it was.
  if (with_summary) {
    const std::int64_t total = json::json_whole_number(json::find_key(view, "total"));
    view["payment"] = payment_status(total, list);
  }
  view["payments"] = std::move(list);
  view["tillPending"] = true;
  return view;
}

// Method and amount are each looked up separately: the refunded entry's member wins, then a
// non-null display value, then "cash" or 0. An entry that has an amount but no method thus gives
// its amount, while the method falls back to the display data.
Json refund_entry(const ReplayOpRef& op, const Json* refunded) {
  Json method = "cash";
  if (const Json* m = refunded != nullptr ? json::find_key(*refunded, "method") : nullptr) {
    method = *m;
  } else if (const Json* d = present(op.display, "method")) {
    method = *d;
  }
  Json amount = std::int64_t{0};
  if (const Json* a = refunded != nullptr ? json::find_key(*refunded, "amount") : nullptr) {
    // The amount is copied as stored, with no change of sign; the kind "refund" is what tells the
    // entry from a payment.
    amount = *a;
  } else if (const Json* d = present(op.display, "amount")) {
    amount = *d;
  }

  Json entry = Json::object();
  entry["id"] = json::json_or_null(op.payload, "id");
  entry["kind"] = "refund";
  entry["method"] = std::move(method);
  entry["amount"] = std::move(amount);
  entry["received"] = nullptr;
  entry["change"] = nullptr;
  entry["refundOf"] = json::json_or_null(op.payload, "paymentId");
  entry["reason"] = json::json_or_null(op.payload, "reason");
  entry["staffName"] = json::json_or_null(op.display, "staffName");
  entry["deviceId"] = nullptr;
  entry["approvedBy"] = json::json_or_null(op.display, "approverName");
  entry["shiftId"] = json::json_or_null(op.payload, "shiftId");
  entry["createdAt"] = format_iso_time(op.client_time);
  entry["fiscal"] = Json{{"status", "none"}, {"ref", nullptr}};
  return entry;
}

std::optional<Json> apply_payment_record(std::optional<Json> view, const ReplayOpRef& op) {
  return apply_payment_record(std::move(view), op, true);
}

std::optional<Json> apply_payment_refund(std::optional<Json> view, const ReplayOpRef& op) {
  return apply_payment_refund(std::move(view), op, true);
}

std::optional<Json> apply_payment_record(std::optional<Json> view, const ReplayOpRef& op,
                                         bool with_summary) {
  // A payment never creates a view: no view in gives no view out.
  if (!view) return std::nullopt;
  if (!op_targets_view(*view, op)) return view;
  if (already_recorded(payments_of(*view), op.payload)) return view;
  Json payments = take_payments(*view);
  payments.push_back(record_payment(op.payload, op));
  return set_payments(std::move(*view), std::move(payments), with_summary);
}

std::optional<Json> apply_payment_refund(std::optional<Json> view, const ReplayOpRef& op,
                                         bool with_summary) {
  if (!view) return std::nullopt;
  if (!op_targets_view(*view, op)) return view;
  const Json& current = payments_of(*view);
  if (already_recorded(current, op.payload)) return view;

  // Stays null when no entry has the operation's paymentId; the refund is still recorded, using
  // the display values or the defaults.
  const Json* refunded = nullptr;
  for (const Json& entry : current) {
    if (json::key_equal(entry, "id", op.payload, "paymentId")) {
      refunded = &entry;
      break;
    }
  }
  // The entry must be built before take_payments: refunded points into the view's list, which is
  // moved out next and may relocate its elements when the new entry is appended.
  Json entry = refund_entry(op, refunded);
  Json payments = take_payments(*view);
  payments.push_back(std::move(entry));
  return set_payments(std::move(*view), std::move(payments), with_summary);
}

}  // namespace till::reducer
