/*
 * Talks to CUPS over its default connection, turning IPP answers into printer problems and job
 * states. Printer attributes are gathered in PrinterAttrs, converted to status flags and then to
 * one problem text, so the printer list and the single status read agree. Printing checks the
 * printer, creates a job, sends its one document, and polls the job until its fate is known or
 * time runs out. Once a job exists, each failing path asks CUPS to cancel it before returning. The
 * calls must keep that order, and an error code has to be read before the next CUPS call replaces
 * it.
 */
#include "platform/spooler/spooler.h"

#include <cups/cups.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/utf8.h"
#include "spool/texts.h"

namespace till {
namespace {

namespace tx = print_texts;

// Owns answers only. Requests are passed on as raw pointers because cupsDoRequest frees the
// request itself, and a second delete would be a double free.
struct IppDeleter {
  void operator()(ipp_t* p) const { ippDelete(p); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

std::string printer_uri(std::string_view name) {
  char uri[HTTP_MAX_URI];
  std::string n(name);
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                   "/printers/%s", n.c_str());
  return uri;
}

// A null answer means no response arrived. IPP success codes form a range, so an answer that
// succeeded with remarks, such as ignored attributes, still counts as success.
bool ipp_failed(ipp_t* resp) {
  return resp == nullptr || ippGetStatusCode(resp) > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// The part of a printer-state-reasons keyword before its severity suffix.
std::string reason_base(std::string_view r) {
  // At most one suffix is cut: "media-empty-error" gives "media-empty". The strict size test
  // leaves a keyword that is nothing but a suffix unchanged.
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (r.size() > suffix.size() && r.substr(r.size() - suffix.size()) == suffix)
      return std::string(r.substr(0, r.size() - suffix.size()));
  }
  return std::string(r);
}

// The defaults stand for attributes the answer leaves out: idle, accepting jobs and without
// reasons, which yields no problem.
struct PrinterAttrs {
  std::string name;
  int state = 3;
  std::vector<std::string> reasons;
  bool accepting = true;
  std::uint32_t jobs = 0;
};

// Attributes may come in any order, and unknown ones are ignored. A printer name that is not valid
// UTF-8 is stored as empty.
void read_printer_attr(ipp_attribute_t* a, PrinterAttrs& p) {
  const char* n = ippGetName(a);
  if (n == nullptr) return;
  std::string_view name(n);
  if (name == "printer-name") {
    const char* v = ippGetString(a, 0, nullptr);
    p.name = v != nullptr && is_valid_utf8(v) ? v : "";
  } else if (name == "printer-state") {
    p.state = ippGetInteger(a, 0);
  } else if (name == "printer-state-reasons") {
    for (int i = 0; i < ippGetCount(a); ++i) {
      const char* v = ippGetString(a, i, nullptr);
      if (v != nullptr) p.reasons.emplace_back(v);
    }
  } else if (name == "printer-is-accepting-jobs") {
    p.accepting = ippGetBoolean(a, 0) != 0;
  } else if (name == "queued-job-count") {
    // Clamped before the cast, since -1 would otherwise turn into 4294967295 jobs.
    p.jobs = static_cast<std::uint32_t>(std::max(0, ippGetInteger(a, 0)));
  }
}

// Both printer requests ask for exactly these attributes. A new branch in read_printer_attr needs
// its name here too, or its field may just keep the default.
const char* const kPrinterAttrNames[] = {"printer-name", "printer-state", "printer-state-reasons",
                                         "printer-is-accepting-jobs", "queued-job-count"};

std::optional<std::string> problem_of(const PrinterAttrs& p) {
  PrinterFlags f = cups_printer_flags(p.state, p.reasons, p.accepting);
  return describe_printer_problem(f.status, f.attributes);
}

void sleep_for(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

}  // namespace

// The order of the tests is the priority: physical causes come before the queue state they often
// bring about. A stopped printer without paper has both flags set and is reported as out of paper,
// which tells the cashier what to do.
std::optional<std::string> describe_printer_problem(std::uint32_t status,
                                                    std::uint32_t attributes) {
  if (status & kStatusPaperOut) return tx::kProblemPaperOut;
  if (status & kStatusPaperJam) return tx::kProblemPaperJam;
  if (status & kStatusDoorOpen) return tx::kProblemDoorOpen;
  if (status & kStatusPaperProblem) return tx::kProblemPaper;
  if ((status & (kStatusOffline | kStatusNotAvailable | kStatusServerOffline)) ||
      (attributes & kAttributeWorkOffline))
    return tx::kProblemOffline;
  if (status & kStatusPaused) return tx::kProblemPaused;
  if (status & (kStatusError | kStatusUserIntervention)) return tx::kProblemError;
  return std::nullopt;
}

// Flags add up over all inputs, and the choice between them is left to describe_printer_problem.
// State 5 with "media-empty-error" gives 0x1 | 0x10 = 0x11, which is then described as paper out.
PrinterFlags cups_printer_flags(int printer_state, const std::vector<std::string>& reasons,
                                bool accepting_jobs) {
  // One table: a reason keyword (without its severity suffix) and the flag it raises.
  struct Row {
    const char* reason;
    std::uint32_t status;
  };
  // Keywords are listed without severity, so a warning or report raises the same flag as an error.
  static constexpr Row kReasons[] = {
      {"media-empty", kStatusPaperOut},
      {"media-needed", kStatusPaperOut},
      {"media-jam", kStatusPaperJam},
      {"door-open", kStatusDoorOpen},
      {"cover-open", kStatusDoorOpen},
      {"interlock-open", kStatusDoorOpen},
      {"input-tray-missing", kStatusPaperProblem},
      {"output-tray-missing", kStatusPaperProblem},
      {"output-area-full", kStatusPaperProblem},
      {"offline", kStatusOffline},
      {"timed-out", kStatusOffline},
      {"shutdown", kStatusNotAvailable},
      {"paused", kStatusPaused},
  };
  PrinterFlags f;
  if (printer_state == IPP_PSTATE_STOPPED) f.status |= kStatusPaused;
  if (!accepting_jobs) f.attributes |= kAttributeWorkOffline;
  for (const auto& r : reasons) {
    std::string base = reason_base(r);
    bool matched = false;
    for (const auto& row : kReasons) {
      if (base == row.reason) {
        f.status |= row.status;
        matched = true;
      }
    }
    // Tested on the full keyword, because base has already lost its suffix. The size check keeps
    // the subtraction from wrapping around on short keywords. Only unlisted errors raise the
    // general flag: "toner-low-error" does, while "media-low-report" leaves no trace.
    bool is_error = r.size() > 6 && r.compare(r.size() - 6, 6, "-error") == 0;
    if (!matched && is_error) f.status |= kStatusError;
  }
  return f;
}

// Held and stopped jobs count as pending because they can still resume and print; treating them as
// finished would end the watch early.
SpoolJobState spool_job_state_from_ipp(int job_state) {
  switch (job_state) {
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
      return SpoolJobState::Pending;
    case IPP_JSTATE_CANCELED:
      return SpoolJobState::Cancelled;
    case IPP_JSTATE_ABORTED:
      return SpoolJobState::Aborted;
    case IPP_JSTATE_COMPLETED:
      return SpoolJobState::Completed;
    default:
      return SpoolJobState::Unknown;
  }
}

Result<std::vector<SystemPrinter>> list_system_printers() {
  ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterAttrNames)), nullptr, kPrinterAttrNames);
  IppPtr resp(cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/"));
  std::vector<SystemPrinter> out;
  if (ipp_failed(resp.get())) {
    // No printers at all is answered with "not found": an empty list, not a failure.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return out;
    return fail(fmt::format(tx::kListFailed, cupsLastErrorString()));
  }
  // cupsGetDefault2 returns null when there is no default printer, and its string belongs to CUPS,
  // hence the check and the copy.
  std::string default_name;
  if (const char* d = cupsGetDefault2(CUPS_HTTP_DEFAULT)) default_name = d;
  // The answer is one flat run of attributes in which a nameless separator or another group ends a
  // printer. cur collects the printer being read and is empty between printers.
  std::optional<PrinterAttrs> cur;
  auto flush = [&] {
    if (!cur) return;
    SystemPrinter sp;
    sp.name = cur->name;
    sp.is_default = !default_name.empty() && default_name == cur->name;
    sp.problem = problem_of(*cur);
    sp.jobs = cur->jobs;
    out.push_back(std::move(sp));
    cur.reset();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a != nullptr;
       a = ippNextAttribute(resp.get())) {
    // Several separators in a row add no blank printers, since flush does nothing while cur is
    // empty.
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER || ippGetName(a) == nullptr) {
      flush();
      continue;
    }
    if (!cur) cur.emplace();
    read_printer_attr(a, *cur);
  }
  // No separator needs to follow the last printer, so without this call it would be missing from
  // the list.
  flush();
  return out;
}

