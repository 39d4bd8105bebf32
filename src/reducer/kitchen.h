// Kitchen print records of the order reducer: the localised pair of texts one mirror rebuild hands
// to every step, and the record a sent round writes. Pure functions; any thread.
#pragma once

#include <string>

#include "json/json.h"

namespace till::reducer {

struct KitchenTexts {
  std::string printed_here;  // the till's name for itself, written as `printedBy`
  std::string not_printed;   // the notice that a kitchen ticket was not printed at the till
};

// The pair in Kazakh when `kazakh` is set, else in Russian.
KitchenTexts make_kitchen_not_printed_notice(bool kazakh);

// The `KitchenState` of a sent round: "printed" by `printed_by` at `updated_at`, or the "pending"
// form (every other member null) when nothing was printed.
json::Json kitchen_print_record(bool printed, const std::string& updated_at,
                                const std::string& printed_by);

}  // namespace till::reducer
