// Finishing a ticket: the queue row, the report to the server, the count or the log line, and the
// result for the waiting local commands and the window.
#include <fmt/format.h>

#include "core/utf8.h"
#include "print_loop/print_loop.h"
#include "print_loop/texts.h"

namespace till::print_loop {

namespace {

// Works on code points, so a non-ASCII space such as U+00A0 counts as blank too. Empty text never
// enters the loop and is blank.
bool is_blank(const std::string& text) {
  for (char32_t c : utf8_to_u32(text)) {
    if (!is_unicode_white_space(c)) return false;
  }
  return true;
}

// A failed report is left to the reporter, which runs a pass at once.
std::optional<std::int64_t> report_and_time(Printing& p, const PrintJob& job, bool printed,
                                            const std::string& error, std::int64_t start) {
  // A duration comes back only for a printed job whose report was accepted by this very call: with
  // start at 1000 and acceptance at 1450 it is 450. Failed prints, and reports made or being made
  // elsewhere, yield no time.
  switch (report_result_once(p, job, printed, error)) {
    case ReportSent::Accepted:
      if (printed) return p.now_ms() - start;
      return std::nullopt;
    case ReportSent::Failed:
      p.report_wake.notify();
      return std::nullopt;
    case ReportSent::OnItsWay:
    case ReportSent::AlreadyTold:
      return std::nullopt;
  }
  return std::nullopt;
}

// Marks a row's report as being sent for as long as it lives; empty when one already is.
class ReportHold {
 public:
  // The set is keyed by row id alone, so two claims of one row also exclude each other.
  // insert().second is false when the id was already there.
  ReportHold(Printing& p, const std::string& id) : p_(p), id_(id) {
    std::lock_guard<std::mutex> l(p_.state_mu);
    held_ = p_.reports_on_their_way.insert(id_).second;
  }
  ~ReportHold() {
    // A hold that found the id taken must leave it: erasing here would drop the mark of the report
    // still under way.
    if (!held_) return;
    std::lock_guard<std::mutex> l(p_.state_mu);
    p_.reports_on_their_way.erase(id_);
  }
  // A copy would erase the same mark a second time, perhaps after another report had taken it.
  ReportHold(const ReportHold&) = delete;
  ReportHold& operator=(const ReportHold&) = delete;
  bool held() const { return held_; }