// One printer is asked for, so its attributes need no grouping. Any failed request, a missing
// answer included, gives the same error text.
Result<SystemPrinterStatus> read_system_printer_status(std::string_view name) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  std::string uri = printer_uri(name);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterAttrNames)), nullptr, kPrinterAttrNames);
  IppPtr resp(cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/"));
  if (ipp_failed(resp.get())) return fail(tx::kSystemPrinterUnknown);
  PrinterAttrs p;
  for (ipp_attribute_t* a = ippFirstAttribute(resp.get()); a != nullptr;
       a = ippNextAttribute(resp.get())) {
    if (ippGetGroupTag(a) == IPP_TAG_PRINTER) read_printer_attr(a, p);
  }
  return SystemPrinterStatus{problem_of(p), p.jobs};
}

SpoolJobState query_spool_job(std::string_view name, int job_id) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  std::string uri = printer_uri(name);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  static const char* const kAttrs[] = {"job-state"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                kAttrs);
  IppPtr resp(cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/"));
  // Only the daemon's own answer "not found" means it no longer knows the job; no answer at all
  // (daemon down, broken connection) says nothing about the job.
  if (resp != nullptr && ippGetStatusCode(resp.get()) == IPP_STATUS_ERROR_NOT_FOUND)
    return SpoolJobState::Forgotten;
  // Must come after the "not found" test, as that status is a failure here too. The difference
  // matters to the watch: Unknown keeps it polling, Forgotten ends it.
  if (ipp_failed(resp.get())) return SpoolJobState::Unknown;
  ipp_attribute_t* a = ippFindAttribute(resp.get(), "job-state", IPP_TAG_ENUM);
  if (a == nullptr) return SpoolJobState::Unknown;
  return spool_job_state_from_ipp(ippGetInteger(a, 0));
}

