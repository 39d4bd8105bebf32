/*
 * Keeps the print loop's shared state and moves work and results between its threads. Printer jobs
 * travel through per-printer channels; results, render answers and timer calls are callbacks
 * parked in maps, taken out under a lock and called after it is released, so a callback may come
 * back into this state. Status changes are written under the state lock and emitted from a copy
 * afterwards. Threads start through spawn() until stop() refuses new ones, wakes the sleeping
 * ones, answers waiting renders with nothing and joins.
 */
#include "print_loop/printing.h"

#include <pthread.h>

#include <algorithm>

namespace till::print_loop {

PrinterIo PrinterIo::real(OutputTimings timings) {
  PrinterIo io;
  io.send = [timings](const PrinterConfig& p, std::string_view bytes) {
    return send_to_printer(p, bytes, timings);
  };
  io.probe = [timings](const PrinterConfig& p) { return probe_paper_status(p, timings); };
  io.health = [timings](const PrinterConfig& p) { return check_printer_health(p, timings); };
  return io;
}

// After close() the job is refused and destroyed with the parameter, once the lock is released; if
// it held the last reference to an unsettled reply, that reply answers "closed" by itself.
bool WorkerChannel::send(WorkerJob job) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

// Blocks without watching any stop token, so only a job or close() ends the wait. As close() also
// empties the queue, jobs still waiting at that moment are never returned here.
std::optional<WorkerJob> WorkerChannel::receive() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return closed_ || !jobs_.empty(); });
  if (jobs_.empty()) return std::nullopt;
  WorkerJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void WorkerChannel::close() {
  // Declared before the lock's scope so that the jobs are destroyed after it; a reply's callback
  // could otherwise run with the channel locked.
  std::deque<WorkerJob> dropped;
  {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  // The dropped jobs' replies answer "closed" here, outside the lock.
}

Printing::Printing(std::string version, PrintLoopConfig cfg, std::shared_ptr<net::NetState> n,
                   std::shared_ptr<localdb::SharedDb> d, ContextFn ctx, EmitFn em, PrintEnv e)
    : app_version(std::move(version)),
      config(cfg),
      net(std::move(n)),
      db(std::move(d)),
      context(std::move(ctx)),
      emit(std::move(em)),
      env(std::move(e)) {
  loop_status.at = now_ms();
}

Printing::~Printing() { stop(); }

// The stopped check and the insertion share one lock, so a thread is either in the list that
// stop() joins or is never started. The body gets the shared stop_ token, not the jthread's own,
// so one request ends them all.
bool Printing::spawn(const std::string& name, std::function<void(std::stop_token)> body) {
  std::lock_guard<std::mutex> l(threads_mu_);
  if (stopped_) return false;
  try {
    auto token = stop_.get_token();
    threads_.emplace_back([body = std::move(body), token, name] {
      // Linux allows 15 bytes plus the terminator and rejects a longer name outright, hence the
      // cut.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      try {
        body(token);
      } catch (...) {
        // A loop that broke ends; the rest of the program goes on.
      }
    });
    return true;
  } catch (...) {
    return false;
  }
}

void Printing::after(milliseconds delay, std::function<void()> fn) {
  bool start = false;
  {
    std::lock_guard<std::mutex> l(timer_mu_);
    timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
    // Read and set under the lock, so that of several first callers exactly one starts the timer
    // thread.
    start = !timer_started_;
    timer_started_ = true;
  }
  timer_cv_.notify_all();
  if (start) spawn("print-timer", [this](std::stop_token st) { run_timer(st); });
}

