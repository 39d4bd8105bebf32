// op_submit: the body of the command by which the window hands one operation to the native side.
// It builds and signs the envelope, stores it through the outbox enqueue on the blocking pool (the
// outbox row, the rebuilt order view and the print-journal entries in one transaction), wakes the
// sync and answers the stored row, the new view and the time spent. Runs on a task-pool thread;
// it blocks that thread while the blocking pool runs the write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/thread_pool.h"
#include "json/json.h"
#include "ops/envelope.h"

namespace till::ops {

// What the outbox enqueue answers: the stored row as an `OutboxRow` and the order's view after the
// write (none without an order or a mirror row). Both are written compactly, members in byte
// order, as the outbox enqueue command writes them.
struct EnqueueOutcome {
  json::Json op;
  std::optional<json::Json> view;
};

// The local store's outbox enqueue (implemented over till.sqlite by the store).
class OpEnqueuer {
 public:
  virtual ~OpEnqueuer() = default;
  // Inserts the envelope as a pending outbox row, rebuilds the mirror row of its order with the
  // envelope replayed last (base: the window's view of the order) and writes one print-journal
  // row per entry, in one transaction; on failure nothing is stored. Called on a blocking-pool
  // thread.
  virtual Result<EnqueueOutcome> enqueue_op(const json::Json& envelope,
                                            const std::vector<json::Json>& print_entries,
                                            const std::optional<json::Json>& base) = 0;
};

// The native sync's wake-up.
class SyncKicker {
 public:
  virtual ~SyncKicker() = default;
  // After a local write: recounts the outbox for the window and, with reset set, zeroes the count
  // of failed pushes and wakes the push loop. Never sends anything itself; does nothing when the
  // native sync is not running. Never fails, never waits.
  virtual void kick_sync(bool reset_failures) = 0;
};

struct SubmitContext {
  const PassSigner& passes;
  OpEnqueuer* store = nullptr;  // nullptr: till.sqlite did not open
  ThreadPool& blocking;
  SyncKicker* sync = nullptr;  // nullptr: the window runs the sync
  const Clock& clock = system_clock();
};

struct SubmitResult {
  json::Json op;
  std::optional<json::Json> view;
  std::int64_t native_ms = 0;
};

// Failures, in order: the envelope builder's texts, "Местная база не открылась", "Запрос к местной
// базе прерван" when the blocking unit does not complete, and the enqueue's own texts. The sync is
// woken only after a successful write. Waits on the calling thread while the blocking pool writes.
Result<SubmitResult> op_submit(const SubmitContext& ctx, const Submit& submit,
                               const std::vector<json::Json>& print_entries,
                               const std::optional<json::Json>& base);

// The same steps for a caller that awaits the write through a continuation instead of waiting
// (the command table's blocking units):
//   1. prepare_op_submit notes the monotonic start and builds the signed envelope;
//   2. without a database the call ends with "Местная база не открылась" (texts::kStoreNotOpen);
//   3. the unit runs enqueue_op(envelope, print, base) on the blocking pool;
//   4. finish_op_submit takes the unit's outcome (nullopt: the unit did not complete), wakes the
//      sync after a successful write and measures nativeMs.
struct PreparedSubmit {
  json::Json envelope;
  std::int64_t started_ms = 0;  // the clock's monotonic reading before building
};
Result<PreparedSubmit> prepare_op_submit(const PassSigner& passes, const Submit& submit,
                                         const Clock& clock = system_clock());
Result<SubmitResult> finish_op_submit(std::optional<Result<EnqueueOutcome>> written,
                                      SyncKicker* sync, std::int64_t started_ms,
                                      const Clock& clock = system_clock());

// {"op":<OutboxRow>,"view":<view or null>,"nativeMs":<n>}, members in that order.
std::string submit_result_to_json_text(const SubmitResult& result);

}  // namespace till::ops
