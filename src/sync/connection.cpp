/*
 * Turns the outcomes of server requests and order-stream events into the engine's connection mode.
 * Outcomes are sorted into contacts and failures, and the two private transition functions change
 * the shared state under engine.mu, then call update_sync_state once the lock is released. A
 * contact moves Offline no further than Syncing; nothing here sets the mode back to Online. While
 * the mode is Offline the probe loop keeps making requests, whose outcomes can bring the till
 * back.
 */
#include "sync/connection.h"

#include <fmt/format.h>

#include "core/iso_time.h"
#include "net/request.h"
#include "sync/texts.h"

namespace till::sync {

bool is_transport_kind(const std::string& kind) {
  return kind == net::kind::kTimeout || kind == net::kind::kConnect || kind == net::kind::kDns ||
         kind == net::kind::kTls || kind == net::kind::kOther;
}

namespace {

// Recovery needs contacts spread over online_again_delay_ms. The first one while Offline only
// stores recovering_since; with a delay of 5000, a contact 4999 ms later leaves the mode Offline
// and one at 5000 ms moves it to Syncing. Meanwhile online is already true although the mode is
// still Offline.
void apply_contact(SyncEngine& engine) {
  bool woke = false;
  {
    std::lock_guard<std::mutex> l(engine.mu);
    auto& st = engine.state;
    SyncMode before = st.mode;
    std::int64_t now = engine.now_ms();
    st.soft_failures = 0;
    st.last_contact_at = now;
    st.online = true;
    st.last_error.reset();
    if (st.mode == SyncMode::Offline) {
      std::int64_t elapsed = 0;
      if (!st.recovering_since) {
        st.recovering_since = now;
      } else {
        elapsed = now - *st.recovering_since;
      }
      if (elapsed < st.online_again_delay_ms) {
        st.pass_finished = false;
      } else {
        st.recovering_since.reset();
        st.mode = SyncMode::Syncing;
      }
    }
    woke = before == SyncMode::Offline && st.mode == SyncMode::Syncing;
  }
  if (woke) {
    // Zeroed before the notify, so that the woken loop starts with a fresh count.
    engine.failures.store(0);
    engine.wake.notify();
  }
  update_sync_state(engine);
}

void apply_failure(SyncEngine& engine, const std::string& text, bool soft) {
  {
    std::lock_guard<std::mutex> l(engine.mu);
    auto& st = engine.state;
    std::int64_t now = engine.now_ms();
    bool tolerated = false;
    // Only the first soft failure since the last contact is tolerated, and only in Online: the
    // mode stays, but online turns false and the error shows. A second in a row, or one during
    // Syncing, goes Offline.
    if (soft && st.mode == SyncMode::Online) {
      st.soft_failures += 1;
      if (st.soft_failures == 1) {
        st.online = false;
        st.last_error = text;
        tolerated = true;
      }
    }
    if (!tolerated) {
      st.soft_failures = 0;
      // A failure between contacts voids the recovery, so the full delay has to run again.
      st.recovering_since.reset();
      st.online = false;
      st.last_error = text;
      // Repeated failures keep the time at which the outage began.
      if (st.mode != SyncMode::Offline) st.offline_since = now;
      st.mode = SyncMode::Offline;
      st.pass_finished = false;
    }
  }
  update_sync_state(engine);
}

}  // namespace

std::string server_unreachable_text(bool kazakh, const net::AppError& failure) {
  if (failure.kind == net::kind::kTimeout) return kazakh ? texts::kTimeoutKk : texts::kTimeoutRu;
  // fmt::runtime puts off the format check to the call, so a text whose placeholders don't fit the
  // argument throws there.
  return fmt::format(fmt::runtime(kazakh ? texts::kUnreachableKk : texts::kUnreachableRu),
                     failure.message);
}

std::string format_server_unavailable(bool kazakh, std::uint16_t status) {
  return fmt::format(fmt::runtime(kazakh ? texts::kUnavailableKk : texts::kUnavailableRu), status);
}

void record_server_outcome(SyncEngine& engine, const std::string& path,
                           const net::ServerOutcome& outcome) {
  bool soft = path == "/device/heartbeat";
  if (outcome.failure) {
    if (!is_transport_kind(outcome.failure->kind)) return;
    apply_failure(engine, server_unreachable_text(engine.kazakh(), *outcome.failure), soft);
    return;
  }
  // Other statuses, even 401 or 500, prove that the server was reached and count as contacts.
  std::uint16_t status = outcome.status.value_or(0);
  if (status == 502 || status == 503 || status == 504) {
    apply_failure(engine, format_server_unavailable(engine.kazakh(), status), soft);
    return;
  }
  apply_contact(engine);
}

void record_server_contact(SyncEngine& engine) { apply_contact(engine); }

void record_contact_failure(SyncEngine& engine, const std::string& text) {
  apply_failure(engine, text, true);
}

void clear_revoked_and_wake_sync(SyncEngine& engine) {
  {
    std::lock_guard<std::mutex> l(engine.mu);
    engine.state.revoked = false;
  }
  engine.failures.store(0);
  engine.wake.notify();
}

bool sync_is_syncing(SyncEngine& engine) {
  if (!engine.started.load()) return false;
  std::lock_guard<std::mutex> l(engine.mu);
  return engine.state.mode == SyncMode::Syncing && !engine.state.pass_finished;
}

std::optional<std::pair<std::uint64_t, std::optional<std::string>>> read_outbox_backlog(
    SyncEngine& engine) {
  if (!engine.started.load()) return std::nullopt;
  std::lock_guard<std::mutex> l(engine.mu);
  std::optional<std::string> oldest;
  if (engine.state.counts.oldest_pending_at) {
    oldest = format_iso_time(*engine.state.counts.oldest_pending_at);
  }
  return std::make_pair(engine.state.counts.pending, std::move(oldest));
}

void note_server_time(SyncEngine& engine, const json::Json& answer) {
  if (!answer.is_object()) return;
  auto it = answer.find("serverTime");
  if (it == answer.end() || !it->is_string()) return;
  // With the till at 08:00:00.000 and a serverTime of 08:00:01.500 the offset is 1500; an
  // unreadable time keeps the previous one.
  auto offset = server_clock_offset_ms(it->get<std::string>(), engine.now_ms());
  if (!offset) return;
  std::lock_guard<std::mutex> l(engine.mu);
  engine.state.server_offset_ms = *offset;
}

void run_offline_probe_loop(SyncEngine& engine, std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (sleep_or_stop(stop, engine.config().probe_interval)) return;
    SyncMode mode;
    {
      // The mode is copied so that the lock isn't held during the request: recording an outcome
      // takes engine.mu too.
      std::lock_guard<std::mutex> l(engine.mu);
      mode = engine.state.mode;
    }
    if (mode != SyncMode::Offline) continue;
    net::ServerRequest probe;
    probe.method = "GET";
    probe.path = "/device/me";
    probe.cls = net::RequestClass::Read;
    probe.headers = {{"accept", "application/json"}};
    auto raw = net::send_device_request(engine.net(), probe);
    if (raw) (void)net::read_server_response(std::move(raw).value());
  }
}

}  // namespace till::sync
