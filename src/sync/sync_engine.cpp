/*
 * Keeps one sync state shared by several threads and shows it to the window. A caller changes
 * fields of the state under mu, releases it, then calls update_sync_state, which takes a snapshot
 * and hands it to the event hook once mu is free again. Outbox counts take the same path through
 * refresh_outbox_counts, run by the counting loop or by a kick's task. Locks nest as publish_mu
 * then mu, or counted_mu then mu, so nothing here may be called with mu held if it publishes or
 * counts. Starting links the network outcomes to the engine and launches three loops; the
 * destructor cuts that link before it joins threads.
 */
#include "sync/sync_engine.h"

#include <sodium.h>

#include <condition_variable>
#include <utility>

#include "applog/applog.h"
#include "core/utf8.h"
#include "json/json.h"
#include "store/outbox.h"
#include "sync/connection.h"
#include "sync/order_stream.h"
#include "sync/push_loop.h"
#include "sync/texts.h"

namespace till::sync {

using json::OrderedJson;

// Online leaves through the break, so the final return also serves a value outside the enum.
const char* sync_mode_name(SyncMode mode) {
  switch (mode) {
    case SyncMode::Offline:
      return "offline";
    case SyncMode::Syncing:
      return "syncing";
    case SyncMode::Online:
      break;
  }
  return "online";
}

namespace {

// An absent value still sets its key, with a default-built JSON value, so the set of keys stays
// the same.
OrderedJson optional_int(const std::optional<std::int64_t>& v) {
  return v ? OrderedJson(*v) : OrderedJson();
}
OrderedJson optional_text(const std::optional<std::string>& v) {
  return v ? OrderedJson(*v) : OrderedJson();
}

// A field left out here can change without update_sync_state publishing it, so a new count shown
// to the window has to be compared too.
bool same_counts(const store::OutboxCounts& a, const store::OutboxCounts& b) {
  return a.pending == b.pending && a.oldest_pending_at == b.oldest_pending_at &&
         a.errors == b.errors && a.issues == b.issues;
}

}  // namespace

// The contact time is left out because update_sync_state weighs it against its own threshold. A
// new SyncStatus field belongs in this comparison, or its change alone is not published.
bool same_but_contact_time(const SyncStatus& a, const SyncStatus& b) {
  const auto& x = a.connection;
  const auto& y = b.connection;
  return a.active == b.active && a.stream_open == b.stream_open && x.online == y.online &&
         x.mode == y.mode && x.last_error == y.last_error && x.offline_since == y.offline_since &&
         x.pending == y.pending && x.oldest_pending_at == y.oldest_pending_at &&
         same_counts(a.counts, b.counts) && a.error == b.error;
}

std::string sync_status_to_json(const SyncStatus& s) {
  OrderedJson c = OrderedJson::object();
  c["lastContactAt"] = optional_int(s.connection.last_contact_at);
  c["online"] = s.connection.online;
  c["lastError"] = optional_text(s.connection.last_error);
  c["mode"] = sync_mode_name(s.connection.mode);
  c["offlineSince"] = optional_int(s.connection.offline_since);
  c["pending"] = s.connection.pending;
  c["oldestPendingAt"] = optional_int(s.connection.oldest_pending_at);
  OrderedJson o = OrderedJson::object();
  o["active"] = s.active;
  o["connection"] = std::move(c);
  // The counts come as JSON text; parsing them back nests them as an object instead of a quoted
  // string.
  o["counts"] = json::parse_ordered(store::outbox_counts_to_json_text(s.counts)).value();
  o["error"] = optional_text(s.error);
  o["streamOpen"] = s.stream_open;
  return json::write_record(o);
}

// Only "down" carries an error, and only "event" carries event, data and id; other types are
// written as the type alone.
std::string orders_stream_event_to_json(const OrdersStreamEvent& e) {
  OrderedJson o = OrderedJson::object();
  o["type"] = e.type;
  if (e.type == "down") o["error"] = e.error;
  if (e.type == "event") {
    o["event"] = e.event;
    o["data"] = e.data;
    o["id"] = optional_text(e.id);
  }
  return json::write_record(o);
}

std::pair<const char*, std::string> sync_event_to_window(const SyncEvent& event) {
  if (const auto* s = std::get_if<SyncStatus>(&event)) {
    return {"sync:state", sync_status_to_json(*s)};
  }
  if (const auto* a = std::get_if<store::SyncApplied>(&event)) {
    return {"sync:applied", store::apply_result_to_json_text(*a)};
  }
  // Whatever is not one of the two types above must be an OrdersStreamEvent: std::get throws for a
  // new SyncEvent alternative that has no branch of its own.
  return {"orders:stream", orders_stream_event_to_json(std::get<OrdersStreamEvent>(event))};
}

// Members are initialised in their declared order, so deps_ is filled before clock_ reads it. A
// clock passed in is not owned and must outlive the engine. No thread starts here.
SyncEngine::SyncEngine(std::shared_ptr<net::NetState> net, std::shared_ptr<store::TillStore> store,
                       SyncEventHook hook, const std::string& version, SyncConfig config,
                       SyncDeps deps)
    : version_(utf8_prefix_chars(version, 40)),
      config_(std::move(config)),
      net_(std::move(net)),
      store_(std::move(store)),
      hook_(std::move(hook)),
      deps_(std::move(deps)),
      clock_(deps_.clock ? deps_.clock : &system_clock()) {
  // Read from config_, since the parameter has been moved from by now.
  state.online_again_delay_ms = config_.online_again_delay_ms;
}

SyncEngine::~SyncEngine() {
  {
    // The outcome hook co-owns the link, so the link can outlive the engine; an outcome that comes
    // later finds null here.
    std::unique_lock<std::shared_mutex> l(link_->mu);
    link_->engine = nullptr;
  }
  std::vector<std::shared_ptr<StreamTask>> tasks;
  std::vector<std::jthread> loops;
  {
    // The lists are swapped out so that the joins run without threads_mu_; a thread being joined
    // could otherwise block on that lock in keep_stream_task.
    std::lock_guard<std::mutex> l(threads_mu_);
    tasks.swap(stream_tasks_);
    loops.swap(loops_);
  }
  // Everything is told to stop before anything is joined, so the threads wind down side by side
  // instead of one after another.
  for (auto& t : tasks) t->abort();
  for (auto& l : loops) l.request_stop();
  for (auto& t : tasks) t->join();
  loops.clear();  // joins
}

std::uint8_t SyncEngine::random_byte() const {
  if (deps_.random_byte) return deps_.random_byte();
  std::uint8_t b = 0;
  randombytes_buf(&b, 1);
  return b;
}

// The hook runs on the calling thread. What it throws is logged and goes no further, so publishing
// cannot end a loop; the event is not repeated.
void SyncEngine::emit(const SyncEvent& event) const {
  if (!hook_) return;
  try {
    hook_(event);
  } catch (const std::exception& e) {
    log_warn(texts::kLogSync, std::string(texts::kEventNotSent) + e.what());
  } catch (...) {
    log_warn(texts::kLogSync, std::string(texts::kEventNotSent) + "unknown failure");
  }
}

void SyncEngine::spawn_task(std::function<void()> fn) {
  auto guarded = [fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
    }
  };
  // The pool gets a copy, so guarded is still whole if post refuses it. Without a pool, or after a
  // refusal, the work runs on the calling thread before this returns.
  if (!deps_.tasks || !deps_.tasks->post(guarded)) guarded();
}

