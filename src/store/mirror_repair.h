// Rebuilding mirror rows after an outbox change has committed (apply, dismiss), with the repair
// of rows whose earlier rebuild failed: such a row would keep a stale pending_ops and so ignore
// every server view. Failed orders are remembered and rebuilt with the next batch; at start-up
// (or at the first rebuild of the run) rows whose pending_ops differs from the count of their
// unsettled operations are found and rebuilt. Callers hold the store's write_lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "store/till_store.h"

namespace till::store {

// Rebuilds the listed orders (with the server snapshot kept for each, when there is one) and the
// orders still marked stale, in one transaction; when that transaction fails each order gets a
// transaction of its own, so that one order that cannot be written holds back no other. Orders
// that fail stay marked. Answers the first failure among the listed orders.
Status rebuild_orders_now(TillStore& till, const std::vector<std::string>& order_ids,
                          const std::map<std::string, json::Json>& snapshots);

// The start-up repair: takes write_lock, finds the rows whose pending_ops is out of step with the
// outbox and rebuilds them from their stored snapshot.
Status rebuild_stale_mirror_rows(TillStore& till);

}  // namespace till::store
