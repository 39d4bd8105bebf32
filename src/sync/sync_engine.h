// SyncEngine: the native side's sync, one shared object for the whole run. It holds the fixed
// timings (SyncConfig), the sync state under one mutex, the push loop's wake-up notifier and
// failure count, and the event hook through which "sync:state", "sync:applied" and
// "orders:stream" reach the window. The setup step builds it once till.sqlite opened and starts it
// unless the window runs the sync; starting registers the outcome hook with the network state and
// runs the push loop, the offline probe and the counting loop (the outbox counts the window
// shows), each on a thread of its own, until the engine is destroyed (the program's engine lives
// until exit).
//
// The heartbeat hooks of the print loop use three plain functions of connection.h:
// sync_is_syncing, read_outbox_backlog and note_server_time.
//
// Threads: every function here may be called from any thread. The state mutex is held only to
// copy or assign fields, never across a wait, a request, a database call or the event hook.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/notifier.h"
#include "core/thread_pool.h"
#include "net/net_state.h"
#include "store/outbox.h"
#include "store/outbox_row.h"
#include "store/till_store.h"

namespace till::sync {

using Millis = std::chrono::milliseconds;

// The fixed timings; the defaults are the production values.
struct SyncConfig {
  std::vector<Millis> backoff{Millis(500),  Millis(1000),  Millis(2000),  Millis(4000),
                              Millis(8000), Millis(16000), Millis(32000), Millis(60000)};
  Millis idle_wait{30000};
  // The least time between two counts of the counting loop: a drain's counts on show move a few
  // times a second rather than after every batch, and are read again whenever the drain stops.
  Millis recount_gap{250};
  Millis probe_interval{5000};
  Millis first_reconnect_delay{1000};
  Millis reconnect_delay_cap{15000};
  Millis data_wait{45000};
  Millis resume_deadline{3000};
  std::int64_t cursor_age_limit_ms = 600000;
  std::int64_t online_again_delay_ms = 5000;
};

enum class SyncMode { Online, Offline, Syncing };
const char* sync_mode_name(SyncMode mode);

struct ConnectionStatus {
  std::optional<std::int64_t> last_contact_at;
  bool online = false;
  std::optional<std::string> last_error;
  SyncMode mode = SyncMode::Online;
  std::optional<std::int64_t> offline_since;
  std::uint64_t pending = 0;
  std::optional<std::int64_t> oldest_pending_at;
};

struct SyncStatus {
  bool active = false;
  ConnectionStatus connection;
  store::OutboxCounts counts;
  std::optional<std::string> error;
  bool stream_open = false;
};

// Equal in every key but the contact time.
bool same_but_contact_time(const SyncStatus& a, const SyncStatus& b);
// {"active","connection":{...},"counts":{...},"error","streamOpen"} in that order.
std::string sync_status_to_json(const SyncStatus& status);

// The payload of "orders:stream": type "open", "resumed", "down" (with error), "unauthorized" or
// "event" (with event, data and id).
struct OrdersStreamEvent {
  std::string type;
  std::string error;
  std::string event;
  std::string data;
  std::optional<std::string> id;
};
std::string orders_stream_event_to_json(const OrdersStreamEvent& e);

using SyncEvent = std::variant<SyncStatus, store::SyncApplied, OrdersStreamEvent>;
// The window event name and JSON payload of an event.
std::pair<const char*, std::string> sync_event_to_window(const SyncEvent& event);

// Delivers an event to the window; false with a description when it could not be sent.
using SyncEventHook = std::function<void(const SyncEvent&)>;

// What the engine runs on and reads; tests put in their own. The program passes the app's pools.
struct SyncDeps {
  ThreadPool* blocking = nullptr;             // store work; inline when null
  ThreadPool* tasks = nullptr;                // kick tasks; inline when null
  const Clock* clock = nullptr;               // the system clocks when null
  std::function<std::uint8_t()> random_byte;  // the system's random source when empty
};

// A running order-stream task (order_stream.h).
struct StreamTask;

// The sync state (under SyncEngine::mu).
struct SyncState {
  std::optional<std::int64_t> last_contact_at;
  std::optional<std::int64_t> offline_since;
  std::uint64_t connection_pending = 0;
  std::optional<std::int64_t> connection_oldest_pending_at;
  std::optional<std::string> last_error;
  bool online = false;
  SyncMode mode = SyncMode::Online;
  std::optional<std::int64_t> recovering_since;
  std::int64_t online_again_delay_ms = 5000;
  std::uint32_t soft_failures = 0;
  store::OutboxCounts counts;
  std::optional<std::int64_t> server_offset_ms;
  std::optional<SyncStatus> last_published;
  std::optional<std::string> error;
  // Order stream session (order_stream.h).
  std::optional<std::string> session_token;
  std::optional<std::string> stream_position;
  std::uint64_t stream_generation = 0;
  std::shared_ptr<StreamTask> stream_task;
  bool stream_open = false;
  bool revoked = false;
  bool pass_finished = true;
};

// The network state's non-owning way to the engine: the outcome hook reaches the engine through
// it, and the engine's destructor cuts it first, waiting for a hook call under way. (A shared
// reference taken by the hook could otherwise make one of the engine's own threads its last owner.)
struct OutcomeLink {
  std::shared_mutex mu;
  class SyncEngine* engine = nullptr;
};

class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
 public:
  SyncEngine(std::shared_ptr<net::NetState> net, std::shared_ptr<store::TillStore> store,
             SyncEventHook hook, const std::string& version, SyncConfig config, SyncDeps deps);
  // Stops and joins the loops and every stream task.
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  const std::string& app_version() const { return version_; }
  const SyncConfig& config() const { return config_; }
  net::NetState& net() { return *net_; }
  store::TillStore& store() { return *store_; }
  const std::shared_ptr<store::TillStore>& shared_store() const { return store_; }
  const Clock& clock() const { return *clock_; }
  std::int64_t now_ms() const { return clock_->now_millis(); }
  bool kazakh() const { return store::read_kazakh_flag(*store_); }
  std::uint8_t random_byte() const;
  void emit(const SyncEvent& event) const;

