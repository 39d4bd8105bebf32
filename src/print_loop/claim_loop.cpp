// The claim loop: asks the server for kitchen tickets and pre-bills, stores each one it can read
// in the print queue and hands it to print_ticket, keeping the loop status current.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/iso_time.h"
#include "print_loop/print_loop.h"
#include "print_loop/texts.h"

namespace till::print_loop {

namespace {

bool has(const std::vector<std::string>& list, const char* name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

struct Times {
  std::optional<std::int64_t> lease_until;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> wake_ms;
};

// The server's times moved to our clock; a time the move would take out of range is dropped.
Times job_times(const std::string& lease_expires_at, const std::optional<std::string>& created,
                std::optional<std::int64_t> offset, std::int64_t claim_time) {
  Times t;
  const std::int64_t off = offset.value_or(0);
  auto minus = [](std::int64_t a, std::int64_t b) -> std::optional<std::int64_t> {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
  };
  if (auto lease = parse_iso_time_ms(lease_expires_at)) t.lease_until = minus(*lease, off);
  std::optional<std::int64_t> created_ours;
  if (created) {
    if (auto created_ms = parse_iso_time_ms(*created)) created_ours = minus(*created_ms, off);
  }
  t.created_at = created_ours.value_or(claim_time);
  // claim_time + off - created, that is claim_time minus the creation on our clock.
  if (offset && created_ours) {
    if (auto wake = minus(claim_time, *created_ours)) t.wake_ms = std::max<std::int64_t>(0, *wake);
  }
  return t;
}

std::optional<std::int64_t> read_offset(Printing& p) {
  std::lock_guard<std::mutex> l(p.state_mu);
  return p.server_offset_ms;
}

// The rows of one claim answer: stored, and those that go to their printers at once claimed, in
// one transaction (one durable commit before the first byte); then the claimed ones are handed
// to their printers in answer order, and the others go the single-ticket way (rendering, the
// lease hand-back, a busy ticket key) one after the other, those waiting for the page without
// holding up the rest.
void store_and_print_all(Printing& p, const PrintContext& ctx, const std::vector<ClaimedRow>& rows,
                         std::int64_t claim_time) {
  std::vector<NewPrintJob> jobs;
  std::map<std::string, TicketPrinters> printers;
  for (const auto& r : rows) {
    jobs.push_back(r.row);
    printers.emplace(r.row.id, choose_ticket_printers(p, ctx, r.row.kind, r.row.ticket));
  }
  auto stored = run_blocking(p, [&p, &jobs, &printers, claim_time, qenv = p.queue_env()] {
    return store_and_claim_print_jobs_locked(
        *p.db, jobs, claim_time,
        [&p, &printers](const PrintJob& job) {
          auto it = printers.find(job.id);
          return it != printers.end() && goes_to_printers_at_once(p, job, it->second);
        },
        qenv);
  });
  if (!stored || stored->size() != rows.size()) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      p.env.log(LogLevel::Error, texts::kQueueLogSource, texts::kQueueUnavailable);
    return;
  }
  for (auto& s : *stored) {
    if (!s.stored) p.env.log(LogLevel::Error, texts::kQueueLogSource, s.stored.error());
  }
  // The claimed tickets first, so that none of them waits for a ticket that goes the long way.
  std::vector<std::size_t> later;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    StoredClaimJob& s = (*stored)[i];
    if (!s.stored) continue;
    if (!s.claim || (s.claim->ok() && s.claim->value() != ClaimOutcome::Claimed)) {
      later.push_back(i);
      continue;
    }
    // A claim that failed is logged and the ticket printed all the same, as a single claim does.
    if (!s.claim->ok()) p.env.log(LogLevel::Error, texts::kQueueLogSource, s.claim->error());
    dispatch_claimed_ticket(p, *s.stored->job, rows[i].wake_ms, claim_time,
                            printers.at(rows[i].row.id));
  }
  for (std::size_t i : later) {
    if (p.stopping()) return;
    StoredClaimJob& s = (*stored)[i];
    UpsertOutcome& up = s.stored.value();
    const std::optional<std::int64_t> wake_ms = rows[i].wake_ms;
    if (s.claim) {
      // The claim found the ticket printed meanwhile (its row finished without printing) or the
      // row no longer queued; another row of the ticket key printing goes the long way, which
      // waits for it.
      if (s.claim->value() == ClaimOutcome::AlreadyPrinted)
        finish_skipped_ticket(p, *up.job, wake_ms, claim_time);
      if (s.claim->value() != ClaimOutcome::KeyBusy) continue;
    }
    switch (up.kind) {
      case UpsertOutcome::Kind::Print:
        // A ticket that needs the page waits for it on its own (a page that is loading, busy or
        // gone may take until the lease's end): the tickets behind it need no page, and the loop
        // claims on within its limit of tickets in progress.
        if (up.job->ticket.variants.empty()) {
          print_ticket_async(p, std::move(*up.job), wake_ms, claim_time, [](TicketEnd) {});
        } else {
          print_ticket(p, std::move(*up.job), wake_ms, claim_time);
        }
        break;
      case UpsertOutcome::Kind::AlreadyPrinted:
        finish_skipped_ticket(p, *up.job, wake_ms, claim_time);
        break;
      case UpsertOutcome::Kind::InProgress:
        break;
    }
  }
}

Result<ClaimedRow> kitchen_job_row(json::Json item, std::optional<std::int64_t> offset,
                                   std::int64_t claim_time) {
  auto read = claimed_job_from_value(std::move(item));
  if (!read) return fail(texts::kBadJob + read.error());
  ClaimedJob& job = read.value();
  Times t = job_times(job.lease_expires_at, job.created_at, offset, claim_time);
  TicketFields f = read_ticket_fields(job.ticket);
  std::optional<std::string> station_id;
  if (f.station) station_id = f.station->id;
  NewPrintJob row;
  row.id = job.job_id;
  row.source = JobSource::Server;
  row.claim_id = job.claim_id;
  row.lease_until = t.lease_until;
  row.ticket_key = make_ticket_key(f.order_id, f.round_id, station_id);
  row.kind = f.kind;
  row.order_id = f.order_id;
  row.number = f.number;
  if (f.station) row.station_name = f.station->name;
  if (job.rendered) row.ticket.variants = job.rendered->variants;
  row.ticket.station = f.station;
  row.ticket.station_count = job.station_count;
  row.ticket.legacy_keys = make_legacy_ticket_keys(f.order_id, f.round_no, station_id);
  row.ticket.raw = job.ticket;
  row.created_at = t.created_at;
  return ClaimedRow{std::move(row), t.wake_ms};
}

Result<ClaimedRow> precheck_row(json::Json item, std::optional<std::int64_t> offset,
                                std::int64_t claim_time) {
  auto read = claimed_precheck_from_value(std::move(item));
  if (!read) return fail(texts::kBadPrecheck + read.error());
  ClaimedPrecheck& pre = read.value();
  Times t = job_times(pre.lease_expires_at, pre.created_at, offset, claim_time);
  NewPrintJob row;
  row.id = pre.job_id;
  row.source = JobSource::Server;
  row.claim_id = pre.claim_id;
  row.lease_until = t.lease_until;
  row.ticket_key =
      fmt::format("precheck:{}:{}", pre.order_id, pre.print_no >= 2 ? pre.print_no : 1);
  row.kind = "precheck";
  row.order_id = pre.order_id;
  row.number = pre.number;
  row.ticket.variants = pre.rendered.variants;
  row.ticket.copy_variants = pre.rendered.copy_variants;
  row.created_at = t.created_at;
  if (row.ticket.variants.empty()) return fail(std::string(texts::kEmptyPrecheck));
  return ClaimedRow{std::move(row), t.wake_ms};
}

}  // namespace

