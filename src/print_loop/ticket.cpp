// Printing one ticket: rendering, lease test, printer choice, claim of the queue row, variant and
// marker per printer, hand-over to the workers and the collection of their replies.
#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "core/utf8.h"
#include "print_loop/print_loop.h"
#include "print_loop/texts.h"

namespace till::print_loop {

namespace {

bool is_guest_kind(const std::string& kind) {
  return kind == "guest_receipt" || kind == "precheck" || kind == "shift_report";
}

// The end of one ticket's work: one fewer in progress, and the claim loop may look again.
void end_ticket_work(Printing& p) {
  p.active_prints.fetch_sub(1);
  p.claim_wake.notify();
}

// The render handshake: asks the window for the ticket's lines and calls `done` once, on the
// task pool, with the answer or with nothing after the render timeout (or when a later request
// for the same row replaced this one, or the loop stops). While no page listens (the window is
// still loading, logging in or restarting its web process) the request is held, and the render
// timeout starts only when a page starts listening; a request held past `hold_for` ends with
// nothing. With `resend_until` (a job with a lease) a sent request unanswered after the render
// timeout is sent again until then, so that a page slower than the timeout still prints the ticket.
void start_render(Printing& p, const PrintJob& job, milliseconds hold_for,
                  std::optional<std::int64_t> resend_until,
                  std::function<void(std::optional<std::vector<Variant>>)> done) {
  std::weak_ptr<Printing> weak = p.weak_from_this();
  const std::string id = job.id;
  auto holder = std::make_shared<std::weak_ptr<RenderSlot>>();
  auto slot = std::make_shared<RenderSlot>([weak, id, holder, done = std::move(done)](
                                               std::optional<std::vector<Variant>> answer) mutable {
    auto self = weak.lock();
    if (!self) return;
    // Whatever ended the wait, the row's entries go, unless a later request holds them now.
    {
      std::lock_guard<std::mutex> l(self->render_mu);
      auto it = self->render_waiters.find(id);
      if (it != self->render_waiters.end() && it->second == holder->lock())
        self->render_waiters.erase(it);
      auto held = self->held_renders.find(id);
      if (held != self->held_renders.end() && held->second.slot.lock() == holder->lock())
        self->held_renders.erase(held);
    }
    run_task(*self, [done = std::move(done), answer = std::move(answer)]() mutable {
      done(std::move(answer));
    });
  });
  *holder = slot;
  slot->resend_until = resend_until;
  json::Json ticket = job.ticket.raw ? *job.ticket.raw : json::Json(nullptr);
  std::shared_ptr<RenderSlot> replaced;
  bool listening = false;
  {
    std::lock_guard<std::mutex> l(p.render_mu);
    auto& entry = p.render_waiters[id];
    replaced = std::move(entry);
    entry = slot;
    listening = p.render_listening;
    if (listening) {
      p.held_renders.erase(id);
    } else {
      p.held_renders[id] = Printing::HeldRender{ticket, slot};
    }
  }
  if (replaced) replaced->answer(std::nullopt);
  std::weak_ptr<RenderSlot> weak_slot = slot;
  if (listening) return send_render_request(p, id, std::move(ticket), slot);
  // Held: ends with nothing unless a listening page took it over in time.
  p.after(hold_for, [weak, id, weak_slot] {
    auto self = weak.lock();
    auto s = weak_slot.lock();
    if (!self || !s) return;
    {
      std::lock_guard<std::mutex> l(self->render_mu);
      auto held = self->held_renders.find(id);
      if (held == self->held_renders.end() || held->second.slot.lock() != s) return;
      self->held_renders.erase(held);
    }
    s->answer(std::nullopt);
  });
}

enum class ClaimStep { Print, Skip, GiveBack, Nothing };

void log_queue_failure(Printing& p, const std::string& text) {
  p.env.log(LogLevel::Error, texts::kQueueLogSource, text);
}

// One claim attempt; nothing when another row of the ticket key prints and the attempt is to be
// made again after the same-key pause.
std::optional<ClaimStep> claim_once(Printing& p, PrintJob& job, std::int64_t margin_ms,
                                    std::chrono::steady_clock::time_point started) {
  auto qenv = p.queue_env();
  auto r = run_blocking(
      p, [&p, id = job.id, qenv] { return claim_queued_for_printing_locked(*p.db, id, qenv); });
  if (!r) {
    log_queue_failure(p, texts::kQueueUnavailable);
    return ClaimStep::Print;
  }
  if (!*r) {
    log_queue_failure(p, r->error());
    return ClaimStep::Print;
  }
  switch (r->value()) {
    case ClaimOutcome::Claimed:
      return ClaimStep::Print;
    case ClaimOutcome::NotQueued:
      return ClaimStep::Nothing;
    case ClaimOutcome::AlreadyPrinted:
      run_blocking(p, [&p, id = job.id, qenv] {
        return finish_without_printing_locked(*p.db, id, qenv).ok();
      });
      return ClaimStep::Skip;
    case ClaimOutcome::KeyBusy:
      break;
  }
  const bool waited_long =
      std::chrono::steady_clock::now() - started >= p.env.pauses.same_key_give_up;
  if (job.source == JobSource::Server) {
    if (job.lease_until && *job.lease_until - p.now_ms() < margin_ms) return ClaimStep::GiveBack;
    // A server job without a lease would otherwise wait for the other row without end while
    // the claim loop waits for it: after the give-up time it goes back to the server.
    if (!job.lease_until && waited_long) return ClaimStep::GiveBack;
  } else if (waited_long) {
    auto changed =
        run_blocking(p, [&p, id = job.id, qenv] { return start_reprint_locked(*p.db, id, qenv); });
    if (!changed) {
      log_queue_failure(p, texts::kQueueUnavailable);
      return ClaimStep::Print;
    }
    if (!*changed) {
      log_queue_failure(p, changed->error());
      return ClaimStep::Print;
    }
    if (!changed->value()) return ClaimStep::Nothing;
    job.reprint = true;
    return ClaimStep::Print;
  }
  if (p.stopping()) return ClaimStep::Nothing;
  return std::nullopt;
}

// One printer's part of a ticket on its way.
struct Dispatch {
  enum class Kind { Sent, NoVariant, WorkerGone };
  std::string printer_id;
  std::string printer_name;
  std::uint8_t width = 0;
  Kind kind = Kind::Sent;
};

// Collects the workers' replies of one ticket; the last reply finishes the ticket on the task
// pool, so that no thread waits while the printers print.
struct Collector {
  std::shared_ptr<Printing> printing;
  PrintJob job;
  std::optional<std::int64_t> wake_ms;
  std::int64_t start = 0;
  std::vector<Dispatch> entries;