void Printing::run_timer(std::stop_token st) {
  std::unique_lock<std::mutex> l(timer_mu_);
  while (!st.stop_requested()) {
    if (timers_.empty()) {
      timer_cv_.wait(l, st, [&] { return !timers_.empty(); });
      continue;
    }
    auto first = timers_.begin()->first;
    if (std::chrono::steady_clock::now() < first) {
      timer_cv_.wait_until(l, st, first, [&] { return false; });
      continue;
    }
    // The call is taken out of the map and the lock dropped before it runs, because a callback may
    // call after() again, as the render timeout does. Calls run one at a time, so a slow one
    // delays those behind it.
    auto fn = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    l.unlock();
    try {
      fn();
    } catch (...) {
    }
    l.lock();
  }
  // At stop the pending calls run once, so that nobody waits for them for ever.
  auto pending = std::move(timers_);
  // A moved-from map is valid but not guaranteed to be empty.
  timers_.clear();
  l.unlock();
  // These run before their time with stopping() true. A callback that re-arms itself must check
  // that first, because this thread takes nothing more from the map after this pass.
  for (auto& [at, fn] : pending) {
    try {
      fn();
    } catch (...) {
    }
  }
}

// The order matters: new threads are refused first, then the sleepers are woken, and joining comes
// last. A second call returns at once, even if the first is still joining.
void Printing::stop() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard<std::mutex> l(threads_mu_);
    if (stopped_) return;
    stopped_ = true;
    stop_.request_stop();
  }
  claim_wake.notify();
  heartbeat_wake.notify();
  report_wake.notify();
  {
    std::lock_guard<std::mutex> l(workers_mu);
    // Workers sleep in receive(), which does not see the stop token; without closing their
    // channels the joins below would wait for ever.
    for (auto& [id, channel] : workers) channel->close();
  }
  std::map<std::string, std::shared_ptr<RenderSlot>> renders;
  {
    std::lock_guard<std::mutex> l(render_mu);
    renders.swap(render_waiters);
  }
  {
    std::lock_guard<std::mutex> l(render_mu);
    held_renders.clear();
  }
  for (auto& [id, slot] : renders) slot->answer(std::nullopt);
  {
    std::lock_guard<std::mutex> l(threads_mu_);
    // Joined from a local list with the lock free, since a thread still inside spawn() needs that
    // lock to finish.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    // A thread cannot join itself, so the calling thread is let go instead.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

// The object must be owned by a shared_ptr: the render timers reach it through weak_from_this(),
// which stays empty otherwise, and they would then give up at the first timeout.
std::shared_ptr<Printing> build_printing_state(std::shared_ptr<net::NetState> net,
                                               std::shared_ptr<localdb::SharedDb> db,
                                               ContextFn context, EmitFn emit, std::string version,
                                               PrintLoopConfig config, PrintEnv env) {
  return std::make_shared<Printing>(std::move(version), config, std::move(net), std::move(db),
                                    std::move(context), std::move(emit), std::move(env));
}

void set_loop_status(Printing& p, const std::string& state, std::optional<milliseconds> retry,
                     std::optional<std::string> error) {
  std::optional<PrintLoopStatus> changed;
  {
    std::lock_guard<std::mutex> l(p.state_mu);
    bool wait = std::find(p.capabilities.begin(), p.capabilities.end(), "print_wait") !=
                p.capabilities.end();
    std::optional<std::uint64_t> retry_ms;
    // A negative pause is shown as zero: -5 ms becomes 0.
    if (retry) retry_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, retry->count()));
    PrintLoopStatus& s = p.loop_status;
    // Compared before the fields are overwritten. The time is left out, so repeating a status
    // refreshes `at` without an event, while a retry going from 1000 to 2000 ms does emit.
    bool differs =
        s.state != state || s.wait != wait || s.error != error || s.retry_in_ms != retry_ms;
    s.state = state;
    s.retry_in_ms = retry_ms;
    s.error = std::move(error);
    s.wait = wait;
    s.at = p.now_ms();
    if (differs) changed = s;
  }
  if (changed) p.emit(*changed);
}

