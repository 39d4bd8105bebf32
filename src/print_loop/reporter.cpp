// The result reporter (server rows printed or failed but not yet reported, and the hourly prune),
// the printer watch (printer checks every 30 s while nothing prints), the start of the loop and
// the print_status snapshot.
#include <algorithm>

#include "print_loop/print_loop.h"
#include "print_loop/texts.h"

namespace till::print_loop {

// Sends the stored results of server jobs to the cloud, checks printers while no ticket is in
// progress, and gives the window a snapshot of the loop. start_print_loop_tasks spawns one thread
// of control per loop, and each loop runs its cycle, waits, and ends when its stop token is set.
// report_cycle returns true when a send failed, and next_report_wait turns that into a short
// growing pause or the normal interval. The snapshot takes job rows from the database and the rest
// from the state guarded by state_mu.
bool report_cycle(Printing& p) {
  auto listed = run_blocking(p, [&p] { return list_unreported_results_locked(*p.db); });
  std::vector<PrintJob> rows;
  // A failed read leaves rows empty, so the cycle counts as a success and the next look comes
  // after the full interval.
  if (listed && listed->ok()) rows = std::move(*listed).value();
  for (const auto& row : rows) {
    if (p.stopping()) return false;
    if (row.source == JobSource::Local) continue;
    // A row whose report finish_ticket is sending, or has sent since the list was read, is not
    // sent again.
    auto sent =
        report_result_once(p, row, row.state == PrintJobState::Printed, row.error.value_or(""));
    // The first failed send ends the cycle; the rows after it stay unreported until the next one.
    if (sent == ReportSent::Failed) return true;
  }
  return false;
}

// With a start of 10 ms and an interval of 100 ms, failures in a row wait 10, 20, 40, 80, then 100
// ms each time; one success sets the backoff back to 10.
milliseconds next_report_wait(bool failed, milliseconds& backoff, milliseconds interval,
                              milliseconds start) {
  if (!failed) {
    backoff = start;
    return interval;
  }
  milliseconds wait = backoff;
  backoff = std::min(backoff * 2, interval);
  return wait;
}

void run_result_reporter(Printing& p, std::stop_token stop) {
  milliseconds backoff = p.env.pauses.report_backoff_start;
  std::optional<std::chrono::steady_clock::time_point> last_prune;
  while (!stop.stop_requested()) {
    const bool failed = report_cycle(p);
    auto now = std::chrono::steady_clock::now();
    // The first pass prunes at once. The time is noted before the prune, so a failed prune also
    // waits the whole period.
    if (!last_prune || now - *last_prune > p.env.pauses.prune_every) {
      last_prune = now;
      auto qenv = p.queue_env();
      run_blocking(p, [&p, qenv] { return prune_print_queue_locked(*p.db, qenv).ok(); });
    }
    p.report_wake.wait_for(stop, next_report_wait(failed, backoff, p.config.report_interval,
                                                  p.env.pauses.report_backoff_start));
  }
}

bool watch_cycle(Printing& p) {
  // A ticket counts as active from before its rendering until its last printer has replied, so a
  // slow page also holds the checks off.
  if (p.active_prints.load() > 0) return false;
  PrintContext ctx = p.context();
  for (const auto& printer : ctx.printers) {
    if (p.stopping()) break;
    auto check = run_blocking(p, [&p, printer] { return p.env.io.health(printer); });
    // Without an answer the printer keeps the status it had.
    if (!check || !*check) continue;
    set_printer_status(p, printer.id, printer.name, (*check)->state, (*check)->reason);
  }
  return true;
}

void run_printer_watch(Printing& p, std::stop_token stop) {
  for (;;) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> l(mu);
    // The predicate never holds, so only the interval or a stop request ends this wait.
    cv.wait_for(l, stop, p.config.printer_watch_interval, [] { return false; });
    if (stop.stop_requested()) return;
    watch_cycle(p);
  }
}

void start_print_loop_tasks(Printing& p) {
  if (p.started.exchange(true)) return;
  // The requeue of interrupted rows is waited for here, before the claim loop can bring in new
  // jobs.
  resume_interrupted_prints(p);
  p.spawn("print-heartbeat", [&p](std::stop_token st) { run_heartbeat_loop(p, st); });
  p.spawn("print-claim", [&p](std::stop_token st) { run_claim_loop(p, st); });
  p.spawn("print-reporter", [&p](std::stop_token st) { run_result_reporter(p, st); });
  p.spawn("print-watch", [&p](std::stop_token st) { run_printer_watch(p, st); });
}

PrintStatus read_print_status(Printing& p) {
  PrintStatus s;
  {
    // This scope lets the database go before state_mu is taken; if the lock or the read fails,
    // recent stays empty.
    auto guard = p.db->lock();
    if (guard) {
      auto recent = list_recent_print_jobs(guard->conn(), 20);
      if (recent) s.recent = std::move(recent).value();
    }
  }
  {
    std::lock_guard<std::mutex> l(p.state_mu);
    s.status = p.loop_status;
    for (const auto& [id, st] : p.printers) s.printers.push_back(st);
    s.printed_count = p.printed_count;
    s.capabilities = p.capabilities;
  }
  std::stable_sort(s.printers.begin(), s.printers.end(),
                   [](const PrinterStatus& a, const PrinterStatus& b) { return a.name < b.name; });
  return s;
}

std::string write_print_status(const PrintStatus& s) {
  json::OrderedJson o = json::OrderedJson::object();
  o["status"] = loop_status_to_json(s.status);
  json::OrderedJson printers = json::OrderedJson::array();
  for (const auto& st : s.printers) printers.push_back(printer_status_to_json(st));
  o["printers"] = std::move(printers);
  o["printedCount"] = s.printed_count;
  json::OrderedJson recent = json::OrderedJson::array();
  for (const auto& job : s.recent) recent.push_back(print_job_to_json(job));
  o["recent"] = std::move(recent);
  o["capabilities"] = s.capabilities;
  return json::write_record(o);
}

}  // namespace till::print_loop