  std::mutex mu;
  std::vector<std::optional<PrinterResult>> results;
  std::vector<bool> lease;
  std::size_t remaining = 0;

  void set(std::size_t i, PrinterResult r, bool lease_refused) {
    bool last = false;
    {
      std::lock_guard<std::mutex> l(mu);
      if (results[i]) return;
      results[i] = std::move(r);
      lease[i] = lease_refused;
      last = --remaining == 0;
    }
    if (last) done();
  }

  void done() {
    std::shared_ptr<Collector> self = keep;
    keep.reset();
    run_task(*printing, [self] { self->finish(); });
  }

  void finish() {
    Printing& p = *printing;
    std::vector<PrinterResult> list;
    std::size_t lease_count = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
      list.push_back(*results[i]);
      if (lease[i]) ++lease_count;
    }
    try {
      if (lease_count != 0 && lease_count == list.size()) {
        hand_back_expired_lease(p, job, wake_ms, start);
      } else {
        finish_ticket(p, job, wake_ms, p.now_ms() - start, std::move(list), std::nullopt, start);
      }
    } catch (...) {
    }
    end_ticket_work(p);
  }

  std::shared_ptr<Collector> keep;  // alive until the last reply
};

}  // namespace

PrinterChoice match_station_printers(const std::vector<PrinterConfig>& printers,
                                     const std::optional<Station>& station,
                                     std::uint32_t station_count) {
  std::vector<PrinterConfig> defaults;
  for (const auto& p : printers)
    if (p.kitchen_default) defaults.push_back(p);
  if (!station) {
    if (defaults.empty()) return {printers, std::nullopt};
    return {defaults, std::nullopt};
  }
  std::vector<PrinterConfig> listed;
  for (const auto& p : printers) {
    if (std::find(p.stations.begin(), p.stations.end(), station->id) != p.stations.end())
      listed.push_back(p);
  }
  if (!listed.empty()) {
    return {listed, station_count >= 2 ? std::optional<std::string>(station->name) : std::nullopt};
  }
  bool any_stations = std::any_of(printers.begin(), printers.end(),
                                  [](const PrinterConfig& p) { return !p.stations.empty(); });
  std::optional<std::string> name;
  if ((station_count >= 2 || any_stations) && !defaults.empty()) name = station->name;
  return {defaults, name};
}