  // Runs fn on the blocking pool and waits: its result, or nullopt when it did not complete. On
  // one of the engine's own loop threads, which wait for it and do nothing else meanwhile, fn
  // runs right there: handing it to a pool thread and back would only add two thread wake-ups
  // to every store step of the push loop.
  template <class F>
  auto on_blocking(F fn) -> std::optional<decltype(fn())> {
    if (deps_.blocking && !on_own_loop_thread()) return deps_.blocking->run(std::move(fn));
    try {
      return fn();
    } catch (...) {
      return std::nullopt;
    }
  }
  // Runs fn as a task without waiting for it.
  void spawn_task(std::function<void()> fn);

  // Starts a loop thread that the destructor stops and joins.
  void spawn_loop(std::function<void(std::stop_token)> body);
  // Whether the calling thread is one of this engine's loop threads.
  bool on_own_loop_thread() const;
  // Keeps a stream task so that the destructor stops and joins it; finished ones are dropped.
  void keep_stream_task(std::shared_ptr<StreamTask> task);
  const std::shared_ptr<OutcomeLink>& outcome_link() const { return link_; }

  std::mutex mu;  // guards state
  SyncState state;
  Notifier wake;
  std::atomic<std::uint64_t> failures{0};
  std::atomic<bool> started{false};
  std::atomic<bool> refilling{false};
  // Publications are snapshotted and handed to the hook under this lock, one at a time, so that
  // the window always ends on the latest status.
  std::mutex publish_mu;
  // The last outbox counts with the database's mark when they were read (refresh_outbox_counts).
  std::mutex counted_mu;
  std::optional<store::CountedOutbox> counted;
  // Wakes the counting loop (request_outbox_recount); set once that loop runs.
  Notifier recount;
  std::atomic<bool> counting{false};

 private:
  std::string version_;
  SyncConfig config_;
  std::shared_ptr<net::NetState> net_;
  std::shared_ptr<store::TillStore> store_;
  SyncEventHook hook_;
  SyncDeps deps_;
  const Clock* clock_;
  std::shared_ptr<OutcomeLink> link_ = std::make_shared<OutcomeLink>();
  std::mutex threads_mu_;
  std::vector<std::jthread> loops_;
  std::vector<std::shared_ptr<StreamTask>> stream_tasks_;
};

std::shared_ptr<SyncEngine> new_sync_engine(std::shared_ptr<net::NetState> net,
                                            std::shared_ptr<store::TillStore> store,
                                            SyncEventHook hook, const std::string& version,
                                            SyncConfig config = {}, SyncDeps deps = {});

// Starts the native sync once: the outcome hook, the push loop, the offline probe and the
// counting loop. A second call does nothing.
void start_sync_engine(const std::shared_ptr<SyncEngine>& engine);

// Publishes "sync:state" when the status changed (any key but the contact time, or the contact
// time moved by 5000 ms or more).
void update_sync_state(SyncEngine& engine);
SyncStatus snapshot_sync_status(const SyncState& state, bool active);
SyncStatus read_sync_status(SyncEngine& engine);
void set_sync_error(SyncEngine& engine, std::optional<std::string> text);
void set_stream_open(SyncEngine& engine, bool open);
bool is_current_stream(SyncEngine& engine, std::uint64_t generation);

// Recounts the outbox, stores the counts and publishes them. Nothing when the count failed: the
// last counts stay (a failed count never tells the window that everything was sent).
std::optional<store::OutboxCounts> refresh_outbox_counts(SyncEngine& engine);

// Asks the counting loop for refresh_outbox_counts without waiting for it. Asks that come while
// it counts are merged into one more count after the one under way, so the last count always
// begins after the last ask. Before the engine is started, counts right here.
void request_outbox_recount(SyncEngine& engine);

// The counting loop's body: one refresh_outbox_counts per wake-up of engine.recount, at least
// config().recount_gap after the one before.
void run_count_loop(SyncEngine& engine, std::stop_token stop);

// After a local write: nothing unless started; with reset the failure count goes to 0 and the
// push loop is woken; in both cases a task recounts the outbox. Never sends anything.
void kick_sync(const std::shared_ptr<SyncEngine>& engine, bool reset);

// sync_wake's body: failure count 0 and the push loop woken, started or not.
void sync_wake(SyncEngine& engine);

// Waits until stop is requested (true) or the time passes (false).
bool sleep_or_stop(std::stop_token stop, Millis duration);

}  // namespace till::sync
