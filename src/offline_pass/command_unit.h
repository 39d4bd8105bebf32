// How the commands of the offline passes and the attendance key run their work: one unit on the
// blocking pool whose outcome is the answer (JSON) or a failure text; a unit that ends without an
// outcome (it threw, or the pool dropped it) answers the command's own fixed text. The database
// commands first check that the local database opened, and otherwise fail with a copy of the
// text kept for it, without starting a unit. These helpers wait for the unit on the calling
// thread; the command table may use its own awaiting helpers with the same units and texts.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/result.h"
#include "core/thread_pool.h"
#include "json/json.h"

namespace till::pass_commands {

using Answer = Result<json::OrderedJson>;

template <class F>
Answer run_unit(ThreadPool& pool, const std::string& not_completed, F unit) {
  auto outcome = pool.run(std::move(unit));
  if (!outcome) return fail(not_completed);
  return std::move(*outcome);
}

// `db` is the outcome of opening the local database: the shared connection or why it failed.
template <class Db, class F>
Answer run_db_unit(const Result<std::shared_ptr<Db>>& db, ThreadPool& pool,
                   const std::string& not_completed, F unit) {
  if (!db) return fail(db.error());
  return run_unit(pool, not_completed,
                  [conn = db.value(), unit = std::move(unit)]() mutable { return unit(*conn); });
}

}  // namespace till::pass_commands