 private:
  Printing& p_;
  std::string id_;
  bool held_ = false;
};

// Whether the row was reported since the caller read it: still under the same claim and done or
// reported. A row that cannot be read is not known to be told, so it is reported.
bool already_told(Printing& p, const PrintJob& job) {
  // The result is doubly optional: the outer one is empty when the blocking work gave no result,
  // the inner one when the lock, the read or the row itself was missing.
  auto now = run_blocking(p, [&p, id = job.id]() -> std::optional<PrintJob> {
    auto lock = p.db->lock();
    if (!lock) return std::nullopt;
    auto row = load_print_job(lock->conn(), id);
    if (!row || !*row) return std::nullopt;
    return **row;
  });
  if (!now || !*now) return false;
  const PrintJob& row = **now;
  // The state alone is not enough: a row claimed again under a new claimId still owes a report for
  // that claim. Two absent claims compare equal.
  return row.claim_id == job.claim_id &&
         (row.state == PrintJobState::Done || row.state == PrintJobState::Reported);
}

}  // namespace

std::string report_error_text(const std::string& error) {
  if (is_blank(error)) return texts::kNotPrinted;
  // Cut by characters rather than bytes, so a long Cyrillic message is not split inside a UTF-8
  // sequence.
  return utf8_prefix_chars(error, 500);
}

std::string job_report_path(const std::string& id, const std::string& action) {
  return "/device/print-jobs/" + job_path_segment(id) + "/" + action;
}

// Sends first and moves the row only after an answer. If the row update fails, the caller sees a
// failure although the server may have processed the report, so the same report can be sent again.
Result<void, net::AppError> post_job_report(Printing& p, const PrintJob& job,
                                            const std::string& action, const json::Json& body) {
  net::ServerRequest request;
  request.method = "POST";
  // The id is percent-encoded: an id holding "/", "?", "#" or ".." must not change which
  // resource the authorised request reaches.
  request.path = job_report_path(job.id, action);
  request.headers = {{"accept", "application/json"}};
  request.body = json::write_canonical(body);
  request.cls = net::RequestClass::Write;
  auto raw = net::send_device_request(*p.net, request);
  if (!raw) return fail(std::move(raw).error());
  auto answer = net::read_server_response(std::move(raw).value());
  if (!answer) return fail(std::move(answer).error());
  const auto status = answer->status;
  // Only these statuses leave the report to be repeated. Another status that arrives here as an
  // answer, say 404 or 409, settles the row just as 200 does, so a refusal that repeating cannot
  // change is not sent forever.
  if (status >= 500 || status == 401 || status == 429) {
    return fail(net::AppError{net::kind::kOther, fmt::format("HTTP {}", status)});
  }
  const PrintJobState state = action == "printed" ? PrintJobState::Done : PrintJobState::Reported;
  // Only while the row still holds the reported claim: a row the server offered again meanwhile
  // belongs to the newer print, whose state must stay as it is.
  auto qenv = p.queue_env();
  auto set = run_blocking(p, [&p, id = job.id, claim = job.claim_id, state, qenv] {
    return set_reported_job_state_locked(*p.db, id, claim, state, qenv);
  });
  if (!set) return fail(net::AppError{net::kind::kStore, texts::kQueueUnavailable});
  // The outer result says whether the blocking work ran, the inner one whether the database
  // accepted the change.
  if (!*set) return fail(net::AppError{net::kind::kStore, set->error()});
  return {};
}

ReportSent report_result_once(Printing& p, const PrintJob& job, bool printed,
                              const std::string& error) {
  // The hold is taken before the row is read and kept until post_job_report has updated it.
  // Checking first would let two callers both find the row untold and both send.
  ReportHold hold(p, job.id);
  if (!hold.held()) return ReportSent::OnItsWay;
  if (already_told(p, job)) return ReportSent::AlreadyTold;
  auto r = printed ? report_job_printed(p, job) : report_job_failed(p, job, error);
  return r ? ReportSent::Accepted : ReportSent::Failed;
}

Result<void, net::AppError> report_job_printed(Printing& p, const PrintJob& job) {
  json::Json body = json::Json::object();
  // A job without a claim sends an explicit null; the field is not left out.
  body["claimId"] = job.claim_id ? json::Json(*job.claim_id) : json::Json(nullptr);
  return post_job_report(p, job, "printed", body);
}

Result<void, net::AppError> report_job_failed(Printing& p, const PrintJob& job,
                                              const std::string& error) {
  json::Json body = json::Json::object();
  body["claimId"] = job.claim_id ? json::Json(*job.claim_id) : json::Json(nullptr);
  body["error"] = report_error_text(error);
  return post_job_report(p, job, "failed", body);
}

// The result is stored before the report goes out, so a till killed in between still has the
// outcome in its queue. The local result comes last because it carries the time the report took.
void finish_ticket(Printing& p, const PrintJob& job, std::optional<std::int64_t> wake_ms,
                   std::optional<std::int64_t> paper_ms, std::vector<PrinterResult> results,
                   std::optional<std::string> error, std::int64_t start) {
  set_printer_statuses_from_results(p, results);
  // One successful printer is enough: with one ok and one failed the ticket counts as printed, and
  // the failure stays only in the results. An overall error overrides any success, and empty
  // results mean not printed.
  bool printed = !error && std::any_of(results.begin(), results.end(),
                                       [](const PrinterResult& r) { return r.ok; });
  std::optional<std::string> error_text;
  if (error) {
    error_text = error;
  } else if (!printed) {
    // Two failures "A" and "B" become "A; B". Results without an error text add nothing; if none
    // has one, the text is kNoPrinters.
    std::string joined;
    for (const auto& r : results) {
      if (!r.error) continue;
      if (!joined.empty()) joined += "; ";
      joined += *r.error;
    }
    bool any = std::any_of(results.begin(), results.end(),
                           [](const PrinterResult& r) { return r.error.has_value(); });
    error_text = any ? joined : std::string(texts::kNoPrinters);
  }
  JobFinish finish{job, error_text, printer_results_document(results), printed};
  auto qenv = p.queue_env();
  // An empty string stands for a successful write, which keeps it apart from both a database error
  // and work that did not run.
  auto written = run_blocking(p, [&p, &finish, qenv] {
    auto s = record_print_result_locked(*p.db, finish, qenv);
    return s ? std::string() : s.error();
  });
  // A failed write is only logged: the report and the local result still follow, since the paper
  // may already be out.
  if (!written) {
    p.env.log(LogLevel::Error, texts::kQueueLogSource, texts::kQueueUnavailable);
  } else if (!written->empty()) {
    p.env.log(LogLevel::Error, texts::kQueueLogSource, *written);
  }
  std::optional<std::int64_t> job_ms;
  if (job.source == JobSource::Server) {
    job_ms = report_and_time(p, job, printed, error_text.value_or(""), start);
  }
  if (printed) {
    std::lock_guard<std::mutex> l(p.state_mu);
    ++p.printed_count;
  } else {
    p.env.log(LogLevel::Warn, texts::kLogSource,
              fmt::format(texts::kNotPrintedLog, job.id, error_text.value_or("")));
  }
  PrintJob finished = job;
  record_finished_ticket(p, finished, printed ? PrintOutcome::Printed : PrintOutcome::Failed,
                         std::move(results), printed ? std::nullopt : error_text,
                         PrintTimings{wake_ms, paper_ms, job_ms});
}

void finish_skipped_ticket(Printing& p, const PrintJob& job, std::optional<std::int64_t> wake_ms,
                           std::int64_t start) {
  std::optional<std::int64_t> job_ms;
  // Reported as printed although nothing was printed now. This path neither records a print result
  // nor raises printed_count.
  if (job.source == JobSource::Server) job_ms = report_and_time(p, job, true, "", start);
  record_finished_ticket(p, job, PrintOutcome::Skipped, {}, std::nullopt,
                         PrintTimings{wake_ms, std::nullopt, job_ms});
}

void hand_back_expired_lease(Printing& p, const PrintJob& job, std::optional<std::int64_t> wake_ms,
                             std::int64_t start) {
  // No results plus an error text make finish_ticket treat the job as failed, so a server job is
  // reported "failed" with this text.
  finish_ticket(p, job, wake_ms, std::nullopt, {}, std::string(texts::kLeaseHandedBack), start);
}

void wait_or_wake(Printing& p, milliseconds duration) {
  // Returns at the end of the duration, on a claim wake or on a stop, whichever comes first;
  // callers cannot tell which it was.
  p.claim_wake.wait_for(p.stop_token(), duration);
}

}  // namespace till::print_loop