namespace {
// The engine whose loop runs on this thread, if any.
thread_local const SyncEngine* t_loop_engine = nullptr;
}  // namespace

// Compares with this engine, so a loop thread of another engine gets false and on_blocking uses
// the pool there.
bool SyncEngine::on_own_loop_thread() const { return t_loop_engine == this; }

void SyncEngine::spawn_loop(std::function<void(std::stop_token)> body) {
  std::lock_guard<std::mutex> l(threads_mu_);
  loops_.emplace_back([this, body = std::move(body)](std::stop_token stop) {
    // Set before the body runs, so that its first on_blocking call already runs in place.
    t_loop_engine = this;
    try {
      body(stop);
    } catch (...) {
      // A loop never ends by a failure of its own; reaching here is a broken invariant.
    }
  });
}

// Each new task also clears out the ended ones, so reconnects do not pile up threads. The joins
// wait until the lock is released.
void SyncEngine::keep_stream_task(std::shared_ptr<StreamTask> task) {
  std::vector<std::shared_ptr<StreamTask>> done;
  {
    std::lock_guard<std::mutex> l(threads_mu_);
    for (auto it = stream_tasks_.begin(); it != stream_tasks_.end();) {
      if ((*it)->finished.load()) {
        done.push_back(std::move(*it));
        it = stream_tasks_.erase(it);
      } else {
        ++it;
      }
    }
    stream_tasks_.push_back(std::move(task));
  }
  for (auto& t : done) t->join();  // already ended: returns at once
}

