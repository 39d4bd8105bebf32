// Printer workers: one thread per printer id that got work, printing its jobs one after another.
#include <fmt/format.h>

#include "core/utf8.h"
#include "print_loop/print_loop.h"
#include "print_loop/texts.h"
#include "spool/escpos.h"

namespace till::print_loop {

std::string worker_thread_name(const std::string& printer_id) {
  return "printer-" + utf8_prefix_chars(printer_id, 20);
}

namespace {

// Sleeps unless stop is requested first; false when stopping.
bool pause_for(std::stop_token stop, milliseconds d) {
  // The mutex and condition variable are local and nobody notifies them, so only the timeout or a
  // stop request ends the wait.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> l(mu);
  // The predicate stays false, so wait_for returns false either way; the stop token then tells a
  // finished pause from a stop.
  return !cv.wait_for(l, stop, d, [] { return false; }) && !stop.stop_requested();
}

Status print_one(const WorkerJob& job, const PrinterIo& io, const Clock& clock,
                 milliseconds retry_base, std::stop_token stop) {
  // With a margin of 5000, a job with 4999 ms of lease left fails before the printer is touched;
  // one with 5000 left goes ahead.
  if (job.lease_until && *job.lease_until - clock.now_millis() < job.margin_ms) {
    return fail(std::string(texts::kLease));
  }
  const PrinterConfig& printer = job.printer;
  const std::string paper_out = fmt::format(texts::kPaperOut, printer.name);
  Status last;
  for (std::uint32_t attempt = 0;; ++attempt) {
    Status outcome;
    bool out_of_paper = false;
    if (printer.check_paper) {
      auto paper = io.probe(printer);
      // A probe that gives no value does not count as paper out, and the send is still tried.
      if (paper && *paper == PaperStatus::PaperOut) out_of_paper = true;
    }
    if (out_of_paper) {
      outcome = fail(paper_out);
    } else {
      Bytes bytes =
          build_escpos_bytes(job.lines, printer.codepage, printer_code_table(printer), printer.cut);
      outcome = io.send(printer, bytes);
      if (outcome) return outcome;
    }
    // Paper out ends the job at once, without retries. The count is compared after the try, so
    // even attempts of 0 or 1 gives one try.
    if (outcome.error() == paper_out || attempt + 1 >= job.attempts) return outcome;
    // The pause doubles: a base of 100 ms gives 100, 200, 400. Capping the shift at 20 keeps it
    // within the 64-bit range.
    if (!pause_for(stop, retry_base * (1LL << std::min<std::uint32_t>(attempt, 20)))) {
      return outcome;
    }
  }
}

}  // namespace

void run_printer_worker(WorkerChannel& channel, const PrinterIo& io, const Clock& clock,
                        milliseconds retry_base, std::stop_token stop) {
  while (auto job = channel.receive()) {
    Status outcome;
    try {
      outcome = print_one(*job, io, clock, retry_base, stop);
    } catch (const std::exception& e) {
      // An exception becomes the outcome of this job, so the loop goes on to the next one and the
      // reply is still sent.
      outcome = fail(std::string(e.what()));
    }
    if (job->reply) job->reply->send(std::move(outcome));
  }
}

std::shared_ptr<WorkerChannel> ensure_printer_worker(Printing& p, const std::string& printer_id) {
  // The lock covers lookup, start and insert, so two callers with the same id share one channel
  // and one thread.
  std::lock_guard<std::mutex> l(p.workers_mu);
  if (auto it = p.workers.find(printer_id); it != p.workers.end()) return it->second;
  auto channel = std::make_shared<WorkerChannel>();
  bool started =
      !p.stopping() &&
      p.spawn(worker_thread_name(printer_id),
              [channel, io = p.env.io, clock = p.env.clock, base = p.env.pauses.worker_retry_base](
                  std::stop_token st) { run_printer_worker(*channel, io, *clock, base, st); });
  if (!started) {
    // While the loop stops nothing starts, and that is no failure to log.
    if (!p.stopping()) p.env.log(LogLevel::Error, texts::kLogSource, texts::kWorkerNotStarted);
    channel->close();
  }
  p.workers[printer_id] = channel;
  return channel;
}

}  // namespace till::print_loop