std::string center_line(const std::string& text, std::uint32_t width) {
  std::size_t n = utf8_char_count(text);
  if (width > n) return std::string((width - n) / 2, ' ') + text;
  return text;
}

StationSet collect_station_set(const std::vector<PrinterConfig>& printers) {
  StationSet set;
  for (const auto& p : printers) {
    for (const auto& id : p.stations) {
      if (std::find(set.ids.begin(), set.ids.end(), id) == set.ids.end()) set.ids.push_back(id);
    }
    if (p.kitchen_default) set.others = true;
  }
  if (set.ids.size() > 50) set.ids.resize(50);
  return set;
}

TicketPrinters choose_ticket_printers(Printing& p, const PrintContext& ctx, const std::string& kind,
                                      const TicketDoc& ticket) {
  TicketPrinters out;
  out.guest = is_guest_kind(kind);
  if (out.guest) {
    const PrinterConfig* chosen = nullptr;
    if (ctx.receipt_printer_id) {
      for (const auto& printer : ctx.printers) {
        if (printer.id == *ctx.receipt_printer_id) {
          chosen = &printer;
          break;
        }
      }
    }
    if (!chosen && !ctx.printers.empty()) chosen = &ctx.printers.front();
    if (chosen) out.choice.printers.push_back(*chosen);
    return out;
  }
  std::uint32_t station_count = 0;
  if (ticket.station_count) {
    station_count = *ticket.station_count;
  } else {
    std::lock_guard<std::mutex> l(p.state_mu);
    station_count = p.extras.station_count.value_or(0);
  }
  out.choice = match_station_printers(ctx.printers, ticket.station, station_count);
  return out;
}

