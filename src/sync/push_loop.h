// The outbox push loop: puts back rows caught in flight, purges old finished rows, then sends the
// pending operations to POST /device-sync/ops in batches of at most 50 in seq order, applies the
// answers and waits between passes (none after progress, the backoff after a failed or stalled
// pass, the idle wait otherwise). The loop owns every 'sending' row while it runs. Runs on a loop
// thread of the engine; the builders are pure and any thread may call them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "json/json.h"
#include "store/outbox.h"
#include "sync/sync_engine.h"

namespace till::sync {

enum class PushOutcome { Idle, Progress, Stalled, Failed, Revoked };

inline constexpr std::int64_t kBatchSize = 50;

// What one loop remembers between passes (only the loop thread touches it).
struct PushMemory {
  // A reset of 'sending' rows did not take (at start or after a failed release): the next pass
  // resets them before it claims anything.
  bool sending_left = false;
  // Rows of a batch that came back entirely as "unsupported_op": passed over, together with later
  // rows sharing one of their entity keys, until `parked_until` (monotonic ms) and at least one
  // pass has claimed with them passed over. The loop's wait after the parking pass is as long as
  // the park, so without the second condition the park would end just as the next pass begins
  // and the same rows would be claimed again ahead of everything behind them.
  std::vector<std::int64_t> parked;
  std::int64_t parked_until = 0;
  std::uint64_t parked_streak = 0;
  bool park_passed = false;
  // The pending count the loop read last, with the database's mark (count_pending_if_changed).
  std::optional<store::CountedPending> pending;
};

void run_push_loop(SyncEngine& engine, std::stop_token stop);

// The wait after a pass that did not make progress, moving the failure count: the backoff after
// a stalled or failed pass (0.5 s, 1, 2 ... 60 s), the idle wait after an idle or revoked one.
Millis wait_after_pass(PushOutcome outcome, std::atomic<std::uint64_t>& failures,
                       const SyncConfig& config);
// One pass. While batches go, the loop reads only the pending count it needs to tell progress
// from a stall; the full counts the window shows are recounted by the counting loop, a few times a
// second at most, and right here after every pass that ends the drain.
PushOutcome push_outbox_once(SyncEngine& engine, PushMemory& memory);

// One element of the batch's "ops" from an outbox row.
json::Json build_sync_batch_op(const json::Json& row);
// The server's "message" (a text, or the texts of an array joined with ", "), or nothing.
std::optional<std::string> server_error_message(const std::optional<json::Json>& body);
// "server_offset_ms" as stored: an optional sign, then digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_server_offset(const std::string& text);

// True when the answer's "results" rejected every sent operation as "unsupported_op".
bool all_unsupported(const std::vector<std::string>& op_ids, const json::Json& answer);

std::vector<std::string> collect_sent_op_ids(const std::vector<json::Json>& rows);
std::vector<std::int64_t> collect_sent_seqs(const std::vector<json::Json>& rows);

}  // namespace till::sync
