/*
 * Keeps a staff session's order stream open, stores its orders and passes its events on.
 * set_sync_session starts a thread per session token, which connects, reads until a failure, waits
 * and connects again from the last position. A ChunkPump reads the body on a second thread so that
 * the stream thread can wait with a time limit and a stop. The engine's state is shared under its
 * mutex, and a generation number in it tells an outdated task to end. Two positions are kept: the
 * engine's follows stored orders, the task's is what a reconnection sends.
 */
#include "sync/order_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "applog/applog.h"
#include "json/json.h"
#include "net/request.h"
#include "store/mirror.h"
#include "sync/connection.h"
#include "sync/sse_parser.h"
#include "sync/texts.h"

namespace till::sync {

using json::Json;
using SteadyClock = std::chrono::steady_clock;

// The stop is requested before the cancel, so that the read failure a cancel can cause is taken as
// a stop and not as a reason to reconnect. The callback is copied and run outside the mutex; the
// copy keeps the pump it captured alive even if the stream thread clears its own.
void StreamTask::abort() {
  stop.request_stop();
  std::function<void()> cancel;
  {
    std::lock_guard<std::mutex> l(mu_);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

void StreamTask::join() {
  // A thread cannot join itself, so a call from the task's own thread does nothing.
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void StreamTask::set_cancel(std::function<void()> cancel) {
  std::lock_guard<std::mutex> l(mu_);
  cancel_ = std::move(cancel);
}

// Compares decimal texts as numbers without converting them: "9" comes before "10" because it is
// shorter, where plain text order would say the opposite. This holds for digits without leading
// zeros.
bool position_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Lengthens the delay by up to a quarter: 1000 ms stays 1000 for r = 0 and becomes 1250 for r =
// 255.
Millis stretched_delay(Millis delay, std::uint8_t r) {
  double stretch = 1.0 + 0.25 * r / 255.0;
  return Millis(static_cast<std::int64_t>(static_cast<double>(delay.count()) * stretch));
}

bool is_storable_position(std::string_view id) {
  // Any 18 digits fit a signed 64-bit integer, whose largest value has 19.
  return !id.empty() && id.size() <= 18 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The reader fetches a chunk only after the consumer took the one before, so at most one waits in
// ready_ and a slow consumer holds the reading back. It ends after handing over an End or a
// Failure.
ChunkPump::ChunkPump(std::unique_ptr<net::HttpResponse> response) : response_(std::move(response)) {
  reader_ = std::thread([this] {
    for (;;) {
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return taken_ || closing_; });
        if (closing_) return;
      }
      auto chunk = response_->next_chunk();
      Next next;
      if (!chunk) {
        next.kind = Kind::Failure;
        next.failure = chunk.error();
      } else if (!chunk.value()) {
        next.kind = Kind::End;
      } else {
        next.kind = Kind::Piece;
        next.piece = std::move(*chunk.value());
      }
      bool last = next.kind != Kind::Piece;
      {
        std::lock_guard<std::mutex> l(mu_);
        ready_ = std::move(next);
        taken_ = false;
      }
      cv_.notify_all();
      if (last) return;
    }
  });
}

// The reader may be blocked in next_chunk or waiting for the consumer; the cancel is for the first
// case, closing_ with the notify for the second. Both must come before the join.
ChunkPump::~ChunkPump() {
  response_->cancel();
  {
    std::lock_guard<std::mutex> l(mu_);
    closing_ = true;  // a reader waiting for the consumer ends instead
  }
  cv_.notify_all();
  if (reader_.joinable()) reader_.join();
}

void ChunkPump::cancel() { response_->cancel(); }

ChunkPump::Next ChunkPump::wait(std::chrono::milliseconds limit, std::stop_token stop) {
  std::unique_lock<std::mutex> l(mu_);
  bool got = cv_.wait_for(l, stop, limit, [&] { return ready_.has_value(); });
  // A stop wins even over a chunk that is ready. After a timeout nothing is lost: a chunk that
  // comes later stays in ready_ for the next call.
  if (stop.stop_requested()) return {Kind::Stopped, {}, {}};
  if (!got) return {Kind::Timeout, {}, {}};
  Next next = std::move(*ready_);
  ready_.reset();
  taken_ = true;
  l.unlock();
  cv_.notify_all();
  return next;
}

namespace {

OrdersStreamEvent simple_event(const char* type) {
  OrdersStreamEvent e;
  e.type = type;
  return e;
}

enum class StoreResult { Stored, NotStorable, Failed };

// Stores an order message; the engine's position moves only once the order is stored.
StoreResult store_order(SyncEngine& engine, const OrderStreamEvent& ev, std::string& failure) {
  if (!ev.id || !is_storable_position(*ev.id)) return StoreResult::NotStorable;
  const std::string id = *ev.id;
  {
    std::lock_guard<std::mutex> l(engine.mu);
    const auto& pos = engine.state.stream_position;
    // A repeated or older message must not overwrite a newer order: at position "120", ids "119"
    // and "120" are both turned away.
    if (pos && !position_less(*pos, id)) return StoreResult::NotStorable;
  }
  auto data = json::parse(ev.data);
  if (!data || !data->is_object()) return StoreResult::NotStorable;
  auto it = data->find("order");
  if (it == data->end()) return StoreResult::NotStorable;
  Json order = *it;
  if (!store::check_server_order(order)) return StoreResult::NotStorable;
  auto store = engine.shared_store();
  std::int64_t at = engine.now_ms();
  auto put = engine.on_blocking(
      [store, order, id, at] { return store::put_stream_order(store->db(), order, id, at); });
  if (!put || !*put) {
    failure = put ? put->error() : std::string(texts::kDbUnavailable);
    return StoreResult::Failed;
  }
  std::lock_guard<std::mutex> l(engine.mu);
  auto& pos = engine.state.stream_position;
  // The mutex was free during the write, so the position is compared again and moves only forward.
  if (!pos || position_less(*pos, id)) pos = id;
  return StoreResult::Stored;
}

// The state of one task between connections.
struct TaskState {
  std::optional<std::string> position;
  bool first_opening = true;
  bool sent_position = false;
  bool resume_pending = false;
  SteadyClock::time_point resume_deadline;
  // Whether the failure counts as lost contact with the server. It is set before each request and
  // stays set when an open stream breaks off or falls silent; a store failure, an HTTP status or
  // an oversized message clears it.
  bool no_connection = false;
  std::string error;
};

enum class ReadEnd { Failure, TaskEnds };

ReadEnd read_stream(SyncEngine& engine, std::uint64_t generation, StreamTask& task, TaskState& ts,
                    std::unique_ptr<net::HttpResponse> body) {
  const auto& config = engine.config();
  auto pump = std::make_shared<ChunkPump>(std::move(body));
  task.set_cancel([pump] { pump->cancel(); });
  struct ClearCancel {
    StreamTask& t;
    ~ClearCancel() { t.set_cancel(nullptr); }
  } clear{task};
  SseParser parser;
  auto stop = task.stop.get_token();
  auto last_piece_at = SteadyClock::now();
  for (;;) {
    // Wait for the rest of the data wait, or less while a resume is pending; rounded up so that
    // a wake-up never comes before the deadline it waits for.
    auto now = SteadyClock::now();
    auto until = last_piece_at + config.data_wait;
    // The nearer deadline counts: with a data wait of 30 s, a last piece 10 s ago and a resume
    // deadline 2 s away, the wait is 2 s and not 20.
    if (ts.resume_pending) until = std::min(until, ts.resume_deadline);
    auto limit = std::max(std::chrono::ceil<Millis>(until - now), Millis(0));
    auto next = pump->wait(limit, stop);
    switch (next.kind) {
      case ChunkPump::Kind::Stopped:
        return ReadEnd::TaskEnds;
      case ChunkPump::Kind::End:
        ts.error = texts::kStreamClosed;
        return ReadEnd::Failure;
      case ChunkPump::Kind::Failure:
        ts.error = next.failure.message;
        return ReadEnd::Failure;
      case ChunkPump::Kind::Timeout:
        now = SteadyClock::now();
        // The server confirmed neither a resume nor a reset in time, so the stream is announced as
        // plainly open and reading goes on.
        if (ts.resume_pending && now >= ts.resume_deadline) {
          ts.resume_pending = false;
          set_stream_open(engine, true);
          engine.emit(simple_event("open"));
          continue;
        }
        if (now - last_piece_at < config.data_wait) continue;
        ts.error =
            fmt::format(fmt::runtime(engine.kazakh() ? texts::kNoDataKk : texts::kNoDataRu),
                        std::chrono::duration_cast<std::chrono::seconds>(config.data_wait).count());
        return ReadEnd::Failure;
      case ChunkPump::Kind::Piece:
        break;
    }
    // Any piece restarts the data wait, even one that completes no message.
    last_piece_at = SteadyClock::now();
    record_server_contact(engine);
    auto messages = parse_sse_lines(parser, next.piece);
    for (const auto& ev : messages) {
      // One piece can hold several messages and the session can change between them, so this is
      // checked for each.
      if (!is_current_stream(engine, generation)) return ReadEnd::TaskEnds;
      if (ev.event == "order") {
        std::string failure;
        StoreResult stored = store_order(engine, ev, failure);
        if (stored == StoreResult::Failed) {
          // Both positions stay, so the message comes again after the reconnection.
          log_warn(texts::kLogSync, failure);
          ts.error = failure;
          ts.no_connection = false;
          return ReadEnd::Failure;
        }
      }
      // Moves after the store step, and also for orders that were not storable, so a reconnection
      // does not ask for those again.
      if (ev.id) ts.position = ev.id;
      if (ev.event == "resumed" || ev.event == "reset") {
        if (ts.resume_pending) {
          ts.resume_pending = false;
          set_stream_open(engine, true);
          engine.emit(simple_event(ev.event == "resumed" ? "resumed" : "open"));
        }
        continue;
      }
      OrdersStreamEvent out;
      out.type = "event";
      out.event = ev.event;
      out.data = ev.data;
      out.id = ev.id;
      engine.emit(out);
    }
    if (parser.overflowed) {
      ts.error = texts::kStreamMessageTooLarge;
      ts.no_connection = false;
      return ReadEnd::Failure;
    }
  }
}

}  // namespace

void run_orders_stream(SyncEngine& engine, const std::string& token, std::uint64_t generation,
                       StreamTask& task) {
  const auto& config = engine.config();
  auto stop = task.stop.get_token();
  Millis delay = config.first_reconnect_delay;
  TaskState ts;
  auto store = engine.shared_store();
  auto stored =
      engine.on_blocking([store] { return store::read_orders_stream_cursor(store->db()); });
  if (stored && *stored && stored->value()) {
    const auto& cursor = *stored->value();
    std::lock_guard<std::mutex> l(engine.mu);
    auto& pos = engine.state.stream_position;
    if (!pos || position_less(*pos, cursor.cursor)) pos = cursor.cursor;
    // A cursor that is too old still guards against storing older orders through the engine's
    // position, but it is not sent, so the first request asks for no resume.
    if (std::max<std::int64_t>(engine.now_ms(), 0) - cursor.at < config.cursor_age_limit_ms) {
      ts.position = cursor.cursor;
    }
  }
  for (;;) {
    if (stop.stop_requested() || !is_current_stream(engine, generation)) return;
    net::ServerRequest request;
    request.method = "GET";
    request.path = "/core/orders/stream";
    request.cls = net::RequestClass::Stream;
    request.headers = {{"accept", "text/event-stream"}, {"x-staff-session", token}};
    if (ts.position) request.headers.emplace_back("last-event-id", *ts.position);
    ts.sent_position = ts.position.has_value();
    ts.no_connection = true;
    auto raw = net::send_device_request(engine.net(), request);
    if (!raw) {
      ts.no_connection = is_transport_kind(raw.error().kind);
      ts.error = raw.error().message;
    } else {
      net::RawAnswer answer = std::move(raw).value();
      std::uint16_t status = answer.status;
      if (status == 401) {
        if (answer.open_body) answer.open_body->cancel();
        // An outdated task must not clear the token and stream of the session that replaced it.
        if (!is_current_stream(engine, generation)) return;
        {
          std::lock_guard<std::mutex> l(engine.mu);
          engine.state.session_token.reset();
          engine.state.stream_open = false;
          engine.state.stream_task.reset();
        }
        engine.emit(simple_event("unauthorized"));
        update_sync_state(engine);
        return;
      }
      if (status >= 200 && status <= 299 && !answer.open_body) {
        ts.no_connection = false;
        ts.error = texts::kStreamClosed;
      } else if (status >= 200 && status <= 299) {
        delay = config.first_reconnect_delay;
        // Only a reconnection that sent a position waits for "resumed" or "reset". The first
        // opening is announced at once, even when it sent a stored cursor.
        ts.resume_pending = !ts.first_opening && ts.sent_position;
        ts.resume_deadline = SteadyClock::now() + config.resume_deadline;
        if (!ts.resume_pending) {
          set_stream_open(engine, true);
          engine.emit(simple_event("open"));
        }
        ts.first_opening = false;
        if (read_stream(engine, generation, task, ts, std::move(answer.open_body)) ==
            ReadEnd::TaskEnds) {
          return;
        }
      } else {
        if (answer.open_body) answer.open_body->cancel();
        ts.no_connection = false;
        ts.error = fmt::format(fmt::runtime(texts::kHttpStatus), status);
      }
    }
    // Failure or end.
    if (stop.stop_requested() || !is_current_stream(engine, generation)) return;
    set_stream_open(engine, false);
    OrdersStreamEvent down;
    down.type = "down";
    down.error = ts.error;
    engine.emit(down);
    if (ts.no_connection) {
      record_contact_failure(
          engine,
          fmt::format(fmt::runtime(engine.kazakh() ? texts::kUnreachableKk : texts::kUnreachableRu),
                      ts.error));
    }
    if (sleep_or_stop(stop, stretched_delay(delay, engine.random_byte()))) return;
    // With a first delay of 1 s and a cap of 30 s the waits are 1, 2, 4, 8, 16 and then 30 s, each
    // before its random stretch. An opened stream starts the row again.
    delay = std::min(delay * 2, config.reconnect_delay_cap);
  }
}

void set_sync_session(const std::shared_ptr<SyncEngine>& engine, std::optional<std::string> token) {
  if (!engine->started.load()) return;
  if (token && token->empty()) token.reset();
  std::shared_ptr<StreamTask> old;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> l(engine->mu);
    auto& st = engine->state;
    // The same token again changes nothing while its task is set, so repeated calls do not break a
    // running stream.
    bool change = st.session_token.has_value() != token.has_value() ||
                  (token && (*st.session_token != *token || !st.stream_task));
    if (!change) return;
    old = std::move(st.stream_task);
    st.stream_task.reset();
    st.session_token = token;
    // Counted up on sign-out too, so the old task sees itself outdated even before its abort.
    generation = ++st.stream_generation;
    st.stream_open = false;
  }
  if (old) old->abort();
  if (token) {
    auto task = std::make_shared<StreamTask>();
    SyncEngine* raw = engine.get();
    // The thread holds plain pointers, so the engine and the task must outlive it. Exceptions are
    // caught because one leaving a thread function ends the process.
    task->thread = std::thread([raw, t = *token, generation, task_ptr = task.get()] {
      try {
        run_orders_stream(*raw, t, generation, *task_ptr);
      } catch (...) {
      }
      task_ptr->finished.store(true);
    });
    engine->keep_stream_task(task);
    std::lock_guard<std::mutex> l(engine->mu);
    // The mutex was released while the thread started, so another call may have raised the
    // generation; this task is then aborted instead of replacing the newer one.
    if (engine->state.stream_generation == generation) {
      engine->state.stream_task = task;
    } else {
      task->abort();
    }
  }
  update_sync_state(*engine);
}

}  // namespace till::sync
