// The persistent print queue: one print_queue row per ticket or document the till prints, with
// every step written down before the next one starts, and the print journal row of a successful
// print written in the same transaction. The *_locked entry points take the connection's lock for
// the whole operation and run on the blocking pool; the store operations below them work on a
// connection whose lock the caller holds (print_status lists recent rows that way).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applog/applog.h"
#include "core/clock.h"
#include "core/result.h"
#include "json/json.h"
#include "localdb/shared_db.h"
#include "print_queue/ticket_doc.h"

namespace till {

enum class PrintJobState { Queued, Printing, Printed, Done, Failed, Reported };
const char* print_job_state_text(PrintJobState s);
// Exactly one of the other five texts gives its state; any other text reads as queued.
PrintJobState parse_print_job_state(std::string_view text);

enum class JobSource { Server, Local };
const char* job_source_text(JobSource s);
JobSource parse_job_source(std::string_view text);  // "local" or else server

enum class PrintOutcome { Printed, Failed, Skipped };
const char* print_outcome_text(PrintOutcome o);

struct PrintJob {
  std::string id;
  JobSource source = JobSource::Server;
  std::optional<std::string> claim_id;
  std::optional<std::int64_t> lease_until;
  std::string ticket_key;
  std::string kind;
  std::string order_id;
  std::optional<std::int64_t> number;
  std::optional<std::string> station_name;
  TicketDoc ticket;
  PrintJobState state = PrintJobState::Queued;
  bool reprint = false;
  std::optional<json::Json> results;
  std::optional<std::string> error;
  std::int64_t created_at = 0;
  std::int64_t claimed_at = 0;
  std::int64_t updated_at = 0;
};

// The JSON form of a row for print_status (the ticket document is not part of it).
json::OrderedJson print_job_to_json(const PrintJob& job);
std::string write_print_job(const PrintJob& job);

struct NewPrintJob {
  std::string id;
  JobSource source = JobSource::Server;
  std::optional<std::string> claim_id;
  std::optional<std::int64_t> lease_until;
  std::string ticket_key;
  std::string kind;
  std::string order_id;
  std::optional<std::int64_t> number;
  std::optional<std::string> station_name;
  TicketDoc ticket;
  std::int64_t created_at = 0;
};

struct UpsertOutcome {
  enum class Kind { Print, AlreadyPrinted, InProgress };
  Kind kind = Kind::Print;
  std::optional<PrintJob> job;  // absent for InProgress
};

enum class ClaimOutcome { Claimed, NotQueued, AlreadyPrinted, KeyBusy };

struct JobFinish {
  PrintJob job;
  std::optional<std::string> error;
  json::Json results;
  bool printed = false;
};

// How the store writes its log lines; the real log by default.
using PrintLogFn = std::function<void(LogLevel, std::string_view, std::string_view)>;

// Store operations: the caller holds the connection's lock.
Result<UpsertOutcome> upsert_print_job(localdb::Connection& c, const NewPrintJob& job,
                                       std::int64_t stamp);
Result<ClaimOutcome> claim_queued_for_printing(localdb::Connection& c, std::string_view id,
                                               std::int64_t now);
// One claim answer's jobs in one transaction, so that they cost one commit before they print:
// each job stored as upsert_print_job stores it and, when it is to be printed and `claim_now`
// says it goes to its printers at once, claimed as claim_queued_for_printing claims it (a
// ticket found printed meanwhile is finished without printing, AlreadyPrinted). A job whose
// store fails leaves nothing of it written and a claim that fails leaves its job stored and
// unclaimed; neither holds back the jobs after it. When the transaction itself fails, every
// job carries that failure and nothing is written. One entry per job, in order.
struct StoredClaimJob {
  Result<UpsertOutcome> stored;
  std::optional<Result<ClaimOutcome>> claim;  // present when the claim was made
};
std::vector<StoredClaimJob> store_and_claim_print_jobs(
    localdb::Connection& c, const std::vector<NewPrintJob>& jobs, std::int64_t stamp,
    std::int64_t now, const std::function<bool(const PrintJob&)>& claim_now);
Result<bool> start_reprint(localdb::Connection& c, std::string_view id, std::int64_t now);
Result<std::optional<PrintJob>> finish_without_printing(localdb::Connection& c, std::string_view id,
                                                        std::int64_t now);
Status update_queued_ticket(localdb::Connection& c, std::string_view id,
                            const std::vector<Variant>& variants, std::int64_t now);
Status record_print_success(localdb::Connection& c, const PrintJob& job, const json::Json& results,
                            std::int64_t now);
Status record_print_failure(localdb::Connection& c, const PrintJob& job, std::string_view error,
                            const json::Json& results, std::int64_t now);
Status set_print_job_state(localdb::Connection& c, std::string_view id, PrintJobState state,
                           std::int64_t now);
// The state of a reported row, only while the row still holds the claim id that was reported
// (NULL matches NULL): a row claimed again meanwhile belongs to the newer print. True when it
// changed the row.
Result<bool> set_reported_job_state(localdb::Connection& c, std::string_view id,
                                    const std::optional<std::string>& claim_id, PrintJobState state,
                                    std::int64_t now);
Result<std::optional<PrintJob>> requeue_for_reprint(localdb::Connection& c, std::string_view id,
                                                    std::int64_t now);
Result<std::vector<PrintJob>> requeue_interrupted_prints(localdb::Connection& c, std::int64_t now,
                                                         const PrintLogFn& log);
Result<std::uint64_t> prune_print_queue(localdb::Connection& c, std::int64_t now);
Result<std::optional<PrintJob>> load_print_job(localdb::Connection& c, std::string_view id);
Result<std::vector<PrintJob>> list_recent_print_jobs(localdb::Connection& c, std::int64_t limit);
Result<std::vector<PrintJob>> list_print_jobs_in_state(localdb::Connection& c, PrintJobState state,
                                                       std::int64_t limit);
Result<bool> journal_has_key(localdb::Connection& c, const std::vector<std::string>& keys);
Result<PrintJob> print_job_from_row(sqlite3_stmt* row);

// Locked entry points: each takes the lock, runs one operation with "now" read after taking it,
// and releases it. A poisoned lock fails with "poisoned lock: another task failed inside".
struct QueueEnv {
  const Clock* clock = &system_clock();
  PrintLogFn log = write_log;
};

Result<UpsertOutcome> store_print_job_locked(localdb::SharedDb& db, const NewPrintJob& job,
                                             std::int64_t stamp);
Result<UpsertOutcome> store_print_job_now_locked(localdb::SharedDb& db, const NewPrintJob& job,
                                                 const QueueEnv& env = {});
Result<UpsertOutcome> enqueue_print_job_locked(localdb::SharedDb& db, const NewPrintJob& job,
                                               bool reprint_wanted, const QueueEnv& env = {});
Result<ClaimOutcome> claim_queued_for_printing_locked(localdb::SharedDb& db, std::string_view id,
                                                      const QueueEnv& env = {});
// store_and_claim_print_jobs with "now" read after taking the lock; a poisoned lock gives every
// job its failure.
std::vector<StoredClaimJob> store_and_claim_print_jobs_locked(
    localdb::SharedDb& db, const std::vector<NewPrintJob>& jobs, std::int64_t stamp,
    const std::function<bool(const PrintJob&)>& claim_now, const QueueEnv& env = {});
Result<bool> start_reprint_locked(localdb::SharedDb& db, std::string_view id,
                                  const QueueEnv& env = {});
Result<std::optional<PrintJob>> finish_without_printing_locked(localdb::SharedDb& db,
                                                               std::string_view id,
                                                               const QueueEnv& env = {});
Status update_queued_ticket_locked(localdb::SharedDb& db, std::string_view id,
                                   const std::vector<Variant>& variants, const QueueEnv& env = {});
Status record_print_result_locked(localdb::SharedDb& db, const JobFinish& finish,
                                  const QueueEnv& env = {});
Status set_print_job_state_locked(localdb::SharedDb& db, std::string_view id, PrintJobState state,
                                  const QueueEnv& env = {});
Result<bool> set_reported_job_state_locked(localdb::SharedDb& db, std::string_view id,
                                           const std::optional<std::string>& claim_id,
                                           PrintJobState state, const QueueEnv& env = {});
Result<std::optional<PrintJob>> requeue_for_reprint_locked(localdb::SharedDb& db,
                                                           std::string_view id,
                                                           const QueueEnv& env = {});
Result<std::vector<PrintJob>> requeue_interrupted_prints_locked(localdb::SharedDb& db,
                                                                const QueueEnv& env = {});
Result<std::vector<PrintJob>> list_unreported_results_locked(localdb::SharedDb& db);
Result<std::uint64_t> prune_print_queue_locked(localdb::SharedDb& db, const QueueEnv& env = {});

}  // namespace till
