// Blocking work: units handed to the blocking pool (database, settings, credential store,
// spooler), either awaited through a continuation or run without awaiting. A unit runs exactly
// once; its outcome is its result, or "did not complete" (it threw, or the pool dropped it before
// it ran) with the runtime's description. The continuation is called exactly once, on the thread
// where the unit ended (a blocking-pool thread) or where it was dropped, so the awaiting task never
// holds a worker of the task pool while the unit runs.
//
// Also the checks before any work that the task+pool commands share, and the command-level helper
// that answers a call from a unit's outcome. Any thread may call these functions.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/command_table.h"
#include "app/texts.h"
#include "core/result.h"
#include "core/thread_pool.h"

namespace till::app {

// The outcome of a unit as its caller sees it: the unit's result, or the runtime's description of
// why it did not complete.
template <class R>
using UnitOutcome = Result<R, std::string>;

namespace detail {

template <class R, class Then>
class UnitOnce {
 public:
  explicit UnitOnce(Then then) : then_(std::move(then)) {}
  void finish(UnitOutcome<R> outcome) {
    if (done_) return;
    done_ = true;
    try {
      then_(std::move(outcome));
    } catch (...) {
      // The continuation answers through a Reply, which answers on its own when dropped.
    }
  }

 private:
  Then then_;
  bool done_ = false;
};

// Calls finish with "dropped" when the unit is destroyed without having run.
template <class R, class Then>
struct DropGuard {
  std::shared_ptr<UnitOnce<R, Then>> once;
  explicit DropGuard(std::shared_ptr<UnitOnce<R, Then>> o) : once(std::move(o)) {}
  DropGuard(DropGuard&&) noexcept = default;
  DropGuard(const DropGuard&) = delete;
  ~DropGuard() {
    if (once) once->finish(fail(std::string(texts::kUnitDropped)));
  }
};

}  // namespace detail

// Hands `unit` to `pool` and calls `then(UnitOutcome<R>)` once it has ended. R is what unit
// returns (bool for a void unit).
template <class F, class Then>
void await_unit(ThreadPool& pool, F unit, Then then) {
  using Raw = std::invoke_result_t<F&>;
  using R = std::conditional_t<std::is_void_v<Raw>, bool, Raw>;
  using Once = detail::UnitOnce<R, Then>;
  auto once = std::make_shared<Once>(std::move(then));
  // Held through a shared pointer so that units owning move-only values fit std::function.
  auto task = [unit = std::make_shared<F>(std::move(unit)),
               guard = std::make_shared<detail::DropGuard<R, Then>>(once)]() mutable {
    std::shared_ptr<Once> o = std::move(guard->once);  // disarms the guard: the unit runs now
    std::optional<UnitOutcome<R>> outcome;
    try {
      if constexpr (std::is_void_v<Raw>) {
        (*unit)();
        outcome.emplace(true);
      } else {
        outcome.emplace((*unit)());
      }
    } catch (const std::exception& e) {
      outcome.emplace(fail(fmt::format(texts::kUnitFailed, e.what())));
    } catch (...) {
      outcome.emplace(fail(std::string(texts::kUnitFailedUnknown)));
    }
    o->finish(std::move(*outcome));
  };
  pool.post(std::move(task));
}

// Hands `unit` to `pool` without awaiting it: it still runs to its end; its result and anything it
// throws are discarded. False when the pool no longer takes units.
template <class F>
bool run_detached(ThreadPool& pool, F unit) {
  return pool.post([unit = std::make_shared<F>(std::move(unit))]() mutable {
    try {
      (*unit)();
    } catch (...) {
    }
  });
}

// The text a task+pool command answers when its unit did not complete: a fixed text, or a prefix
// followed by the runtime's description ("Печать прервана: ", "Состояние принтера не получено: ").
struct NotCompleted {
  std::string text;
  bool add_description = false;

  static NotCompleted fixed(std::string text) { return {std::move(text), false}; }
  static NotCompleted prefix(std::string text) { return {std::move(text), true}; }
  std::string describe(const std::string& description) const {
    return add_description ? text + description : text;
  }
};

// Runs a task+pool command's unit on the blocking pool and answers the call from its outcome. The
// unit returns the command's Answer (answer_value, answer_null, answer_failure, ...); a unit that
// did not complete answers `not_completed`.
template <class F>
void answer_from_unit(const Invocation& inv, NotCompleted not_completed, F unit) {
  await_unit(inv.app.blocking(), std::move(unit),
             [reply = inv.reply, nc = std::move(not_completed)](UnitOutcome<Answer> outcome) {
               if (outcome) {
                 reply.answer(std::move(outcome).value());
               } else {
                 reply.fail(nc.describe(outcome.error()));
               }
             });
}

// Commands of the local store (state "till"): when the store did not open the command fails at
// once with "Местная база не открылась", without a unit; otherwise `unit(store)` runs on the
// blocking pool with a clone of the store handle, and a unit that did not complete answers
// "Запрос к местной базе прерван". `store` is whatever shared handle the Till holds (nullptr when
// the database did not open).
template <class Store, class F>
void local_store_command(const Invocation& inv, std::shared_ptr<Store> store, F unit) {
  if (!store) {
    inv.reply.fail(texts::kLocalDbNotOpen);
    return;
  }
  answer_from_unit(
      inv, NotCompleted::fixed(texts::kLocalDbInterrupted),
      [store = std::move(store), unit = std::move(unit)]() mutable { return unit(*store); });
}

// Offline-pass commands (state "db"): when opening the database failed, the command fails with a
// copy of the failure text DbState keeps; otherwise `unit(db)` runs on the blocking pool and a
// unit that did not complete answers the command's own text.
template <class Db, class F>
void db_state_command(const Invocation& inv, const Result<std::shared_ptr<Db>>& db,
                      std::string not_completed, F unit) {
  if (!db) {
    inv.reply.fail(db.error());
    return;
  }
  answer_from_unit(inv, NotCompleted::fixed(std::move(not_completed)),
                   [db = db.value(), unit = std::move(unit)]() mutable { return unit(*db); });
}

}  // namespace till::app
