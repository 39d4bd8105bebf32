// Totals and payment summary of an order view: the subtotal of the lines not voided, the service
// charge, the total, and the summary of the payments list. Pure functions over JSON; any thread.
#pragma once

#include <cstdint>

#include "json/json.h"

namespace till::reducer {

// The payment summary {status, paid, due, method} of `payments` (any JSON value; only an array's
// entries count) against `total`.
json::Json payment_status(std::int64_t total, const json::Json& payments);

// The view with `subtotal`, `serviceCharge`, `total`, `payment` and `tillPending` worked out again
// from its lines, its service-charge percent and its payments. A value that is not an object comes
// back unchanged.
json::Json recompute_totals(json::Json view);

// The service charge on `subtotal` at the percent B/100, B being the percent times 100 rounded to
// a whole number: floor((B * subtotal * 2 + 10000) / 20000), wrapping in 64 bits.
std::int64_t service_charge_amount(std::int64_t percent_times_100, std::int64_t subtotal);

}  // namespace till::reducer