std::vector<ClaimEntry> claim_entries_in_order(std::string_view body) {
  auto parsed = parse_claim_answer(body);
  ClaimAnswer list = parsed ? std::move(parsed).value() : ClaimAnswer{};
  std::vector<ClaimEntry> entries = collect_claim_entries(std::move(list));
  std::stable_sort(entries.begin(), entries.end(), [](const ClaimEntry& a, const ClaimEntry& b) {
    if (!a.created_at || !b.created_at) return !a.created_at && b.created_at;
    return *a.created_at < *b.created_at;
  });
  return entries;
}

Result<ClaimedRow> claimed_row(ClaimEntry entry, std::optional<std::int64_t> offset,
                               std::int64_t claim_time) {
  if (entry.kind == ClaimKind::KitchenJob)
    return kitchen_job_row(std::move(entry.item), offset, claim_time);
  return precheck_row(std::move(entry.item), offset, claim_time);
}

ClaimRequest build_claim_request(const PrintLoopConfig& config,
                                 const std::vector<std::string>& capabilities) {
  const bool wait = has(capabilities, "print_wait");
  json::Json body = json::Json::object();
  if (has(capabilities, "print_precheck"))
    body["kinds"] = json::Json::array({"kitchen", "precheck"});
  body["limit"] = 5;
  if (wait) body["waitMs"] = config.claim_wait_ms;
  return {json::write_canonical(body), wait ? net::RequestClass::Wait : net::RequestClass::Read};
}

