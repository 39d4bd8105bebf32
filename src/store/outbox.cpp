/*
 * Moves outbox rows between states and reads them for sending, counts and lists. Claiming turns
 * pending rows to sending, and a release or reset turns them back; rejected and blocked rows are
 * either retried, which makes them pending again, or dismissed. Purging deletes old rows in the
 * finished states. Functions that change rows take write_lock first and keep it until they return,
 * while the plain readers work on the database alone.
 */
#include "store/outbox.h"

#include <algorithm>

#include "localdb/runner.h"
#include "localdb/sql_row.h"
#include "store/mirror.h"
#include "store/mirror_repair.h"
#include "store/rebuild.h"
#include "store/texts.h"

namespace till::store {

using json::Json;

namespace {

// Takes the query's whole Result, so callers can wrap a query directly and its error passes
// through. Row order is kept.
Result<std::vector<Json>> rows_as_outbox(Result<std::vector<localdb::SqlRow>> rows) {
  if (!rows) return fail(std::move(rows).error());
  std::vector<Json> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(outbox_row_to_json(row));
  return out;
}

Status run_one(localdb::SharedDb& db, localdb::SqlStatement st) {
  auto done = localdb::run_statements(db, {std::move(st)});
  if (!done) return fail(std::move(done).error());
  return {};
}

}  // namespace

Result<std::vector<Json>> claim_outbox_ops(TillStore& till, std::int64_t limit) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  auto rows = rows_as_outbox(localdb::query_rows(
      till.db(), "SELECT * FROM outbox WHERE state = 'pending' ORDER BY seq LIMIT ?",
      {Json(limit)}));
  if (!rows) return rows;
  if (rows->empty()) return rows;
  std::vector<std::int64_t> seqs;
  for (const auto& r : *rows) {
    if (auto s = json::whole_number(r["seq"])) seqs.push_back(*s);
  }
  // The seqs travel as one JSON array that json_each unfolds, so the statement text is the same
  // for any number of rows.
  auto marked =
      run_one(till.db(), {"UPDATE outbox SET state = 'sending' WHERE seq IN (SELECT value "
                          "FROM json_each(?))",
                          {seq_list_param(seqs)}});
  if (!marked) return fail(std::move(marked).error());
  // These copies were read before the update, so their state is set by hand to match the table.
  for (auto& r : *rows) r["state"] = "sending";
  return rows;
}

Status release_outbox_ops(TillStore& till, const std::vector<std::int64_t>& seqs,
                          const std::optional<std::string>& error) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  if (seqs.empty()) return {};
  // The state condition leaves alone a listed row that is no longer sending. Without an error, a
  // JSON null is bound, which replaces any earlier message.
  return run_one(till.db(), {"UPDATE outbox SET state = 'pending', attempts = attempts + 1, "
                             "last_error = ? WHERE state = 'sending' AND seq IN (SELECT value FROM "
                             "json_each(?))",
                             {error ? Json(*error) : Json(), seq_list_param(seqs)}});
}

// Unlike a release, this leaves attempts as it was. Listed rows in any other state are not
// touched.
Status retry_outbox_ops(TillStore& till, const std::vector<std::int64_t>& seqs) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  return run_one(till.db(),
                 {"UPDATE outbox SET state = 'pending', last_error = NULL WHERE state "
                  "IN ('rejected', 'blocked') AND seq IN (SELECT value FROM json_each(?))",
                  {seq_list_param(seqs)}});
}

Status dismiss_outbox_op(TillStore& till, std::int64_t seq) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  auto rows = localdb::query_rows(
      till.db(), "SELECT order_id FROM outbox WHERE seq = ? AND state IN ('rejected', 'blocked')",
      {Json(seq)});
  if (!rows) return fail(std::move(rows).error());
  // An unknown seq, or a row in another state, counts as success and changes nothing.
  if (rows->empty()) return {};
  if (auto st =
          run_one(till.db(), {"UPDATE outbox SET state = 'dismissed', done_at = ? WHERE seq = ?",
                              {Json(till.now_ms()), Json(seq)}});
      !st)
    return st;
  // A row without an order id has no order to rebuild. Otherwise the rebuild runs after the state
  // change, so it sees the row as dismissed, and with write_lock still held.
  auto order_id = localdb::row_text(rows->front(), "order_id");
  if (!order_id) return {};
  return rebuild_orders_now(till, {*order_id}, {});
}

