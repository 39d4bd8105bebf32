// Printing: the one shared state of the print loop, built once by the setup step when till.sqlite
// opened and shared by reference with the claim loop, the heartbeat, the reporter, the printer
// watch, the printer workers, the tickets in progress and the print commands. It holds the timing
// configuration, the server connection and the database, the live status the window sees (loop
// status, printer statuses, capabilities, extras, server clock offset), the three wake-ups and
// the registries through which tasks hand each other results (workers, result waiters, render
// waiters). Every member may be used from any thread; the state lock and the three registry
// locks are held only briefly, never two at once and never while waiting or emitting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "applog/applog.h"
#include "core/clock.h"
#include "core/notifier.h"
#include "core/result.h"
#include "core/thread_pool.h"
#include "localdb/shared_db.h"
#include "net/net_state.h"
#include "print_loop/records.h"
#include "print_queue/print_queue.h"
#include "settings/printer_config.h"
#include "spool/printer_checks.h"
#include "spool/printer_output.h"

namespace till::print_loop {

using std::chrono::milliseconds;

// The fixed timings of the loop; the defaults are those of production.
struct PrintLoopConfig {
  std::uint64_t claim_wait_ms = 25000;
  milliseconds heartbeat_interval{10000};
  milliseconds claim_idle_wait{1500};
  milliseconds claim_backoff_max{15000};
  milliseconds printer_watch_interval{30000};
  milliseconds lease_margin{5000};
  milliseconds render_timeout{5000};
  milliseconds claim_blocked_wait{10000};
  milliseconds report_interval{15000};
};

// The smaller fixed pauses and bounds; injectable so that tests run in milliseconds.
struct PrintPauses {
  milliseconds busy_pause{500};             // claim loop: syncing, paused or too many prints
  milliseconds claim_pause_hold{60000};     // how long one claimPaused = true holds
  milliseconds same_key_retry{100};         // another row with the ticket key is printing
  milliseconds same_key_give_up{30000};     // then a local row prints as a reprint
  milliseconds worker_retry_base{500};      // 500 ms, 1 s, ... between a printer's attempts
  milliseconds report_backoff_start{1000};  // the reporter after a failed report
  milliseconds prune_every{3600000};
  // A local print whose ticket ended without finishing its row waits this long for another
  // print of the row, then answers "Печать прервана".
  milliseconds local_wait_bound{120000};
  // A render request made while no page listens waits this long for one (the window may still be
  // loading or logging in); a server job waits no longer than its lease allows.
  milliseconds render_listener_wait{180000};
};

// Printer output, the real functions by default; tests put counting or failing ones here.
struct PrinterIo {
  std::function<Status(const PrinterConfig&, std::string_view)> send;
  std::function<Result<PaperStatus>(const PrinterConfig&)> probe;
  std::function<std::optional<HealthCheck>(const PrinterConfig&)> health;
  static PrinterIo real(OutputTimings timings = {});
};

struct PrintEnv {
  const Clock* clock = &system_clock();
  ThreadPool* tasks = nullptr;     // reply collection, finishing, batches
  ThreadPool* blocking = nullptr;  // database work and printer checks
  PrinterIo io = PrinterIo::real();
  PrintPauses pauses;
  std::function<void(LogLevel, std::string_view, std::string_view)> log = write_log;
};

struct OutboxBacklog {
  std::uint64_t pending = 0;
  std::optional<std::string> oldest;
};

// The snapshot the context callable gives: the settings read afresh and the sync engine's data.
struct PrintContext {
  std::vector<PrinterConfig> printers;
  std::optional<std::string> receipt_printer_id;
  std::optional<OutboxBacklog> outbox_backlog;
  bool print_loop_in_window = false;
  bool syncing = false;
};

using ContextFn = std::function<PrintContext()>;
using EmitFn = std::function<void(const PrintEvent&)>;

// A one-shot outcome of one printer job: success or a failure text. A reply dropped unanswered
// answers "closed" (nullopt) once.
class WorkerReply {
 public:
  using Fn = std::function<void(std::optional<Status>)>;
  explicit WorkerReply(Fn fn) : fn_(std::move(fn)) {}
  ~WorkerReply() { settle(std::nullopt); }
  WorkerReply(const WorkerReply&) = delete;
  WorkerReply& operator=(const WorkerReply&) = delete;
  void send(Status outcome) { settle(std::move(outcome)); }
  // Drops the reply without answering (the sender answers for the job itself).
  void cancel() {
    std::lock_guard<std::mutex> l(mu_);
    fn_ = nullptr;
  }