namespace {

// Hands one job to each chosen printer's worker and starts collecting their replies.
void dispatch_ticket(Printing& p, const PrintJob& job, std::optional<std::int64_t> wake_ms,
                     std::int64_t start, const PrinterChoice& choice, bool guest,
                     std::int64_t margin_ms) {
  auto collector = std::make_shared<Collector>();
  collector->printing = p.shared_from_this();
  collector->job = job;
  collector->wake_ms = wake_ms;
  collector->start = start;
  collector->keep = collector;
  const std::uint32_t attempts = guest ? 3 : 1;
  const char* marker = guest ? "КОПИЯ" : "ПОВТОРНАЯ ПЕЧАТЬ";

  struct Pending {
    std::size_t index;
    std::shared_ptr<WorkerChannel> channel;
    WorkerJob job;
  };
  std::vector<Pending> sends;
  std::vector<std::size_t> immediate;
  for (const auto& printer : choice.printers) {
    Dispatch d{printer.id, printer.name, printer.width, Dispatch::Kind::Sent};
    const Variant* variant = nullptr;
    bool copy = false;
    if (guest && job.reprint) {
      for (const auto& v : job.ticket.copy_variants) {
        if (v.width == printer.width) {
          variant = &v;
          copy = true;
          break;
        }
      }
    }
    if (!variant) {
      const bool want_station = choice.station_name.has_value();
      for (const auto& v : job.ticket.variants) {
        if (v.width == printer.width && v.station == want_station) {
          variant = &v;
          break;
        }
      }
    }
    const std::size_t index = collector->entries.size();
    if (!variant) {
      d.kind = Dispatch::Kind::NoVariant;
      collector->entries.push_back(d);
      immediate.push_back(index);
      continue;
    }
    WorkerJob wj;
    if (job.source == JobSource::Server) wj.lease_until = job.lease_until;
    wj.printer = printer;
    if (job.reprint && !copy) wj.lines.push_back(center_line(marker, printer.width));
    wj.lines.insert(wj.lines.end(), variant->lines.begin(), variant->lines.end());
    wj.margin_ms = margin_ms;
    wj.attempts = attempts;
    collector->entries.push_back(d);
    sends.push_back({index, nullptr, std::move(wj)});
  }
  {
    std::lock_guard<std::mutex> l(collector->mu);
    collector->results.assign(collector->entries.size(), std::nullopt);
    collector->lease.assign(collector->entries.size(), false);
    collector->remaining = collector->entries.size();
  }
  // From here the collector ends the ticket's work.

  // Every printer gets its job before any reply is looked at.
  std::weak_ptr<Collector> weak = collector;
  std::vector<std::size_t> gone;
  for (auto& s : sends) {
    const std::size_t i = s.index;
    s.job.reply = std::make_shared<WorkerReply>([weak, i](std::optional<Status> outcome) {
      auto c = weak.lock();
      if (!c) return;
      PrinterResult r{c->entries[i].printer_id, false, std::nullopt, c->printing->now_ms()};
      bool lease = false;
      if (!outcome) {
        r.error = texts::kInterrupted;
      } else if (outcome->ok()) {
        r.ok = true;
      } else if (outcome->error() == texts::kLease) {
        lease = true;
      } else {
        r.error = outcome->error();
      }
      c->set(i, std::move(r), lease);
    });
    auto channel = ensure_printer_worker(p, s.job.printer.id);
    auto reply = s.job.reply;
    if (!channel->send(std::move(s.job))) {
      reply->cancel();
      {
        std::lock_guard<std::mutex> l(p.workers_mu);
        auto it = p.workers.find(collector->entries[i].printer_id);
        if (it != p.workers.end() && it->second == channel) p.workers.erase(it);
      }
      collector->entries[i].kind = Dispatch::Kind::WorkerGone;
      gone.push_back(i);
    }
  }
  for (std::size_t i : immediate) {
    collector->set(
        i,
        PrinterResult{collector->entries[i].printer_id, false,
                      fmt::format(texts::kNoWidth, collector->entries[i].width), p.now_ms()},
        false);
  }
  for (std::size_t i : gone) {
    collector->set(
        i,
        PrinterResult{collector->entries[i].printer_id, false,
                      fmt::format(texts::kWorkerGone, collector->entries[i].printer_name),
                      p.now_ms()},
        false);
  }
}

// One ticket on its way through the steps that may wait: the rendering and the claim.
struct TicketRun {
  std::shared_ptr<Printing> p;
  PrintJob job;
  std::optional<std::int64_t> wake_ms;
  std::int64_t start = 0;
  std::function<void(TicketEnd)> then;
  bool guest = false;
  PrinterChoice choice;
  std::int64_t margin_ms = 0;
  std::chrono::steady_clock::time_point claim_started;

  // work_over: the ticket's work ends here (else the reply collector ends it).
  void end(TicketEnd how, bool work_over) {
    if (work_over) end_ticket_work(*p);
    auto t = std::move(then);
    then = nullptr;
    if (t) t(how);
  }

