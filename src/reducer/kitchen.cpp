/*
 * Supplies the notice texts and the kitchen record stored for a sent round; the pending form
 * ignores the time and the printer name passed in.
 */
#include "reducer/kitchen.h"

#include "reducer/sorted_object.h"
#include "settings/message_language.h"

namespace till::reducer {

using json::Json;

KitchenTexts make_kitchen_not_printed_notice(bool kazakh) {
  // The till:: qualifier is needed: unqualified, the name would find this very function instead of
  // the one in the outer namespace.
  auto [printed_here, not_printed] = till::make_kitchen_not_printed_notice(kazakh);
  return {std::move(printed_here), std::move(not_printed)};
}

Json kitchen_print_record(bool printed, const std::string& updated_at,
                          const std::string& printed_by) {
  // Members in key order (see SortedObject).
  SortedObject record;
  record.put("message", nullptr);
  record.put("printedBy", printed ? Json(printed_by) : Json(nullptr));
  record.put("reason", nullptr);
  record.put("status", printed ? "printed" : "pending");
  record.put("updatedAt", printed ? Json(updated_at) : Json(nullptr));
  return record.take();
}

}  // namespace till::reducer