 private:
  void settle(std::optional<Status> outcome) {
    Fn fn;
    {
      std::lock_guard<std::mutex> l(mu_);
      fn = std::move(fn_);
      fn_ = nullptr;
    }
    if (fn) fn(std::move(outcome));
  }
  std::mutex mu_;
  Fn fn_;
};

// One print job for one printer.
struct WorkerJob {
  std::optional<std::int64_t> lease_until;
  PrinterConfig printer;
  std::vector<std::string> lines;
  std::int64_t margin_ms = 5000;
  std::shared_ptr<WorkerReply> reply;
  std::uint32_t attempts = 1;
};

// An unbounded first-in first-out channel of worker jobs.
class WorkerChannel {
 public:
  // False when the channel is closed (the worker is gone).
  bool send(WorkerJob job);
  // The next job; nullopt when the channel is closed and empty.
  std::optional<WorkerJob> receive();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WorkerJob> jobs_;
  bool closed_ = false;
};

// What a local print command waits for: the row's result, or nothing when it was given up.
using ResultWaiterFn = std::function<void(std::optional<PrintResult>)>;

// A render request waiting for the window's answer: answered once, with the variants or with
// nothing (time-out, replaced, stopping).
class RenderSlot {
 public:
  using Fn = std::function<void(std::optional<std::vector<Variant>>)>;
  explicit RenderSlot(Fn fn) : fn_(std::move(fn)) {}
  void answer(std::optional<std::vector<Variant>> variants) {
    Fn fn;
    {
      std::lock_guard<std::mutex> l(mu_);
      fn = std::move(fn_);
      fn_ = nullptr;
    }
    if (fn) fn(std::move(variants));
  }

  // A request of a job with a lease: until this moment (ms, the loop's clock) it is sent again
  // each render timeout while no answer came (a page busy past the timeout, or one that missed
  // it while its listener restarted), and a late answer is taken. None: the first render
  // timeout ends the wait. Set before the request is first sent, never changed afterwards.
  std::optional<std::int64_t> resend_until;

 private:
  std::mutex mu_;
  Fn fn_;
};

class Printing : public std::enable_shared_from_this<Printing> {
 public:
  Printing(std::string app_version, PrintLoopConfig config, std::shared_ptr<net::NetState> net,
           std::shared_ptr<localdb::SharedDb> db, ContextFn context, EmitFn emit, PrintEnv env);
  ~Printing();
  Printing(const Printing&) = delete;
  Printing& operator=(const Printing&) = delete;

  const std::string app_version;
  const PrintLoopConfig config;
  const std::shared_ptr<net::NetState> net;
  const std::shared_ptr<localdb::SharedDb> db;
  const ContextFn context;
  const EmitFn emit;
  const PrintEnv env;

  std::int64_t now_ms() const { return env.clock->now_millis(); }
  QueueEnv queue_env() const { return QueueEnv{env.clock, env.log}; }

  // The state lock and what it guards.
  std::mutex state_mu;
  Extras extras;                                 // never holds perf
  std::optional<std::int64_t> server_offset_ms;  // server clock minus till clock
  PrintLoopStatus loop_status;
  std::vector<std::string> capabilities;
  std::optional<std::chrono::steady_clock::time_point> claim_paused_at;
  std::map<std::string, PrinterStatus> printers;
  std::uint64_t printed_count = 0;
  // Rows whose result report is being sent right now (finish_ticket's own or the reporter's).
  std::set<std::string> reports_on_their_way;

  Notifier claim_wake;
  Notifier heartbeat_wake;
  Notifier report_wake;
  std::atomic<std::uint64_t> active_prints{0};
  std::once_flag resume_once;
  std::atomic<bool> started{false};

  // Workers: printer id -> job channel.
  std::mutex workers_mu;
  std::map<std::string, std::shared_ptr<WorkerChannel>> workers;

  // Result waiters: row id -> every local command waiting for that row, by token.
  std::mutex waiters_mu;
  std::map<std::string, std::map<std::uint64_t, ResultWaiterFn>> result_waiters;
  std::uint64_t next_waiter = 1;