  // Runs one step; a step that throws ends the ticket quietly rather than leaving its caller.
  template <class F>
  static void step(const std::shared_ptr<TicketRun>& run, F fn) {
    try {
      fn();
    } catch (...) {
      if (run->then) run->end(TicketEnd::Quiet, true);
    }
  }

  void finished_with(std::string error) {
    finish_ticket(*p, job, wake_ms, std::nullopt, {}, std::move(error), start);
    end(TicketEnd::Finished, true);
  }

  static void begin(const std::shared_ptr<TicketRun>& run) {
    step(run, [&] {
      if (!run->job.ticket.variants.empty()) return after_render(run);
      Printing& p = *run->p;
      // A server job waits for a listening page, and for its answer, no longer than its lease
      // leaves time to print; then it is handed back, never failed for a slow page.
      milliseconds hold_for = p.env.pauses.render_listener_wait;
      std::optional<std::int64_t> resend_until;
      if (run->job.source == JobSource::Server && run->job.lease_until) {
        // One past the last moment the lease test would still pass.
        resend_until = *run->job.lease_until - p.config.lease_margin.count() + 1;
        hold_for = std::clamp(milliseconds(*resend_until - p.now_ms()), milliseconds(0), hold_for);
      }
      start_render(p, run->job, hold_for, resend_until,
                   [run](std::optional<std::vector<Variant>> answer) {
                     step(run, [&] { rendered(run, std::move(answer)); });
                   });
    });
  }

  static void rendered(const std::shared_ptr<TicketRun>& run,
                       std::optional<std::vector<Variant>> answer) {
    Printing& p = *run->p;
    // Held, or unanswered, until the lease ran short: given back like any job whose lease runs
    // out before printing.
    PrintJob& job = run->job;
    if (!answer && job.source == JobSource::Server && job.lease_until &&
        *job.lease_until - p.now_ms() < p.config.lease_margin.count()) {
      hand_back_expired_lease(p, job, run->wake_ms, run->start);
      return run->end(TicketEnd::Finished, true);
    }
    if (!answer || answer->empty()) return run->finished_with(texts::kRenderFailed);
    run->job.ticket.variants = std::move(*answer);
    auto qenv = p.queue_env();
    run_blocking(p, [&p, id = run->job.id, v = run->job.ticket.variants, qenv] {
      return update_queued_ticket_locked(*p.db, id, v, qenv).ok();
    });
    after_render(run);
  }

  static void after_render(const std::shared_ptr<TicketRun>& run) {
    Printing& p = *run->p;
    PrintJob& job = run->job;
    run->margin_ms = p.config.lease_margin.count();
    if (job.source == JobSource::Server && job.lease_until &&
        *job.lease_until - p.now_ms() < run->margin_ms) {
      hand_back_expired_lease(p, job, run->wake_ms, run->start);
      return run->end(TicketEnd::Finished, true);
    }
    PrintContext ctx = p.context();
    TicketPrinters chosen = choose_ticket_printers(p, ctx, job.kind, job.ticket);
    run->guest = chosen.guest;
    run->choice = std::move(chosen.choice);
    if (run->choice.printers.empty()) {
      std::string error = texts::kNoPrinters;
      if (!run->guest && job.ticket.station && !ctx.printers.empty())
        error = fmt::format(texts::kNoStationPrinter, job.ticket.station->name);
      return run->finished_with(std::move(error));
    }
    run->claim_started = std::chrono::steady_clock::now();
    claim(run);
  }