std::shared_ptr<SyncEngine> new_sync_engine(std::shared_ptr<net::NetState> net,
                                            std::shared_ptr<store::TillStore> store,
                                            SyncEventHook hook, const std::string& version,
                                            SyncConfig config, SyncDeps deps) {
  return std::make_shared<SyncEngine>(std::move(net), std::move(store), std::move(hook), version,
                                      std::move(config), std::move(deps));
}

void start_sync_engine(const std::shared_ptr<SyncEngine>& engine) {
  // The exchange lets just one of several simultaneous callers through.
  if (engine->started.exchange(true)) return;
  auto link = engine->outcome_link();
  {
    std::unique_lock<std::shared_mutex> l(link->mu);
    // Set before the hook is registered, so the first outcome already finds the engine.
    link->engine = engine.get();
  }
  net::set_outcome_hook(engine->net(),
                        [link](const std::string& path, const net::ServerOutcome& outcome) {
                          // The shared lock is held for the whole call, which keeps the destructor
                          // waiting, while outcomes on different threads do not block one another.
                          std::shared_lock<std::shared_mutex> l(link->mu);
                          if (link->engine) record_server_outcome(*link->engine, path, outcome);
                        });
  // The loops take a raw pointer: a shared one would keep the engine alive from its own threads,
  // and the destructor that stops them would not run.
  SyncEngine* raw = engine.get();
  engine->spawn_loop([raw](std::stop_token stop) { run_push_loop(*raw, stop); });
  engine->spawn_loop([raw](std::stop_token stop) { run_offline_probe_loop(*raw, stop); });
  engine->counting.store(true);
  engine->spawn_loop([raw](std::stop_token stop) { run_count_loop(*raw, stop); });
}

// Takes no lock; for an engine's live state the caller must hold mu.
SyncStatus snapshot_sync_status(const SyncState& st, bool active) {
  SyncStatus s;
  s.active = active;
  s.connection.last_contact_at = st.last_contact_at;
  s.connection.online = st.online;
  s.connection.last_error = st.last_error;
  s.connection.mode = st.mode;
  s.connection.offline_since = st.offline_since;
  s.connection.pending = st.connection_pending;
  s.connection.oldest_pending_at = st.connection_oldest_pending_at;
  s.counts = st.counts;
  s.error = st.error;
  s.stream_open = st.stream_open;
  return s;
}

void update_sync_state(SyncEngine& engine) {
  // Held from the snapshot through the hook, or a slower thread could deliver an older status
  // last. The hook must therefore not publish again on the same thread.
  std::lock_guard<std::mutex> publishing(engine.publish_mu);
  SyncStatus s;
  {
    std::lock_guard<std::mutex> l(engine.mu);
    s = snapshot_sync_status(engine.state, engine.started.load());
    if (const auto& p = engine.state.last_published) {
      // Measured from the last published time, so small moves add up: after 10000, a contact at
      // 14999 stays quiet and one at 15000 is published. A missing time counts as 0.
      std::int64_t moved =
          s.connection.last_contact_at.value_or(0) - p->connection.last_contact_at.value_or(0);
      if (same_but_contact_time(s, *p) && moved < 5000) return;
    }
    engine.state.last_published = s;
  }
  engine.emit(s);
}