Status purge_outbox(TillStore& till) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  // With now at 3,000,000,000 ms the cutoff is 408,000,000, and only times strictly below it are
  // purged.
  Json cutoff(till.now_ms() - kOutboxKeepMs);
  // The issues must go first, because their subquery finds them through the outbox rows that the
  // second statement deletes. A row whose done_at is NULL never satisfies the comparison and
  // stays, as do rejected and blocked rows of any age.
  auto done = localdb::run_statements(
      till.db(),
      {{"DELETE FROM sync_issues WHERE op_id IN (SELECT op_id FROM outbox WHERE state IN ('done', "
        "'issues', 'dismissed') AND done_at < ?)",
        {cutoff}},
       {"DELETE FROM outbox WHERE state IN ('done', 'issues', 'dismissed') AND done_at < ?",
        {cutoff}},
       {"DELETE FROM print_journal WHERE printed_at < ?", {cutoff}}});
  if (!done) return fail(std::move(done).error());
  return {};
}

Result<OutboxCounts> count_outbox(localdb::SharedDb& db) {
  // Each figure is read through the (state, seq) index, so the count stays cheap however many
  // finished rows the outbox keeps.
  auto rows = localdb::query_rows(
      db,
      "SELECT (SELECT COUNT(*) FROM outbox WHERE state IN ('pending', 'sending')) AS pending, "
      "(SELECT MIN(created_at) FROM outbox WHERE state IN ('pending', 'sending')) AS oldest, "
      "(SELECT COUNT(*) FROM outbox WHERE state IN ('rejected', 'blocked')) AS errors, "
      "(SELECT COUNT(*) FROM outbox WHERE state = 'issues') AS issues");
  if (!rows) return fail(std::move(rows).error());
  OutboxCounts c;
  if (rows->empty()) return c;
  const auto& row = rows->front();
  // A missing or negative figure becomes 0, so the cast to unsigned cannot wrap.
  auto positive = [&](const char* name) -> std::uint64_t {
    auto v = localdb::row_i64(row, name);
    return v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
  };
  c.pending = positive("pending");
  c.errors = positive("errors");
  c.issues = positive("issues");
  // MIN over no rows is NULL, so the oldest time stays optional and gets no zero default.
  c.oldest_pending_at = localdb::row_i64(row, "oldest");
  return c;
}

namespace {

// The connection lock is given up on return, so another write can come between reading the mark
// and the query that follows it.
Result<localdb::ChangeMark> read_change_mark(localdb::SharedDb& db) {
  auto lock = db.lock();
  if (!lock) return fail(std::move(lock).error());
  return lock->conn().change_mark();
}

}  // namespace

Result<OutboxCounts> count_outbox_if_changed(localdb::SharedDb& db,
                                             std::optional<CountedOutbox>& last) {
  // The mark is read before the counts: a write between the two leaves a newer mark behind, so
  // the next call counts again rather than trusting these counts.
  auto mark = read_change_mark(db);
  if (!mark) return fail(std::move(mark).error());
  if (last && last->mark == *mark) return last->counts;
  auto counts = count_outbox(db);
  // On failure `last` keeps its old mark, which differs from the current one, so a repeated call
  // does not mistake the old counts for new ones.
  if (!counts) return counts;
  last = CountedOutbox{*mark, *counts};
  return counts;
}

Result<std::uint64_t> count_pending_if_changed(localdb::SharedDb& db,
                                               std::optional<CountedPending>& last) {
  // Read before the count for the same reason as in count_outbox_if_changed. The two functions
  // keep separate caches, so calling one does not refresh the other.
  auto mark = read_change_mark(db);
  if (!mark) return fail(std::move(mark).error());
  if (last && last->mark == *mark) return last->pending;
  auto rows = localdb::query_rows(
      db, "SELECT COUNT(*) AS pending FROM outbox WHERE state IN ('pending', 'sending')");
  if (!rows) return fail(std::move(rows).error());
  std::int64_t n = rows->empty() ? 0 : localdb::row_i64(rows->front(), "pending").value_or(0);
  std::uint64_t pending = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  last = CountedPending{*mark, pending};
  return pending;
}