void set_printer_status(Printing& p, const std::string& id, const std::string& name,
                        const std::string& state, std::optional<std::string> reason) {
  PrinterStatus status;
  {
    std::lock_guard<std::mutex> l(p.state_mu);
    auto it = p.printers.find(id);
    // An unchanged status keeps its old time, so unlike the loop's status `at` here tells when the
    // printer last changed.
    if (it != p.printers.end() && it->second.state == state && it->second.reason == reason &&
        it->second.name == name) {
      return;
    }
    status = PrinterStatus{id, name, state, std::move(reason), p.now_ms()};
    p.printers[id] = status;
  }
  p.emit(status);
}

void set_printer_statuses_from_results(Printing& p, const std::vector<PrinterResult>& results) {
  PrintContext ctx = p.context();
  for (const auto& r : results) {
    // The id stands in for the name when the printer is no longer in the settings.
    std::string name = r.printer_id;
    for (const auto& printer : ctx.printers) {
      if (printer.id == r.printer_id) {
        name = printer.name;
        break;
      }
    }
    if (r.ok) {
      set_printer_status(p, r.printer_id, name, "ready", std::nullopt);
    } else {
      set_printer_status(p, r.printer_id, name, "problem", r.error);
    }
  }
}

// The pause lapses by itself: with the default hold of 60000 ms it still holds at 59999 ms and is
// over at 60000. The steady clock keeps changes of the system time out of it.
bool is_claim_paused(Printing& p) {
  std::lock_guard<std::mutex> l(p.state_mu);
  if (!p.claim_paused_at) return false;
  auto elapsed = std::chrono::steady_clock::now() - *p.claim_paused_at;
  return elapsed < p.env.pauses.claim_pause_hold;
}

std::uint64_t register_result_waiter(Printing& p, const std::string& row_id, ResultWaiterFn fn) {
  std::lock_guard<std::mutex> l(p.waiters_mu);
  std::uint64_t token = p.next_waiter++;
  p.result_waiters[row_id].emplace(token, std::move(fn));
  return token;
}

namespace {

// Finding and removing are one step under the lock, so when giving up, dropping and a finished row
// race for a waiter, only one of them gets it. The row's entry goes with its last waiter.
std::optional<ResultWaiterFn> take_waiter(Printing& p, const std::string& row_id,
                                          std::uint64_t token) {
  std::lock_guard<std::mutex> l(p.waiters_mu);
  auto it = p.result_waiters.find(row_id);
  if (it == p.result_waiters.end()) return std::nullopt;
  auto w = it->second.find(token);
  if (w == it->second.end()) return std::nullopt;
  ResultWaiterFn fn = std::move(w->second);
  it->second.erase(w);
  if (it->second.empty()) p.result_waiters.erase(it);
  return fn;
}

}  // namespace

void drop_result_waiter(Printing& p, const std::string& row_id, std::uint64_t token) {
  take_waiter(p, row_id, token);
}

bool give_up_result_waiter(Printing& p, const std::string& row_id, std::uint64_t token) {
  auto fn = take_waiter(p, row_id, token);
  if (!fn) return false;
  (*fn)(std::nullopt);
  return true;
}

PrintResult result_of_row(Printing& p, const PrintJob& job, PrintOutcome outcome) {
  PrintResult r;
  r.id = job.id;
  r.source = job.source;
  r.key = job.ticket_key;
  r.order_id = job.order_id;
  r.number = job.number;
  r.station = job.station_name;
  r.kind = job.kind;
  r.outcome = outcome;
  r.reprint = job.reprint;
  r.at = p.now_ms();
  return r;
}

// All waiters of the row are taken at once, then each gets its own copy of the result; one that
// throws stops neither the others nor the event. A waiter registered after the taking waits for a
// later result of the row.
void record_finished_ticket(Printing& p, const PrintJob& job, PrintOutcome outcome,
                            std::vector<PrinterResult> results, std::optional<std::string> error,
                            PrintTimings timings) {
  PrintResult r = result_of_row(p, job, outcome);
  r.results = std::move(results);
  r.error = std::move(error);
  r.timings = timings;
  std::map<std::uint64_t, ResultWaiterFn> waiting;
  {
    std::lock_guard<std::mutex> l(p.waiters_mu);
    auto it = p.result_waiters.find(job.id);
    if (it != p.result_waiters.end()) {
      waiting = std::move(it->second);
      p.result_waiters.erase(it);
    }
  }
  for (auto& [token, fn] : waiting) {
    try {
      fn(r);
    } catch (...) {
    }
  }
  p.emit(std::move(r));
}

