// The print loop's operations over the shared Printing state: the printer workers, printing one
// ticket, finishing and reporting it, the local print commands' bodies, the claim loop, the
// heartbeat, the result reporter, the printer watch and the start of the loop. The loops run on
// threads of their own that Printing::stop() ends; a ticket handed to printers is collected and
// finished on the task pool; database work runs on the blocking pool. Any thread may call these
// functions unless a line says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/app_error.h"
#include "print_loop/printing.h"

namespace till::print_loop {

// ---- Printer workers ----

// The sender of that printer's job channel, starting its worker thread ("printer-" and the first
// 20 characters of the id) when none runs.
std::shared_ptr<WorkerChannel> ensure_printer_worker(Printing& p, const std::string& printer_id);
// The worker's loop over its channel; returns when the channel is closed and empty.
void run_printer_worker(WorkerChannel& channel, const PrinterIo& io, const Clock& clock,
                        milliseconds retry_base, std::stop_token stop);
// "printer-" and the first 20 Unicode characters of the id.
std::string worker_thread_name(const std::string& printer_id);

// ---- Printing one ticket ----

struct PrinterChoice {
  std::vector<PrinterConfig> printers;
  std::optional<std::string> station_name;
};
PrinterChoice match_station_printers(const std::vector<PrinterConfig>& printers,
                                     const std::optional<Station>& station,
                                     std::uint32_t station_count);
std::string center_line(const std::string& text, std::uint32_t width);

struct StationSet {
  std::vector<std::string> ids;
  bool others = false;
};
StationSet collect_station_set(const std::vector<PrinterConfig>& printers);

// How print_ticket ended: handed to the printers (finished later by its collector), finished or
// skipped at once, or dropped without finishing the row.
enum class TicketEnd { Dispatched, Finished, Quiet };

// Carries one queue row to paper: renders it through the window when it has no lines, gives a
// server job back near its lease end, chooses the printers, claims the row (waiting while another
// row of the ticket key prints), and hands one job to each printer's worker. `then` is called
// once the ticket is handed over or finished; the waits in between (the window's rendering,
// another row of the key) are timers and continuations on the task pool, so no thread waits for
// them. Never call the blocking form from a task-pool thread.
void print_ticket_async(Printing& p, PrintJob job, std::optional<std::int64_t> wake_ms,
                        std::int64_t start, std::function<void(TicketEnd)> then);
// The same, returning when `then` would be called (the claim loop's own thread, tests).
TicketEnd print_ticket(Printing& p, PrintJob job, std::optional<std::int64_t> wake_ms,
                       std::int64_t start);

// Where a ticket of this kind goes: the receipt printer (or the first) for guest documents, the
// station's printers for the others (the station count from the ticket, else the heartbeat's).
struct TicketPrinters {
  bool guest = false;
  PrinterChoice choice;
};
TicketPrinters choose_ticket_printers(Printing& p, const PrintContext& ctx, const std::string& kind,
                                      const TicketDoc& ticket);
// Whether print_ticket would hand this queued row to its printers without waiting: it has its
// lines, printers were chosen, and a server job's lease is not too close to its end.
bool goes_to_printers_at_once(Printing& p, const PrintJob& job, const TicketPrinters& printers);
// A ticket whose row the caller has claimed: handed to its printers' workers at once, collected
// and finished like any other.
void dispatch_claimed_ticket(Printing& p, const PrintJob& job, std::optional<std::int64_t> wake_ms,
                             std::int64_t start, const TicketPrinters& printers);

// Once per run: rows left "printing" become queued reprints; the local ones print in a batch.
void resume_interrupted_prints(Printing& p);
// Prints the rows one after another, each handed over before the next starts; returns at once.
void print_claimed_batch(Printing& p, std::vector<PrintJob> jobs);

// ---- Finishing and reporting ----

void finish_ticket(Printing& p, const PrintJob& job, std::optional<std::int64_t> wake_ms,
                   std::optional<std::int64_t> paper_ms, std::vector<PrinterResult> results,
                   std::optional<std::string> error, std::int64_t start);
void finish_skipped_ticket(Printing& p, const PrintJob& job, std::optional<std::int64_t> wake_ms,
                           std::int64_t start);
void hand_back_expired_lease(Printing& p, const PrintJob& job, std::optional<std::int64_t> wake_ms,
                             std::int64_t start);

// "/device/print-jobs/{id}/{action}" with the id percent-encoded.
std::string job_report_path(const std::string& id, const std::string& action);
Result<void, net::AppError> post_job_report(Printing& p, const PrintJob& job,
                                            const std::string& action, const json::Json& body);
Result<void, net::AppError> report_job_printed(Printing& p, const PrintJob& job);
Result<void, net::AppError> report_job_failed(Printing& p, const PrintJob& job,
                                              const std::string& error);
// How sending the result of one server row went.
enum class ReportSent {
  Accepted,     // the server took the report
  Failed,       // the report failed; the row keeps its state for the result reporter
  OnItsWay,     // another report of this row is being sent right now
  AlreadyTold,  // the row was reported meanwhile (done or reported under the same claim)
};
// Reports the row as printed or failed (with the error text), one report of a row at a time.
// finish_ticket reports a row as soon as it is finished while the result reporter lists the rows
// still printed or failed; without this both could send the same result.
ReportSent report_result_once(Printing& p, const PrintJob& job, bool printed,
                              const std::string& error);
// The error text a failed report sends: "Не напечатано" for a blank text, else its first 500
// characters.
std::string report_error_text(const std::string& error);

// The claim loop's pause: ends on claimWake, at the deadline or at stop.
void wait_or_wake(Printing& p, milliseconds duration);

// ---- Local print commands ----

// Answers exactly once: the PrintResult, or a failure text.
using LocalAnswer = std::function<void(Result<PrintResult>)>;
void print_kitchen_local(Printing& p, RenderedTicket ticket, LocalAnswer answer);
void print_guest_local(Printing& p, GuestDocument document, LocalAnswer answer);
void print_reprint(Printing& p, const std::string& id, LocalAnswer answer);

// ---- Claim loop ----

struct ClaimRequest {
  std::string body;
  net::RequestClass cls = net::RequestClass::Read;
};
ClaimRequest build_claim_request(const PrintLoopConfig& config,
                                 const std::vector<std::string>& capabilities);
// The items of a claim answer's body in print order (oldest first, undated ones before them);
// none for a body that is not a claim answer.
std::vector<ClaimEntry> claim_entries_in_order(std::string_view body);
// One claimed item as the print queue row it becomes, with its wake time; the log line's text
// when the item cannot be read or a pre-bill has no lines. Times on the server's clock are moved
// to ours by `offset` (the server's clock minus ours); a time that cannot be moved is dropped.
struct ClaimedRow {
  NewPrintJob row;
  std::optional<std::int64_t> wake_ms;
};
Result<ClaimedRow> claimed_row(ClaimEntry entry, std::optional<std::int64_t> offset,
                               std::int64_t claim_time);
// One pass of the claim loop; returns the pause before the next pass (zero: none).
milliseconds claim_pass(Printing& p, milliseconds& backoff);
void run_claim_loop(Printing& p, std::stop_token stop);

// ---- Heartbeat ----

// A heartbeat answer as read: the value handed to the window, the server's clock minus ours
// (nothing without a readable "serverTime") and the capabilities named.
struct HeartbeatRead {
  json::Json value;
  std::optional<std::int64_t> offset;
  std::vector<std::string> capabilities;
};
std::optional<HeartbeatRead> read_heartbeat_answer(std::string_view body, std::int64_t now_ms);

json::Json build_heartbeat_body(Printing& p, const std::optional<json::Json>& perf);
Result<json::Json, net::AppError> send_heartbeat(Printing& p,
                                                 const std::optional<json::Json>& perf);
void run_heartbeat_loop(Printing& p, std::stop_token stop);
// The command's body after its arguments were read.
Result<json::Json, net::AppError> heartbeat_extras(Printing& p, Extras extras, bool send_now);

// ---- Result reporter and printer watch ----

// One reporter cycle; true when a report failed.
bool report_cycle(Printing& p);
// The reporter's pause after a cycle: the back-off (doubled for the next time, up to the
// interval) after a failed report, else the interval (and the back-off starts over).
milliseconds next_report_wait(bool failed, milliseconds& backoff, milliseconds interval,
                              milliseconds start);
void run_result_reporter(Printing& p, std::stop_token stop);
// One watch cycle; false when it was skipped because tickets are printing.
bool watch_cycle(Printing& p);
void run_printer_watch(Printing& p, std::stop_token stop);

// ---- Start ----

// Resumes interrupted prints, then starts the heartbeat, claim loop, reporter and printer watch
// threads, once per run (the started flag).
void start_print_loop_tasks(Printing& p);

// ---- Status ----

struct PrintStatus {
  PrintLoopStatus status;
  std::vector<PrinterStatus> printers;
  std::uint64_t printed_count = 0;
  std::vector<PrintJob> recent;
  std::vector<std::string> capabilities;
};
PrintStatus read_print_status(Printing& p);
std::string write_print_status(const PrintStatus& s);

}  // namespace till::print_loop
