/*
 * Brings mirror rows back in step with the outbox and remembers, in the store's stale set, the
 * orders for which that failed. A rebuild joins the requested orders with the marked ones,
 * prepares statements for each, tries them all in one batch and falls back to one batch per order.
 * Success removes the mark and failure sets it, so the set carries work over to the next call.
 */
#include "store/mirror_repair.h"

#include <algorithm>
#include <optional>

#include "applog/applog.h"
#include "localdb/runner.h"
#include "localdb/sql_row.h"
#include "store/rebuild.h"

namespace till::store {

using json::Json;

namespace {

// Marks the rows whose pending_ops differs from the number of their unsettled operations.
Status scan_stale_rows(TillStore& till) {
  auto rows = localdb::query_rows(
      till.db(),
      "SELECT m.id AS id FROM orders_mirror m WHERE m.pending_ops <> (SELECT COUNT(*) FROM outbox "
      "o WHERE o.order_id = m.id AND o.state IN ('pending', 'sending', 'rejected', 'blocked'))");
  if (!rows) return fail(std::move(rows).error());
  for (const auto& row : *rows) {
    if (auto id = localdb::row_text(row, "id")) till.stale_mirror_orders().insert(*id);
  }
  // Reached only when the query succeeded, so a failed scan is tried again by the next rebuild.
  till.mark_stale_scan_done();
  return {};
}

}  // namespace

Status rebuild_orders_now(TillStore& till, const std::vector<std::string>& order_ids,
                          const std::map<std::string, Json>& snapshots) {
  if (!till.stale_scan_done()) {
    if (auto st = scan_stale_rows(till); !st)
      log_warn("local database", "mirror rows not checked: " + st.error());
  }
  std::vector<std::string> ids;
  // Requested orders come first and without repeats, so an index below requested identifies one of
  // them.
  for (const auto& id : order_ids)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  const std::size_t requested = ids.size();
  // The marked ids are copied into the list because the set itself is changed further down.
  for (const auto& id : till.stale_mirror_orders())
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);

  std::optional<std::string> first_failure;
  auto note_failure = [&](std::size_t index, const std::string& error) {
    till.stale_mirror_orders().insert(ids[index]);
    // Only requested orders decide the answer; a failure among the carried-over ones is logged and
    // stays marked.
    if (index < requested) {
      if (!first_failure) first_failure = error;
    } else {
      log_warn("local database", "mirror row not rebuilt: " + error);
    }
  };

  std::vector<std::vector<localdb::SqlStatement>> per_order(ids.size());
  std::vector<bool> built(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto snap = snapshots.find(ids[i]);
    std::optional<Json> server;
    if (snap != snapshots.end()) server = snap->second;
    auto statements = rebuild_order_mirror(till, ids[i], {}, server, std::nullopt);
    if (!statements) {
      note_failure(i, statements.error());
      continue;
    }
    per_order[i] = std::move(statements).value();
    built[i] = true;
  }

  std::vector<localdb::SqlStatement> all;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (built[i]) all.insert(all.end(), per_order[i].begin(), per_order[i].end());
  // With nothing to run, the batch counts as done and the database is not called.
  auto together = all.empty() ? Result<std::vector<localdb::StatementOutcome>>(
                                    std::vector<localdb::StatementOutcome>{})
                              : localdb::run_statements(till.db(), all);
  if (together) {
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (built[i]) till.stale_mirror_orders().erase(ids[i]);
  } else {
    // The joint batch failed, so each prepared order is run by itself. Orders that could not be
    // prepared were noted above and are passed over.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!built[i]) continue;
      auto alone = localdb::run_statements(till.db(), per_order[i]);
      if (alone) {
        till.stale_mirror_orders().erase(ids[i]);
      } else {
        note_failure(i, alone.error());
      }
    }
  }
  if (first_failure) return fail(std::move(*first_failure));
  return {};
}

Status rebuild_stale_mirror_rows(TillStore& till) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  // The scan runs here even if one was done before, and it sets the flag that keeps
  // rebuild_orders_now from scanning again. The lock is held until the return.
  if (auto st = scan_stale_rows(till); !st) return st;
  return rebuild_orders_now(till, {}, {});
}

}  // namespace till::store
