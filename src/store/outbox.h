// The outbox queue's procedures other than enqueue and apply: claiming rows for sending,
// releasing them after a failed send, resetting rows left sending, retrying and dismissing
// refused rows, purging old finished rows, counts, queue tabs, a shift's rows, the views of orders
// with unsent operations and the server's discrepancies. Read-then-write procedures hold the
// store's write_lock for their whole run. Run on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "localdb/shared_db.h"
#include "store/outbox_row.h"
#include "store/till_store.h"

namespace till::store {

inline constexpr std::int64_t kOutboxKeepMs = 2'592'000'000;  // 30 days

// Body of outbox_claim: up to limit pending rows, marked sending, in seq order.
Result<std::vector<json::Json>> claim_outbox_ops(TillStore& till, std::int64_t limit);

// Body of outbox_release: sending rows back to pending, attempts + 1, last_error = error.
Status release_outbox_ops(TillStore& till, const std::vector<std::int64_t>& seqs,
                          const std::optional<std::string>& error);

// Body of outbox_retry: rejected and blocked rows back to pending, error cleared.
Status retry_outbox_ops(TillStore& till, const std::vector<std::int64_t>& seqs);

// Body of outbox_dismiss: a rejected or blocked row becomes dismissed and its order is rebuilt.
Status dismiss_outbox_op(TillStore& till, std::int64_t seq);

// Body of outbox_purge: finished rows and journal entries older than 30 days go.
Status purge_outbox(TillStore& till);

// Body of outbox_counts.
Result<OutboxCounts> count_outbox(localdb::SharedDb& db);

// The counts as count_outbox reads them, read again only when a row of the database changed
// since `last` was counted (the connection's change mark tells); `last` is then updated. A push
// pass that counts right after the pass before it reads nothing.
struct CountedOutbox {
  localdb::ChangeMark mark;
  OutboxCounts counts;
};
Result<OutboxCounts> count_outbox_if_changed(localdb::SharedDb& db,
                                             std::optional<CountedOutbox>& last);

// The number of rows waiting or being sent (count_outbox's pending), read through the (state, seq)
// index alone, without the oldest time, which needs every such row itself. Read again only when
// a row changed since `last` was counted, as count_outbox_if_changed.
struct CountedPending {
  localdb::ChangeMark mark;
  std::uint64_t pending = 0;
};
Result<std::uint64_t> count_pending_if_changed(localdb::SharedDb& db,
                                               std::optional<CountedPending>& last);

// Body of outbox_list: tab "unsent", "errors", "sent" or "issues"; limit clamped to 1..1 000 000.
Result<std::vector<json::Json>> list_outbox_tab(localdb::SharedDb& db, const std::string& tab,
                                                std::int64_t limit);

// Body of outbox_issues: the discrepancies of the given operations in insertion order.
Result<std::vector<SyncIssue>> load_sync_issues(localdb::SharedDb& db,
                                                const std::vector<std::string>& op_ids);

// Body of outbox_reset_sending and of the native push's start: every sending row to pending.
Status reset_sending_ops(TillStore& till);

// Body of outbox_of_shift: the shift's rows that are not dismissed, in seq order.
Result<std::vector<json::Json>> list_shift_outbox(localdb::SharedDb& db,
                                                  const std::string& shift_id);

// Body of outbox_unsent_orders: the JSON array text of the location's views that carry unsent
// operations, by number, handed on as stored.
Result<std::string> load_unsent_orders(localdb::SharedDb& db, const std::string& location_id);

}  // namespace till::store
