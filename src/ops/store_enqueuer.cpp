/*
 * Converts the print entries of an operation, hands everything to the store in a single call and
 * reduces the store's result to the stored operation and an optional view.
 */
#include "ops/store_enqueuer.h"

#include "store/enqueue.h"
#include "store/journal.h"

namespace till::ops {

Result<EnqueueOutcome> StoreEnqueuer::enqueue_op(const json::Json& envelope,
                                                 const std::vector<json::Json>& print_entries,
                                                 const std::optional<json::Json>& base) {
  std::vector<store::PrintEntry> entries;
  entries.reserve(print_entries.size());
  for (const json::Json& v : print_entries) {
    auto entry = store::print_entry_from_json(v);
    if (!entry) return fail(std::move(entry).error());
    entries.push_back(std::move(entry).value());
  }
  auto written = store::enqueue_op(*store_, envelope, entries, base);
  if (!written) return fail(std::move(written).error());
  EnqueueOutcome out;
  out.op = std::move(written->op);
  // The store reports the lack of a view as a JSON null; here it becomes an empty optional, so
  // callers test for presence and not for null.
  if (!written->view.is_null()) out.view = std::move(written->view);
  return out;
}

}  // namespace till::ops
