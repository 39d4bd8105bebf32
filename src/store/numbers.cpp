/*
 * Hands out order numbers per business day from two tables: a counter that steps by one, and a
 * pool of reserved numbers taken smallest first. The functions that change a table hold
 * numbers_lock from first read to last write, because the query and the statement are separate
 * database calls. Counting the pool is a single query and does without that lock. An empty
 * optional means the call worked but there is no number to give; failures come back as errors.
 */
#include "store/numbers.h"

#include "localdb/runner.h"
#include "localdb/sql_row.h"

namespace till::store {

using json::Json;

Result<std::optional<std::int64_t>> next_local_counter(TillStore& till, const std::string& day,
                                                       std::int64_t max) {
  auto lock = till.numbers_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  auto rows = localdb::query_rows(till.db(), "SELECT last_n FROM local_counters WHERE business_day = ?",
                                  {Json(day)});
  if (!rows) return fail(std::move(rows).error());
  std::int64_t next = 1;
  if (!rows->empty()) {
    if (auto last = localdb::row_i64(rows->front(), "last_n")) {
      // Tested before the + 1, since signed overflow is undefined behaviour.
      if (*last == INT64_MAX) return std::optional<std::int64_t>();
      next = *last + 1;
    }
  }
  // Nothing is written on refusal, so the counter keeps its place: with last_n 2 and max 2, next
  // is 3 and the answer is empty, yet a later call with max 3 still gets 3.
  if (max < next) return std::optional<std::int64_t>();
  auto done = localdb::run_statements(
      till.db(), {{"INSERT INTO local_counters (business_day, last_n) VALUES (?, ?) ON CONFLICT "
                   "(business_day) DO UPDATE SET last_n = excluded.last_n",
                   {Json(day), Json(next)}}});
  if (!done) return fail(std::move(done).error());
  return std::optional<std::int64_t>(next);
}

Status store_number_block(TillStore& till, const std::string& day,
                          const std::vector<std::int64_t>& numbers, const std::string& block_id) {
  auto lock = till.numbers_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  const Json created_at(till.now_ms());
  std::vector<localdb::SqlStatement> batch;
  batch.reserve(numbers.size() + 1);
  for (std::int64_t n : numbers) {
    batch.push_back({"INSERT OR IGNORE INTO number_blocks (business_day, number, block_id, "
                     "created_at) VALUES (?, ?, ?, ?)",
                     {Json(day), Json(n), Json(block_id), created_at}});
  }
  // The days are compared as text, so they must sort as dates do, as 2024-05-01 does. The delete
  // is in the batch even when numbers is empty.
  batch.push_back({"DELETE FROM number_blocks WHERE business_day < ?", {Json(day)}});
  auto done = localdb::run_statements(till.db(), batch);
  if (!done) return fail(std::move(done).error());
  return {};
}

Result<std::int64_t> count_number_block(localdb::SharedDb& db, const std::string& day) {
  auto rows = localdb::query_rows(db, "SELECT COUNT(*) AS n FROM number_blocks WHERE business_day = ?",
                                  {Json(day)});
  if (!rows) return fail(std::move(rows).error());
  if (rows->empty()) return std::int64_t{0};
  return localdb::row_i64(rows->front(), "n").value_or(0);
}

Result<std::optional<std::int64_t>> take_block_number(TillStore& till, const std::string& day) {
  auto lock = till.numbers_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  auto rows = localdb::query_rows(
      till.db(), "SELECT number FROM number_blocks WHERE business_day = ? ORDER BY number LIMIT 1",
      {Json(day)});
  if (!rows) return fail(std::move(rows).error());
  if (rows->empty()) return std::optional<std::int64_t>();
  // A stored number that is not whole answers nothing, and its row stays in the table.
  const Json* n = json::find_key(rows->front(), "number");
  auto number = n ? json::whole_number(*n) : std::nullopt;
  if (!number) return std::optional<std::int64_t>();
  // The number is answered only after its row is deleted; if the delete fails, the caller gets the
  // error and no number.
  auto done = localdb::run_statements(
      till.db(), {{"DELETE FROM number_blocks WHERE business_day = ? AND number = ?",
                   {Json(day), Json(*number)}}});
  if (!done) return fail(std::move(done).error());
  return number;
}

}  // namespace till::store