Status spool_raw_job(std::string_view name_in, std::string_view bytes,
                     std::string_view document_name, const SpoolTimings& timings) {
  std::string name = trim_white_space(name_in);
  if (name.empty()) return fail(tx::kNoSystemPrinter);
  // The printer must exist before a job is made for it.
  {
    auto status = read_system_printer_status(name);
    if (!status) return fail(status.error());
  }
  std::string title(document_name);
  // Job ids start at 1, and 0 reports failure. From here on a job exists and has to be cancelled
  // if sending fails.
  int job_id = cupsCreateJob(CUPS_HTTP_DEFAULT, name.c_str(), title.c_str(), 0, nullptr);
  if (job_id == 0) return fail(fmt::format(tx::kJobNotAccepted, static_cast<int>(cupsLastError())));
  // The raw format sends the bytes to the printer unfiltered. The final 1 marks this as the job's
  // last document, so CUPS does not wait for more.
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.c_str(), job_id, title.c_str(), CUPS_FORMAT_RAW,
                        1) != HTTP_STATUS_CONTINUE) {
    // Saved first, because the cancel request sets the last error anew.
    int code = static_cast<int>(cupsLastError());
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job_id, 0);
    return fail(fmt::format(tx::kJobNotStarted, code));
  }
  std::size_t off = 0;
  while (off < bytes.size()) {
    // Pieces of at most 1 MiB: 2,500,000 bytes go out as 1,048,576, 1,048,576 and 402,848. Empty
    // input skips the loop and sends an empty document.
    std::size_t chunk = std::min<std::size_t>(bytes.size() - off, 1 << 20);
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data() + off, chunk) !=
        HTTP_STATUS_CONTINUE) {
      // The unfinished document is closed before the cancel request uses the same connection; the
      // code reported is the one left after closing.
      cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str());
      int code = static_cast<int>(cupsLastError());
      cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job_id, 0);
      return fail(fmt::format(tx::kJobWriteFailed, code));
    }
    off += chunk;
  }
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str()) != IPP_STATUS_OK) {
    int code = static_cast<int>(cupsLastError());
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job_id, 0);
    return fail(fmt::format(tx::kJobNotFinished, code));
  }

  // Watch the job until it has left the queue. A completed job has reached the printer. A job the
  // daemon no longer knows has left the queue too: without job history CUPS drops a job as soon
  // as it is done, so counting it as not printed would print a receipt already on paper again.
  // The one exception is a job that went with its queue (a printer removed while the job
  // waited): CUPS drops those as well, and they never printed. A cancelled or aborted job did not
  // print; nor, for all the till can tell, did one whose state cannot be read until the deadline.
  auto deadline = std::chrono::steady_clock::now() + timings.watch;
  // The state is read before the deadline is tested, so even a zero watch time asks once. With the
  // default 10000 and 300 ms and instant answers, that makes 35 queries, the last at 10200 ms.
  for (;;) {
    SpoolJobState st = query_spool_job(name, job_id);
    if (st == SpoolJobState::Completed) return {};
    if (st == SpoolJobState::Forgotten) {
      if (read_system_printer_status(name)) return {};
      break;
    }
    if (st == SpoolJobState::Cancelled || st == SpoolJobState::Aborted) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    sleep_for(timings.poll);
  }
  // Read before the job is withdrawn, while the printer's state still reflects the failure. The
  // detail brings its own leading space and brackets, so an empty one adds nothing to the message.
  std::string detail;
  {
    auto status = read_system_printer_status(name);
    if (!status) {
      detail = " (" + status.error() + ")";
    } else if (status->problem) {
      detail = " (" + *status->problem + ")";
    }
  }
  // A job left in the queue could print later, after the caller was told it had failed. The result
  // is ignored because cancelled, aborted and forgotten jobs pass here too.
  cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job_id, 0);
  return fail(fmt::format(tx::kJobWithdrawn, detail));
}

}  // namespace till
