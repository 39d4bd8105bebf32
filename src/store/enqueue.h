// Outbox enqueue: stores one signed operation in state pending together with its order's rebuilt
// mirror row and the kitchen-print entries that came with it, in one transaction, under the
// store's write_lock. Body of outbox_enqueue and the write step of op_submit; blocking pool.
#pragma once

#include <optional>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "store/journal.h"
#include "store/outbox_row.h"
#include "store/till_store.h"

namespace till::store {

// op: the envelope (OpEnvelope as a JSON object); print: possibly empty; base: the window's view
// of the order, used only for an order the mirror does not hold yet.
Result<EnqueueResult> enqueue_op(TillStore& till, const json::Json& op,
                                 const std::vector<PrintEntry>& print,
                                 const std::optional<json::Json>& base);

}  // namespace till::store