  // Render waiters: request id -> the waiting ticket's slot.
  std::mutex render_mu;
  std::map<std::string, std::shared_ptr<RenderSlot>> render_waiters;
  // Whether a page listens for render requests; requests made while none does are held here
  // (request id -> the ticket to send) and sent when one starts listening.
  struct HeldRender {
    json::Json ticket;
    std::weak_ptr<RenderSlot> slot;
  };
  bool render_listening = false;
  std::map<std::string, HeldRender> held_renders;

  // Stopping: loops and workers watch this token; stop() ends and joins them.
  std::stop_token stop_token() const { return stop_.get_token(); }
  bool stopping() const { return stop_.stop_requested(); }
  // Starts a long-running thread of the loop with that name; false when it did not start.
  bool spawn(const std::string& name, std::function<void(std::stop_token)> body);
  // Calls fn after `after` on the loop's timer thread (or at stop, with stopping() true).
  void after(milliseconds after, std::function<void()> fn);
  // Ends every loop, timer and worker and joins their threads. Idempotent; never from a loop.
  void stop();

 private:
  void run_timer(std::stop_token st);

  std::stop_source stop_;
  std::mutex threads_mu_;
  std::vector<std::jthread> threads_;
  std::mutex timer_mu_;
  std::condition_variable_any timer_cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  bool timer_started_ = false;
  bool stopped_ = false;
};

std::shared_ptr<Printing> build_printing_state(std::shared_ptr<net::NetState> net,
                                               std::shared_ptr<localdb::SharedDb> db,
                                               ContextFn context, EmitFn emit, std::string version,
                                               PrintLoopConfig config, PrintEnv env);

// The loop's status; emits "print:loop" when state, wait, error or retry changed.
void set_loop_status(Printing& p, const std::string& state,
                     std::optional<milliseconds> retry = std::nullopt,
                     std::optional<std::string> error = std::nullopt);
// A printer's status; emits "print:printer" when name, state or reason changed.
void set_printer_status(Printing& p, const std::string& id, const std::string& name,
                        const std::string& state, std::optional<std::string> reason);
void set_printer_statuses_from_results(Printing& p, const std::vector<PrinterResult>& results);
bool is_claim_paused(Printing& p);

// Registers one more waiter for the row; returns its token. Every waiter of the row gets the
// row's result.
std::uint64_t register_result_waiter(Printing& p, const std::string& row_id, ResultWaiterFn fn);
// Removes only that waiter, which is not called.
void drop_result_waiter(Printing& p, const std::string& row_id, std::uint64_t token);
// Removes that waiter and calls it with nothing ("Печать прервана"); false when it was gone.
bool give_up_result_waiter(Printing& p, const std::string& row_id, std::uint64_t token);

// The result of a row with its identifying fields filled in, at = now.
PrintResult result_of_row(Printing& p, const PrintJob& job, PrintOutcome outcome);
void record_finished_ticket(Printing& p, const PrintJob& job, PrintOutcome outcome,
                            std::vector<PrinterResult> results, std::optional<std::string> error,
                            PrintTimings timings);
void deliver_render_answer(Printing& p, const std::string& request_id,
                           std::vector<Variant> variants);
// The page says it listens for render requests (or no longer does; a page that went away no
// longer listens). Starting to listen sends the held requests, each with its own render timeout.
void set_render_listener(Printing& p, bool listening);
// Sends one render request to the listening page and starts its render timeout (sent again
// until the slot's resend_until, when it has one).
void send_render_request(Printing& p, const std::string& id, json::Json ticket,
                         const std::shared_ptr<RenderSlot>& slot);

// heartbeatWake then claimWake.
void print_loop_wake(Printing& p);

// Runs fn on the blocking pool and waits for it; nullopt when it did not complete.
template <class F>
auto run_blocking(Printing& p, F fn) -> std::optional<decltype(fn())> {
  if (!p.env.blocking) {
    try {
      return fn();
    } catch (...) {
      return std::nullopt;
    }
  }
  return p.env.blocking->run(std::move(fn));
}

// Posts fn to the task pool; runs it on this thread when there is no pool.
void run_task(Printing& p, std::function<void()> fn);

}  // namespace till::print_loop
