// Order lines and modifier entries as the order reducer writes them into a view: every member is
// a copy of the operation's value (null when absent), nothing is converted. Pure; any thread.
#pragma once

#include <cstdint>

#include "json/json.h"

namespace till::reducer {

// One five-key ModifierEntry per element of `modifiers`; an empty array when it is not an array.
json::Json modifier_entry(const json::Json& modifiers);

// One eight-key OrderLine per element of an order.create order's `items`; an empty array when it
// is not an array.
json::Json order_line_entry(const json::Json& items);

// The eleven-key OrderLine of one round.send line, carrying the round's id and number.
json::Json round_line_entry(const json::Json& line, const json::Json& round_id,
                            std::int64_t round_no);

}  // namespace till::reducer