  static void claim(const std::shared_ptr<TicketRun>& run) {
    Printing& p = *run->p;
    auto outcome = claim_once(p, run->job, run->margin_ms, run->claim_started);
    if (!outcome) {
      // Another row of the key prints: look again after the pause, without holding a thread.
      p.after(p.env.pauses.same_key_retry, [run] {
        run_task(*run->p, [run] {
          step(run, [&] {
            if (run->p->stopping()) return run->end(TicketEnd::Quiet, true);
            claim(run);
          });
        });
      });
      return;
    }
    switch (*outcome) {
      case ClaimStep::Print:
        dispatch_ticket(p, run->job, run->wake_ms, run->start, run->choice, run->guest,
                        run->margin_ms);
        return run->end(TicketEnd::Dispatched, false);
      case ClaimStep::Nothing:
        return run->end(TicketEnd::Quiet, true);
      case ClaimStep::Skip:
        finish_skipped_ticket(p, run->job, run->wake_ms, run->start);
        return run->end(TicketEnd::Finished, true);
      case ClaimStep::GiveBack:
        hand_back_expired_lease(p, run->job, run->wake_ms, run->start);
        return run->end(TicketEnd::Finished, true);
    }
  }
};

}  // namespace

void print_ticket_async(Printing& p, PrintJob job, std::optional<std::int64_t> wake_ms,
                        std::int64_t start, std::function<void(TicketEnd)> then) {
  p.active_prints.fetch_add(1);
  auto run = std::make_shared<TicketRun>();
  run->p = p.shared_from_this();
  run->job = std::move(job);
  run->wake_ms = wake_ms;
  run->start = start;
  run->then = std::move(then);
  TicketRun::begin(run);
}

bool goes_to_printers_at_once(Printing& p, const PrintJob& job, const TicketPrinters& printers) {
  if (job.ticket.variants.empty() || printers.choice.printers.empty()) return false;
  return !(job.source == JobSource::Server && job.lease_until &&
           *job.lease_until - p.now_ms() < p.config.lease_margin.count());
}

void dispatch_claimed_ticket(Printing& p, const PrintJob& job, std::optional<std::int64_t> wake_ms,
                             std::int64_t start, const TicketPrinters& printers) {
  p.active_prints.fetch_add(1);
  try {
    dispatch_ticket(p, job, wake_ms, start, printers.choice, printers.guest,
                    p.config.lease_margin.count());
  } catch (...) {
    end_ticket_work(p);
  }
}

TicketEnd print_ticket(Printing& p, PrintJob job, std::optional<std::int64_t> wake_ms,
                       std::int64_t start) {
  auto done = std::make_shared<std::promise<TicketEnd>>();
  auto ended = done->get_future();
  print_ticket_async(p, std::move(job), wake_ms, start,
                     [done](TicketEnd how) { done->set_value(how); });
  return ended.get();
}

void resume_interrupted_prints(Printing& p) {
  try {
    std::call_once(p.resume_once, [&p] {
      auto qenv = p.queue_env();
      auto r =
          run_blocking(p, [&p, qenv] { return requeue_interrupted_prints_locked(*p.db, qenv); });
      std::vector<PrintJob> local;
      if (r && r->ok()) local = std::move(*r).value();
      if (!local.empty()) {
        auto self = p.shared_from_this();
        run_task(p, [self, local = std::move(local)]() mutable {
          print_claimed_batch(*self, std::move(local));
        });
      }
      p.report_wake.notify();
    });
  } catch (...) {
  }
}

void print_claimed_batch(Printing& p, std::vector<PrintJob> jobs) {
  struct Batch {
    std::shared_ptr<Printing> p;
    std::vector<PrintJob> jobs;
    std::size_t next = 0;
    static void go(const std::shared_ptr<Batch>& b) {
      if (b->next >= b->jobs.size() || b->p->stopping()) return;
      PrintJob job = std::move(b->jobs[b->next++]);
      print_ticket_async(*b->p, std::move(job), std::nullopt, b->p->now_ms(),
                         [b](TicketEnd) { go(b); });
    }
  };
  auto batch = std::make_shared<Batch>();
  batch->p = p.shared_from_this();
  batch->jobs = std::move(jobs);
  Batch::go(batch);
}

}  // namespace till::print_loop