milliseconds claim_pass(Printing& p, milliseconds& backoff) {
  const PrintLoopConfig& c = p.config;
  PrintContext ctx = p.context();
  if (ctx.print_loop_in_window) {
    set_loop_status(p, "window");
    return c.claim_blocked_wait;
  }
  if (ctx.printers.empty()) {
    set_loop_status(p, "noPrinters");
    return c.claim_blocked_wait;
  }
  if (ctx.syncing || is_claim_paused(p) || p.active_prints.load() > 4)
    return p.env.pauses.busy_pause;

  std::vector<std::string> caps;
  {
    std::lock_guard<std::mutex> l(p.state_mu);
    caps = p.capabilities;
  }
  const bool wait = has(caps, "print_wait");
  ClaimRequest claim = build_claim_request(c, caps);
  net::ServerRequest request;
  request.method = "POST";
  request.path = "/device/print-jobs/claim";
  request.headers = {{"accept", "application/json"}};
  request.body = claim.body;
  request.cls = claim.cls;

  auto offline = [&](const std::string& message) {
    backoff = std::min(backoff * 2, c.claim_backoff_max);
    set_loop_status(p, "offline", backoff, message);
    return backoff;
  };
  auto raw = net::send_device_request(*p.net, request);
  Result<net::NetAnswer, net::AppError> answer =
      raw ? net::read_server_response(std::move(raw).value())
          : Result<net::NetAnswer, net::AppError>(fail(std::move(raw).error()));
  if (!answer) {
    if (answer.error().kind == net::kind::kNotPaired) {
      set_loop_status(p, "notPaired");
      return c.claim_blocked_wait;
    }
    return offline(answer.error().message);
  }
  const auto status = answer->status;
  if (status == 401) {
    set_loop_status(p, "revoked");
    return c.claim_blocked_wait;
  }
  if (status < 200 || status > 299) return offline(fmt::format("HTTP {}", status));

  backoff = c.claim_idle_wait;
  set_loop_status(p, "online");
  const std::int64_t claim_time = p.now_ms();
  std::vector<ClaimEntry> entries = claim_entries_in_order(answer->body);
  const bool claimed = !entries.empty();
  std::vector<ClaimedRow> rows;
  for (auto& e : entries) {
    auto read = claimed_row(std::move(e), read_offset(p), claim_time);
    if (!read) {
      p.env.log(LogLevel::Warn, texts::kLogSource, read.error());
      continue;
    }
    rows.push_back(std::move(read).value());
  }
  if (!rows.empty() && !p.stopping()) store_and_print_all(p, ctx, rows, claim_time);
  if (!wait && !claimed) return c.claim_idle_wait;
  return milliseconds(0);
}

void run_claim_loop(Printing& p, std::stop_token stop) {
  milliseconds backoff = p.config.claim_idle_wait;
  while (!stop.stop_requested()) {
    milliseconds pause = claim_pass(p, backoff);
    if (stop.stop_requested()) return;
    if (pause.count() > 0) wait_or_wake(p, pause);
  }
}

}  // namespace till::print_loop
