// Payments and refunds of an order view: the PaymentEntry builder, the store of a changed payments
// list with its new summary, and the payment.record and payment.refund steps. Pure; any thread.
#pragma once

#include <optional>

#include "json/json.h"
#include "reducer/replay_op.h"

namespace till::reducer {

// A PaymentEntry of kind "payment" from one payment description (a payment.record payload or one
// element of an order.create payload's `payments`) and the operation's display and client time.
json::Json record_payment(const json::Json& description, const ReplayOpRef& op);

// A PaymentEntry of kind "refund" for a payment.refund operation; `refunded` is the entry it
// refunds (nullptr when the order has none with its `paymentId`), which gives method and amount.
json::Json refund_entry(const ReplayOpRef& op, const json::Json* refunded);

// The view with `payments` = list, its `payment` summary against the stored `total`, and
// `tillPending` true. A value that is not an object comes back unchanged.
json::Json set_payments(json::Json view, json::Json list);
// The same; without the summary, `payment` is left as it is, for a replay whose recomputation of
// the totals (which writes `payment` from the same list) is due anyway.
json::Json set_payments(json::Json view, json::Json list, bool with_summary);

// The payment.record and payment.refund steps (the order guard included).
std::optional<json::Json> apply_payment_record(std::optional<json::Json> view,
                                               const ReplayOpRef& op);
std::optional<json::Json> apply_payment_refund(std::optional<json::Json> view,
                                               const ReplayOpRef& op);
// The two steps with the summary left out (with_summary false), as set_payments leaves it.
std::optional<json::Json> apply_payment_record(std::optional<json::Json> view,
                                               const ReplayOpRef& op, bool with_summary);
std::optional<json::Json> apply_payment_refund(std::optional<json::Json> view,
                                               const ReplayOpRef& op, bool with_summary);

}  // namespace till::reducer
