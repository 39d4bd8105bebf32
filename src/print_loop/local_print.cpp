// The local print commands: the window's own documents become "local:" rows of the print queue
// and print through print_ticket; each call answers with its row's result through a waiter, so
// no thread waits while the printers print.
#include <fmt/format.h>

#include "print_loop/print_loop.h"
#include "print_loop/texts.h"

namespace till::print_loop {

namespace {

// One call's answer, given at most once, whichever side comes first.
struct Once {
  LocalAnswer answer;
  std::mutex mu;
  bool done = false;
  void give(Result<PrintResult> r) {
    {
      std::lock_guard<std::mutex> l(mu);
      if (done) return;
      done = true;
    }
    answer(std::move(r));
  }
};

struct Waiter {
  std::string row_id;
  std::uint64_t token = 0;
  std::shared_ptr<Once> once;
};

Waiter register_waiter(Printing& p, const std::string& row_id, LocalAnswer answer) {
  Waiter w{row_id, 0, std::make_shared<Once>()};
  w.once->answer = std::move(answer);
  w.token = register_result_waiter(p, row_id, [once = w.once](std::optional<PrintResult> r) {
    if (r) {
      once->give(std::move(*r));
    } else {
      once->give(fail(std::string(texts::kInterrupted)));
    }
  });
  return w;
}

void refuse(Printing& p, const Waiter& w, const std::string& text) {
  drop_result_waiter(p, w.row_id, w.token);
  w.once->give(fail(text));
}

// Waits for the row's result: at once when another print of the row is running, or after
// print_ticket ended without finishing the row, bounded so that no call waits without end.
void wait_bounded(Printing& p, const Waiter& w) {
  std::weak_ptr<Printing> weak = p.weak_from_this();
  p.after(p.env.pauses.local_wait_bound, [weak, w] {
    if (auto self = weak.lock()) give_up_result_waiter(*self, w.row_id, w.token);
  });
}

// Prints a stored row through print_ticket; the waiter answers.
void print_local_document(Printing& p, PrintJob row, const Waiter& w) {
  if (row.source == JobSource::Local) row.lease_until.reset();
  const std::int64_t start = p.now_ms();
  std::weak_ptr<Printing> weak = p.weak_from_this();
  print_ticket_async(p, std::move(row), std::nullopt, start, [weak, w](TicketEnd how) {
    auto self = weak.lock();
    if (self && how == TicketEnd::Quiet) wait_bounded(*self, w);
  });
}

// The answer for a row printed before: nothing printed now, so no reprint either.
PrintResult skipped_result(Printing& p, const PrintJob& row) {
  PrintResult r = result_of_row(p, row, PrintOutcome::Skipped);
  r.reprint = false;
  return r;
}

}  // namespace

void print_kitchen_local(Printing& p, RenderedTicket ticket, LocalAnswer answer) {
  NewPrintJob row;
  row.id = "local:" + ticket.key;
  row.source = JobSource::Local;
  row.ticket_key = ticket.key;
  row.kind = ticket.kind.value_or("order");
  row.order_id = ticket.order_id;
  row.number = ticket.number;
  if (ticket.station) row.station_name = ticket.station->name;
  row.ticket.variants = std::move(ticket.variants);
  row.ticket.station = ticket.station;
  row.ticket.station_count = ticket.station_count;
  row.created_at = p.now_ms();

  resume_interrupted_prints(p);
  Waiter w = register_waiter(p, row.id, std::move(answer));
  auto qenv = p.queue_env();
  auto stored =
      run_blocking(p, [&p, &row, qenv] { return store_print_job_now_locked(*p.db, row, qenv); });
  if (!stored) return refuse(p, w, texts::kQueueUnavailable);
  if (!*stored) return refuse(p, w, stored->error());
  UpsertOutcome& up = stored->value();
  switch (up.kind) {
    case UpsertOutcome::Kind::Print:
      print_local_document(p, std::move(*up.job), w);
      return;
    case UpsertOutcome::Kind::AlreadyPrinted:
      drop_result_waiter(p, w.row_id, w.token);
      w.once->give(skipped_result(p, *up.job));
      return;
    case UpsertOutcome::Kind::InProgress:
      // The print already running for this row answers this call too.
      wait_bounded(p, w);
      return;
  }
}

void print_guest_local(Printing& p, GuestDocument document, LocalAnswer answer) {
  if (document.kind != "guest_receipt" && document.kind != "precheck" &&
      document.kind != "shift_report") {
    return answer(fail(std::string(texts::kUnknownKind)));
  }
  if (document.key.empty() || document.key.size() > 200 || document.variants.empty()) {
    return answer(fail(std::string(texts::kDocumentNotReady)));
  }
  NewPrintJob row;
  row.id = "local:" + document.key;
  row.source = JobSource::Local;
  row.ticket_key = document.key;
  row.kind = document.kind;
  row.order_id = document.order_id.value_or("");
  row.number = document.number;
  row.ticket.variants = std::move(document.variants);
  row.ticket.copy_variants = std::move(document.copy_variants);
  row.created_at = p.now_ms();

  resume_interrupted_prints(p);
  Waiter w = register_waiter(p, row.id, std::move(answer));
  auto qenv = p.queue_env();
  auto stored = run_blocking(p, [&p, &row, reprint = document.reprint, qenv] {
    return enqueue_print_job_locked(*p.db, row, reprint, qenv);
  });
  if (!stored) return refuse(p, w, texts::kQueueUnavailable);
  if (!*stored) return refuse(p, w, stored->error());
  UpsertOutcome& up = stored->value();
  if (up.kind == UpsertOutcome::Kind::Print && up.job) {
    print_local_document(p, std::move(*up.job), w);
    return;
  }
  // Refused: only this call's own waiter goes; a running print still answers its caller.
  refuse(p, w, texts::kDocumentBusy);
}

void print_reprint(Printing& p, const std::string& id, LocalAnswer answer) {
  resume_interrupted_prints(p);
  Waiter w = register_waiter(p, id, std::move(answer));
  auto qenv = p.queue_env();
  auto row =
      run_blocking(p, [&p, &id, qenv] { return requeue_for_reprint_locked(*p.db, id, qenv); });
  if (!row) return refuse(p, w, texts::kQueueUnavailable);
  if (!*row) return refuse(p, w, row->error());
  if (!row->value()) return refuse(p, w, texts::kTicketNotFound);
  if (row->value()->state != PrintJobState::Queued) return refuse(p, w, texts::kTicketBusy);
  print_local_document(p, std::move(*row->value()), w);
}

}  // namespace till::print_loop