namespace {

// One render timeout of a sent request (shorter when its resend time comes first); then, without
// an answer, the request is sent again while its resend time lasts, and ends with nothing after.
void await_render_answer(Printing& p, std::string id, json::Json ticket,
                         std::weak_ptr<RenderSlot> weak_slot) {
  auto slot = weak_slot.lock();
  if (!slot) return;
  milliseconds wait = p.config.render_timeout;
  // With a 5000 ms timeout and 12000 ms left, the waits are 5000, 5000 and 2000 ms, with a resend
  // after the first two. A moment already past gives 0, never a negative wait.
  if (slot->resend_until)
    wait = std::clamp(milliseconds(*slot->resend_until - p.now_ms()), milliseconds(0), wait);
  // Only weak references are captured: the timer map belongs to Printing, so a strong one would
  // keep it alive through its own timer. A slot that has been released makes the call do nothing.
  p.after(wait, [weak = p.weak_from_this(), id = std::move(id), ticket = std::move(ticket),
                 weak_slot]() mutable {
    auto s = weak_slot.lock();
    if (!s) return;
    auto self = weak.lock();
    if (!self || self->stopping() || !s->resend_until || self->now_ms() >= *s->resend_until)
      return s->answer(std::nullopt);
    // Sent under the same id, so an answer to any of the copies reaches the same slot.
    self->emit(RenderRequest{id, ticket});
    await_render_answer(*self, std::move(id), std::move(ticket), weak_slot);
  });
}

}  // namespace

void send_render_request(Printing& p, const std::string& id, json::Json ticket,
                         const std::shared_ptr<RenderSlot>& slot) {
  // The timeout starts only after sending, so time spent held for a listener does not count
  // against it.
  p.emit(RenderRequest{id, ticket});
  await_render_answer(p, id, std::move(ticket), slot);
}

void set_render_listener(Printing& p, bool listening) {
  std::map<std::string, Printing::HeldRender> held;
  {
    std::lock_guard<std::mutex> l(p.render_mu);
    p.render_listening = listening;
    // Taken in the same locked step as the flag, so two pages starting to listen cannot both send
    // the same held request.
    if (listening) held.swap(p.held_renders);
  }
  for (auto& [id, h] : held) {
    // An expired slot means that nobody waits for this rendering any more, so it is not sent.
    if (auto slot = h.slot.lock()) send_render_request(p, id, std::move(h.ticket), slot);
  }
}

void deliver_render_answer(Printing& p, const std::string& request_id,
                           std::vector<Variant> variants) {
  std::shared_ptr<RenderSlot> slot;
  {
    std::lock_guard<std::mutex> l(p.render_mu);
    auto it = p.render_waiters.find(request_id);
    // The normal end for a second answer to a request that was sent twice, or for one whose waiter
    // is already gone.
    if (it == p.render_waiters.end()) return;
    slot = std::move(it->second);
    p.render_waiters.erase(it);
  }
  slot->answer(std::move(variants));
}

void print_loop_wake(Printing& p) {
  p.heartbeat_wake.notify();
  p.claim_wake.notify();
}

void run_task(Printing& p, std::function<void()> fn) {
  if (p.env.tasks) {
    // Kept in a shared pointer so that the callable survives a refused post and can still run
    // here. The caller must therefore hold no lock that fn takes.
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    if (p.env.tasks->post([shared] { (*shared)(); })) return;
    (*shared)();
    return;
  }
  fn();
}

}  // namespace till::print_loop