SyncStatus read_sync_status(SyncEngine& engine) {
  std::lock_guard<std::mutex> l(engine.mu);
  return snapshot_sync_status(engine.state, engine.started.load());
}

void set_sync_error(SyncEngine& engine, std::optional<std::string> text) {
  {
    std::lock_guard<std::mutex> l(engine.mu);
    engine.state.error = std::move(text);
  }
  // Called after the block ends because it locks mu itself.
  update_sync_state(engine);
}

void set_stream_open(SyncEngine& engine, bool open) {
  {
    std::lock_guard<std::mutex> l(engine.mu);
    engine.state.stream_open = open;
  }
  update_sync_state(engine);
}

// The lock is gone when the caller gets the answer, so a new generation may begin right after a
// true.
bool is_current_stream(SyncEngine& engine, std::uint64_t generation) {
  std::lock_guard<std::mutex> l(engine.mu);
  return engine.state.stream_generation == generation;
}

std::optional<store::OutboxCounts> refresh_outbox_counts(SyncEngine& engine) {
  auto store = engine.shared_store();
  // The counts go into the state before the count lock is let go: counts are taken from several
  // threads (the push loop, a kick after an enqueue), and one read before a change must never be
  // written over one read after it, which would leave the old number on show until the next pass.
  auto counted = engine.on_blocking([store, &engine] {
    std::lock_guard<std::mutex> l(engine.counted_mu);
    auto counts = store::count_outbox_if_changed(store->db(), engine.counted);
    if (counts) {
      std::lock_guard<std::mutex> s(engine.mu);
      engine.state.counts = *counts;
      engine.state.connection_pending = counts->pending;
      engine.state.connection_oldest_pending_at = counts->oldest_pending_at;
    }
    return counts;
  });
  // The outer optional is empty when the work did not complete, the inner result when the count
  // failed; both leave the state untouched.
  if (!counted || !*counted) return std::nullopt;
  store::OutboxCounts counts = counted->value();
  update_sync_state(engine);
  return counts;
}

void request_outbox_recount(SyncEngine& engine) {
  if (!engine.counting.load()) {
    refresh_outbox_counts(engine);
    return;
  }
  engine.recount.notify();
}

void run_count_loop(SyncEngine& engine, std::stop_token stop) {
  // The wake-up is taken before the count begins, so an ask during the count (or during the gap
  // before it) is kept for one more turn, which reads the store as it is after that ask.
  using Steady = std::chrono::steady_clock;
  std::optional<Steady::time_point> last;
  while (!stop.stop_requested()) {
    // A time-out or a stop only leads back to the loop condition; nothing is counted without a
    // wake-up.
    if (!engine.recount.wait_for(stop, Millis(3'600'000))) continue;
    if (last) {
      // The gap runs from start to start: with 250 ms and a count begun 100 ms ago, 150 ms are
      // left. Rounding up keeps a fraction of a millisecond from cutting it short.
      auto left = *last + engine.config().recount_gap - Steady::now();
      if (left > Steady::duration::zero() && sleep_or_stop(stop, std::chrono::ceil<Millis>(left))) {
        return;
      }
    }
    last = Steady::now();
    refresh_outbox_counts(engine);
  }
}

void kick_sync(const std::shared_ptr<SyncEngine>& engine, bool reset) {
  if (!engine || !engine->started.load()) return;
  if (reset) {
    // Cleared before the wake-up, so the woken loop does not read the old failure count.
    engine->failures.store(0);
    engine->wake.notify();
  }
  // The task holds a shared reference, so the engine stays alive until the recount is done.
  engine->spawn_task([engine] { refresh_outbox_counts(*engine); });
}

void sync_wake(SyncEngine& engine) {
  engine.failures.store(0);
  engine.wake.notify();
}

bool sleep_or_stop(std::stop_token stop, Millis duration) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> l(m);
  // Nobody notifies cv and the predicate stays false, so only the stop token or the time ends the
  // wait. wait_for then returns false either way, and stop_requested gives the answer.
  return cv.wait_for(l, stop, duration, [] { return false; }) || stop.stop_requested();
}

}  // namespace till::sync