Result<std::vector<Json>> list_outbox_tab(localdb::SharedDb& db, const std::string& tab,
                                          std::int64_t limit) {
  // Only these fixed literals are joined into the SQL; the tab text itself never is. Open rows are
  // listed oldest first and finished ones newest first. A row in state issues appears under both
  // "sent" and "issues".
  const char* states = nullptr;
  const char* order = "ASC";
  if (tab == "unsent") {
    states = "'pending', 'sending'";
  } else if (tab == "errors") {
    states = "'rejected', 'blocked'";
  } else if (tab == "sent") {
    states = "'done', 'issues', 'dismissed'";
    order = "DESC";
  } else if (tab == "issues") {
    states = "'issues'";
    order = "DESC";
  } else {
    return fail(kUnknownTab);
  }
  // SQLite reads a negative LIMIT as no limit, so the clamp matters: 0 and -5 both become 1.
  limit = std::clamp<std::int64_t>(limit, 1, 1'000'000);
  std::string sql = std::string("SELECT * FROM outbox WHERE state IN (") + states +
                    ") ORDER BY seq " + order + " LIMIT ?";
  return rows_as_outbox(localdb::query_rows(db, sql, {Json(limit)}));
}

Result<std::vector<SyncIssue>> load_sync_issues(localdb::SharedDb& db,
                                                const std::vector<std::string>& op_ids) {
  std::vector<SyncIssue> out;
  // No ids means no discrepancies, answered without a query.
  if (op_ids.empty()) return out;
  Json ids = Json::array();
  for (const auto& id : op_ids) ids.push_back(id);
  auto rows = localdb::query_rows(
      db,
      "SELECT op_id, code, message, details, created_at FROM sync_issues WHERE op_id IN (SELECT "
      "value FROM json_each(?)) ORDER BY rowid",
      {Json(json::write_canonical(ids))});
  if (!rows) return fail(std::move(rows).error());
  for (const auto& row : *rows) {
    // Missing texts become "" and missing details a JSON null, so one incomplete row does not fail
    // the list; only created_at can stay empty.
    SyncIssue i;
    i.op_id = localdb::row_text(row, "op_id").value_or("");
    i.code = localdb::row_text(row, "code").value_or("");
    i.message = localdb::row_text(row, "message").value_or("");
    i.details = localdb::row_json(row, "details").value_or(Json());
    i.created_at = localdb::row_i64(row, "created_at");
    out.push_back(std::move(i));
  }
  return out;
}

// Leaves attempts and last_error alone, unlike a release. It cannot tell a leftover row from one
// being sent right now, so it belongs before claiming starts: run later, it would make rows in
// flight claimable again.
Status reset_sending_ops(TillStore& till) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  return run_one(till.db(), {"UPDATE outbox SET state = 'pending' WHERE state = 'sending'", {}});
}

Result<std::vector<Json>> list_shift_outbox(localdb::SharedDb& db, const std::string& shift_id) {
  return rows_as_outbox(localdb::query_rows(
      db, "SELECT * FROM outbox WHERE shift_id = ? AND state <> 'dismissed' ORDER BY seq",
      {Json(shift_id)}));
}

Result<std::string> load_unsent_orders(localdb::SharedDb& db, const std::string& location_id) {
  auto rows = localdb::query_rows(
      db,
      "SELECT view FROM orders_mirror WHERE location_id = ? AND pending_ops > 0 ORDER BY number",
      {Json(location_id)});
  if (!rows) return fail(std::move(rows).error());
  std::string joined = join_view_texts(*rows);
  // The views are joined as stored text, so the result is checked before it is handed on; if the
  // check refuses it, the call fails as a whole.
  if (auto st = check_stored_json(joined); !st) return fail(std::move(st).error());
  return joined;
}

}  // namespace till::store
