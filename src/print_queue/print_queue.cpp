/*
 * Keeps print jobs as rows of print_queue and moves them through their states, with print_journal
 * recording which ticket keys were printed. An upsert stores a job as queued or already finished,
 * a claim moves it to printing, and a recorded success or failure closes it; the requeue functions
 * send it back to queued. Functions on a Connection expect the caller to hold it, while those
 * ending in _locked take the SharedDb lock for the whole operation. Upsert, claim and success run
 * in transactions, so a failed step leaves none of their changes behind.
 */
#include "print_queue/print_queue.h"

#include <fmt/format.h>

#include "spool/texts.h"

namespace till {
namespace {

namespace tx = print_texts;
using json::Json;
using json::OrderedJson;

// The order is a contract: print_job_from_row reads these columns by index, 0 to 16, and the
// INSERT in upsert_in_transaction lists its values in the same order.
const std::string kColumns =
    "id, source, claim_id, lease_until, ticket_key, kind, order_id, number, station_name, ticket, "
    "state, reprint, results, error, created_at, claimed_at, updated_at";
const std::string kSelect = "SELECT " + kColumns + " FROM print_queue";

// Statement and column errors pass through here so that their texts share one prefix.
std::string qerr(std::string_view e) { return std::string(tx::kQueueErrorPrefix) + std::string(e); }

// SQLite copies the bytes, because prepare returns the bound statement before it is stepped and
// the argument may be a temporary.
void bind_one(sqlite3_stmt* st, int i, std::string_view v) {
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void bind_one(sqlite3_stmt* st, int i, const std::string& v) {
  bind_one(st, i, std::string_view(v));
}
// A literal converts equally well to string_view and to std::string, so without this overload the
// call would be ambiguous.
void bind_one(sqlite3_stmt* st, int i, const char* v) { bind_one(st, i, std::string_view(v)); }
void bind_one(sqlite3_stmt* st, int i, std::int64_t v) { sqlite3_bind_int64(st, i, v); }
// An empty optional becomes SQL NULL, which set_reported_job_state relies on when it compares
// claim ids.
void bind_one(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
  if (v) {
    bind_one(st, i, *v);
  } else {
    sqlite3_bind_null(st, i);
  }
}
void bind_one(sqlite3_stmt* st, int i, const std::optional<std::int64_t>& v) {
  if (v) {
    sqlite3_bind_int64(st, i, *v);
  } else {
    sqlite3_bind_null(st, i);
  }
}

// A cached statement with its parameters bound; it is reset when released.
template <class... A>
Result<localdb::CachedStatement> prepare(localdb::Connection& c, const std::string& sql,
                                         const A&... args) {
  auto st = c.prepare_cached(sql);
  if (!st) return fail(qerr(c.error_text()));
  // SQLite numbers parameters from 1. The comma fold runs left to right, so the first argument
  // lands in ?1, the second in ?2.
  int i = 1;
  (bind_one(st->get(), i++, args), ...);
  return st;
}

// Runs a statement that returns no rows; the number of rows it changed.
template <class... A>
Result<int> exec(localdb::Connection& c, const std::string& sql, const A&... args) {
  auto st = prepare(c, sql, args...);
  if (!st) return fail(std::move(st).error());
  int rc = sqlite3_step(st->get());
  // A returned row is not an error here; it is simply left unread.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(qerr(c.error_text()));
  // The count matters after INSERT, UPDATE or DELETE. Callers that run BEGIN, COMMIT or savepoint
  // statements look at success alone.
  return static_cast<int>(c.changes());
}

// Runs a query and maps every row.
template <class T, class... A>
Result<std::vector<T>> query_rows(localdb::Connection& c, const std::string& sql,
                                  const std::function<Result<T>(sqlite3_stmt*)>& map,
                                  const A&... args) {
  auto st = prepare(c, sql, args...);
  if (!st) return fail(std::move(st).error());
  std::vector<T> out;
  for (;;) {
    int rc = sqlite3_step(st->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(qerr(c.error_text()));
    auto v = map(st->get());
    // One row that cannot be mapped fails the whole query, and the rows mapped before it are
    // dropped.
    if (!v) return fail(std::move(v).error());
    out.push_back(std::move(v).value());
  }
  return out;
}

// Whether a query yields a row.
template <class... A>
Result<bool> query_exists(localdb::Connection& c, const std::string& sql, const A&... args) {
  auto st = prepare(c, sql, args...);
  if (!st) return fail(std::move(st).error());
  // One step is enough, since the row's contents do not matter.
  int rc = sqlite3_step(st->get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(qerr(c.error_text()));
}

// A transaction that rolls back when it is left without a commit.
class Transaction {
 public:
  explicit Transaction(localdb::Connection& c) : c_(c) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Covers the early returns between begin and commit. After a successful commit no transaction is
  // open, so this does nothing.
  ~Transaction() { rollback(); }
  Status begin() {
    // DEFERRED takes no database lock yet; that happens when the first statement reads or writes.
    auto r = exec(c_, "BEGIN DEFERRED");
    if (!r) return fail(std::move(r).error());
    return {};
  }
  Status commit() {
    auto r = exec(c_, "COMMIT");
    if (!r) {
      // A COMMIT that fails, for example on a busy database, can leave the transaction open, and
      // the next BEGIN on this connection would then fail. The error text is already held in r, so
      // the rollback does not replace it.
      rollback();
      return fail(std::move(r).error());
    }
    return {};
  }

 private:
  void rollback() {
    // SQLite ends the transaction by itself on some errors, and a ROLLBACK without one would be an
    // error of its own.
    if (c_.in_transaction()) (void)exec(c_, "ROLLBACK");
  }
  localdb::Connection& c_;
};

std::string ticket_text(const TicketDoc& doc) {
  auto t = write_ticket_doc(doc);
  return t ? std::move(t).value() : std::string();
}

std::string results_text(const Json& results) { return json::write_canonical(results); }

std::string column_error(sqlite3_stmt* row, int i) {
  return qerr(localdb::column_type_error(row, i));
}

Status col_text(sqlite3_stmt* row, int i, std::string& out) {
  // The stored type is checked before the value is read, so SQLite's silent conversions do not
  // apply: a number in a text column is an error.
  if (sqlite3_column_type(row, i) != SQLITE_TEXT) return fail(column_error(row, i));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
  // The length comes from sqlite3_column_bytes, so text with an embedded zero byte is kept whole.
  // It is asked for after sqlite3_column_text, which fixes the encoding being counted.
  out.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
  return {};
}

Status col_opt_text(sqlite3_stmt* row, int i, std::optional<std::string>& out) {
  // NULL leaves out untouched, so it must be empty on entry; print_job_from_row passes fields of a
  // fresh job.
  if (sqlite3_column_type(row, i) == SQLITE_NULL) return {};
  out.emplace();
  return col_text(row, i, *out);
}

Status col_int(sqlite3_stmt* row, int i, std::int64_t& out) {
  if (sqlite3_column_type(row, i) != SQLITE_INTEGER) return fail(column_error(row, i));
  out = sqlite3_column_int64(row, i);
  return {};
}

Status col_opt_int(sqlite3_stmt* row, int i, std::optional<std::int64_t>& out) {
  if (sqlite3_column_type(row, i) == SQLITE_NULL) return {};
  out.emplace();
  return col_int(row, i, *out);
}

// The job's own key comes first, then the ticket's legacy keys, so a print journalled under one of
// those still counts.
Result<std::vector<std::string>> keys_of(const std::string& key, const TicketDoc& doc) {
  std::vector<std::string> keys{key};
  keys.insert(keys.end(), doc.legacy_keys.begin(), doc.legacy_keys.end());
  return keys;
}

// A finished local job is done at once. A server job stops at printed, the state
// list_unreported_results_locked collects.
const char* finished_state(JobSource s) { return s == JobSource::Local ? "done" : "printed"; }

}  // namespace

// These texts are what the state column holds. The SQL in this file also spells them out, so
// changing one means changing those statements and the rows already stored.
const char* print_job_state_text(PrintJobState s) {
  switch (s) {
    case PrintJobState::Printing:
      return "printing";
    case PrintJobState::Printed:
      return "printed";
    case PrintJobState::Done:
      return "done";
    case PrintJobState::Failed:
      return "failed";
    case PrintJobState::Reported:
      return "reported";
    case PrintJobState::Queued:
      break;
  }
  return "queued";
}

// The inverse of print_job_state_text; a text it does not know reads as Queued.
PrintJobState parse_print_job_state(std::string_view t) {
  if (t == "printing") return PrintJobState::Printing;
  if (t == "printed") return PrintJobState::Printed;
  if (t == "done") return PrintJobState::Done;
  if (t == "failed") return PrintJobState::Failed;
  if (t == "reported") return PrintJobState::Reported;
  return PrintJobState::Queued;
}

const char* job_source_text(JobSource s) { return s == JobSource::Local ? "local" : "server"; }
// Texts other than local read as Server.
JobSource parse_job_source(std::string_view t) {
  return t == "local" ? JobSource::Local : JobSource::Server;
}

const char* print_outcome_text(PrintOutcome o) {
  switch (o) {
    case PrintOutcome::Failed:
      return "failed";
    case PrintOutcome::Skipped:
      return "skipped";
    case PrintOutcome::Printed:
      break;
  }
  return "printed";
}

// Absent optionals are written as null, so the set of keys stays the same for each job. The ticket
// is left out of this form.
OrderedJson print_job_to_json(const PrintJob& j) {
  auto opt_s = [](const std::optional<std::string>& v) {
    return v ? OrderedJson(*v) : OrderedJson();
  };
  auto opt_i = [](const std::optional<std::int64_t>& v) {
    return v ? OrderedJson(*v) : OrderedJson();
  };
  OrderedJson o = OrderedJson::object();
  o["id"] = j.id;
  o["source"] = job_source_text(j.source);
  o["claimId"] = opt_s(j.claim_id);
  o["leaseUntil"] = opt_i(j.lease_until);
  o["ticketKey"] = j.ticket_key;
  o["kind"] = j.kind;
  o["orderId"] = j.order_id;
  o["number"] = opt_i(j.number);
  o["stationName"] = opt_s(j.station_name);
  o["state"] = print_job_state_text(j.state);
  o["reprint"] = j.reprint;
  o["results"] = j.results ? OrderedJson(*j.results) : OrderedJson();
  o["error"] = opt_s(j.error);
  o["createdAt"] = j.created_at;
  o["claimedAt"] = j.claimed_at;
  o["updatedAt"] = j.updated_at;
  return o;
}

std::string write_print_job(const PrintJob& job) {
  return json::write_record(print_job_to_json(job));
}

// The row must come from a kSelect query, because the columns are read by position.
Result<PrintJob> print_job_from_row(sqlite3_stmt* row) {
  PrintJob j;
  std::string source, ticket, state;
  std::int64_t reprint = 0;
  std::optional<std::string> results;
  Status s;
  // The chain stops at the first column that fails, and s then holds that column's error.
  if (!(s = col_text(row, 0, j.id)) || !(s = col_text(row, 1, source)) ||
      !(s = col_opt_text(row, 2, j.claim_id)) || !(s = col_opt_int(row, 3, j.lease_until)) ||
      !(s = col_text(row, 4, j.ticket_key)) || !(s = col_text(row, 5, j.kind)) ||
      !(s = col_text(row, 6, j.order_id)) || !(s = col_opt_int(row, 7, j.number)) ||
      !(s = col_opt_text(row, 8, j.station_name)) || !(s = col_text(row, 9, ticket)) ||
      !(s = col_text(row, 10, state)) || !(s = col_int(row, 11, reprint)) ||
      !(s = col_opt_text(row, 12, results)) || !(s = col_opt_text(row, 13, j.error)) ||
      !(s = col_int(row, 14, j.created_at)) || !(s = col_int(row, 15, j.claimed_at)) ||
      !(s = col_int(row, 16, j.updated_at))) {
    return fail(std::move(s).error());
  }
  j.source = parse_job_source(source);
  // A ticket text that does not parse does not fail the row: the job keeps a default ticket.
  // Results below are treated the same way and stay empty.
  auto doc = parse_ticket_doc(ticket);
  if (doc) j.ticket = std::move(doc).value();
  j.state = parse_print_job_state(state);
  j.reprint = reprint != 0;
  if (results) {
    auto v = json::parse(*results);
    if (v) j.results = std::move(v).value();
  }
  return j;
}

// An unknown id is a success holding an empty optional; an error means the query or the row
// mapping failed.
Result<std::optional<PrintJob>> load_print_job(localdb::Connection& c, std::string_view id) {
  auto rows = query_rows<PrintJob>(c, kSelect + " WHERE id = ?1", print_job_from_row, id);
  if (!rows) return fail(std::move(rows).error());
  if (rows->empty()) return std::optional<PrintJob>();
  return std::optional<PrintJob>(std::move(rows->front()));
}

Result<std::vector<PrintJob>> list_recent_print_jobs(localdb::Connection& c, std::int64_t limit) {
  // id breaks ties, so rows with equal updated_at come back in a steady order.
  return query_rows<PrintJob>(c, kSelect + " ORDER BY updated_at DESC, id LIMIT ?1",
                              print_job_from_row, limit);
}

Result<std::vector<PrintJob>> list_print_jobs_in_state(localdb::Connection& c, PrintJobState state,
                                                       std::int64_t limit) {
  // Oldest claim first. requeue_with_ticket renews claimed_at, so a job sent again moves behind
  // those that were waiting.
  return query_rows<PrintJob>(c, kSelect + " WHERE state = ?1 ORDER BY claimed_at, id LIMIT ?2",
                              print_job_from_row, print_job_state_text(state), limit);
}

// Stops at the first key found. A journal row with ok = 0 does not count, and an empty list gives
// false.
Result<bool> journal_has_key(localdb::Connection& c, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    auto found = query_exists(c, "SELECT 1 FROM print_journal WHERE key = ?1 AND ok = 1", k);
    if (!found) return found;
    if (*found) return true;
  }
  return false;
}

namespace {

// The requeue with a new ticket inside the upsert's transaction.
Result<UpsertOutcome> requeue_with_ticket(localdb::Connection& c, const NewPrintJob& job,
                                          const PrintJob& stored, std::int64_t stamp) {
  TicketDoc doc = job.ticket;
  // A new ticket without variants must not wipe the ones already stored, such as those written by
  // update_queued_ticket.
  if (doc.variants.empty() && !stored.ticket.variants.empty())
    doc.variants = stored.ticket.variants;
  // reprint is left out of the update, so a job already marked for reprint stays marked.
  auto r = exec(c,
                "UPDATE print_queue SET claim_id = ?2, lease_until = ?3, ticket = ?4, state = "
                "'queued', error = NULL, claimed_at = ?5, updated_at = ?5 WHERE id = ?1",
                job.id, job.claim_id, job.lease_until, ticket_text(doc), stamp);
  if (!r) return fail(std::move(r).error());
  // Read back so that the caller gets the row as stored, including the columns the update did not
  // touch.
  auto row = load_print_job(c, job.id);
  if (!row) return fail(std::move(row).error());
  if (!*row) return fail(std::string(tx::kQueueRowNotWritten));
  return UpsertOutcome{UpsertOutcome::Kind::Print, std::move(*row)};
}

// The upsert's statements, inside a transaction the caller opened and commits.
Result<UpsertOutcome> upsert_in_transaction(localdb::Connection& c, const NewPrintJob& job,
                                            std::int64_t stamp) {
  // An id not yet stored is inserted. For a known id the stored state decides between queueing
  // again, renewing the claim and finishing.
  auto existing = load_print_job(c, job.id);
  if (!existing) return fail(std::move(existing).error());

  if (!*existing) {
    bool printed = false;
    // A void job skips the journal, so it is queued even when its ticket key is recorded as
    // printed.
    if (job.kind != "void") {
      auto keys = keys_of(job.ticket_key, job.ticket);
      auto found = journal_has_key(c, *keys);
      if (!found) return fail(std::move(found).error());
      printed = *found;
    }
    // When the key is journalled, a local job is inserted as done and a server job as printed, and
    // the outcome is AlreadyPrinted instead of Print.
    const char* state = printed ? finished_state(job.source) : "queued";
    // Thirteen parameters fill seventeen columns: reprint starts at 0, results and error at NULL,
    // and ?13 sets both claimed_at and updated_at.
    auto ins = exec(c,
                    "INSERT INTO print_queue (" + kColumns +
                        ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, NULL, NULL, "
                        "?12, ?13, ?13)",
                    job.id, job_source_text(job.source), job.claim_id, job.lease_until,
                    job.ticket_key, job.kind, job.order_id, job.number, job.station_name,
                    ticket_text(job.ticket), state, job.created_at, stamp);
    if (!ins) return fail(std::move(ins).error());
    auto row = load_print_job(c, job.id);
    if (!row) return fail(std::move(row).error());
    if (!*row) return fail(std::string(tx::kQueueRowNotWritten));
    return UpsertOutcome{printed ? UpsertOutcome::Kind::AlreadyPrinted : UpsertOutcome::Kind::Print,
                         std::move(*row)};
  }

  const PrintJob& stored = **existing;
  switch (stored.state) {
    case PrintJobState::Queued:
    case PrintJobState::Failed:
    case PrintJobState::Reported: {
      // Queued again without asking the journal: a reprint is expected to have its key there, and
      // void jobs are not recorded there.
      if (stored.kind == "void" || stored.reprint)
        return requeue_with_ticket(c, job, stored, stamp);
      // Looks up the keys of the stored job, not those of the incoming one.
      auto keys = keys_of(stored.ticket_key, stored.ticket);
      auto found = journal_has_key(c, *keys);
      if (!found) return fail(std::move(found).error());
      if (!*found) return requeue_with_ticket(c, job, stored, stamp);
      // The ticket was printed although its row does not say so. The row takes the new claim and
      // goes to its finished state without printing.
      auto r = exec(c,
                    "UPDATE print_queue SET claim_id = ?2, lease_until = ?3, state = CASE WHEN "
                    "source = 'server' THEN 'printed' ELSE 'done' END, error = NULL, claimed_at "
                    "= ?4, updated_at = ?4 WHERE id = ?1",
                    job.id, job.claim_id, job.lease_until, stamp);
      if (!r) return fail(std::move(r).error());
      break;
    }
    case PrintJobState::Printing: {
      // The ticket is being printed, so its content and state stay as they are and just the claim
      // and lease are renewed. The outcome carries no job; check kind before using it.
      auto r = exec(c,
                    "UPDATE print_queue SET claim_id = ?2, lease_until = ?3, updated_at = ?4 "
                    "WHERE id = ?1",
                    job.id, job.claim_id, job.lease_until, stamp);
      if (!r) return fail(std::move(r).error());
      return UpsertOutcome{UpsertOutcome::Kind::InProgress, std::nullopt};
    }
    case PrintJobState::Printed:
    case PrintJobState::Done: {
      // A server job claimed again after it finished goes back to printed, even from done, so that
      // list_unreported_results_locked lists it again under the new claim. A local job keeps its
      // state.
      auto r = exec(c,
                    "UPDATE print_queue SET claim_id = ?2, lease_until = ?3, state = CASE WHEN "
                    "source = 'server' THEN 'printed' ELSE state END, updated_at = ?4 WHERE id = "
                    "?1",
                    job.id, job.claim_id, job.lease_until, stamp);
      if (!r) return fail(std::move(r).error());
      break;
    }
  }
  // Reached by both paths that broke out of the switch, each of which left the row in a finished
  // state.
  auto row = load_print_job(c, job.id);
  if (!row) return fail(std::move(row).error());
  if (!*row) return fail(std::string(tx::kQueueRowNotWritten));
  return UpsertOutcome{UpsertOutcome::Kind::AlreadyPrinted, std::move(*row)};
}

// The claim's statements, inside a transaction the caller opened and commits.
Result<ClaimOutcome> claim_in_transaction(localdb::Connection& c, std::string_view id,
                                          std::int64_t now) {
  auto row = load_print_job(c, id);
  if (!row) return fail(std::move(row).error());
  // A missing row and a row in another state give the same answer.
  if (!*row || (*row)->state != PrintJobState::Queued) return ClaimOutcome::NotQueued;
  const PrintJob& j = **row;
  if (j.kind != "void") {
    // Keeps two jobs with the same ticket key from printing at once. Void jobs stand outside this
    // rule: they neither wait for others nor hold others back.
    auto busy = query_exists(c,
                             "SELECT 1 FROM print_queue WHERE ticket_key = ?1 AND id <> ?2 AND "
                             "state = 'printing' AND kind <> 'void' LIMIT 1",
                             j.ticket_key, id);
    if (!busy) return fail(std::move(busy).error());
    if (*busy) return ClaimOutcome::KeyBusy;
    // A reprint is meant to print a journalled ticket again, so the journal does not stop it. The
    // busy check above still does.
    if (!j.reprint) {
      auto found = journal_has_key(c, {j.ticket_key});
      if (!found) return fail(std::move(found).error());
      if (*found) return ClaimOutcome::AlreadyPrinted;
    }
  }
  auto r = exec(c,
                "UPDATE print_queue SET state = 'printing', updated_at = ?2 WHERE id = ?1 AND "
                "state = 'queued'",
                id, now);
  if (!r) return fail(std::move(r).error());
  return ClaimOutcome::Claimed;
}

// Runs `step` in a transaction of its own; a failure rolls it back.
template <class T, class F>
Result<T> in_transaction(localdb::Connection& c, F step) {
  // Returning before the commit destroys t, which rolls back whatever step wrote.
  Transaction t(c);
  if (auto s = t.begin(); !s) return fail(std::move(s).error());
  Result<T> out = step();
  // A refusal such as NotQueued or KeyBusy is a successful Result and goes on to the commit;
  // errors return here.
  if (!out) return out;
  if (auto s = t.commit(); !s) return fail(std::move(s).error());
  return out;
}

}  // namespace

// Opens its own transaction, and SQLite does not nest BEGIN. Code already inside one must call
// upsert_in_transaction, as store_and_claim_print_jobs does.
Result<UpsertOutcome> upsert_print_job(localdb::Connection& c, const NewPrintJob& job,
                                       std::int64_t stamp) {
  return in_transaction<UpsertOutcome>(c, [&] { return upsert_in_transaction(c, job, stamp); });
}

Result<ClaimOutcome> claim_queued_for_printing(localdb::Connection& c, std::string_view id,
                                               std::int64_t now) {
  return in_transaction<ClaimOutcome>(c, [&] { return claim_in_transaction(c, id, now); });
}

std::vector<StoredClaimJob> store_and_claim_print_jobs(
    localdb::Connection& c, const std::vector<NewPrintJob>& jobs, std::int64_t stamp,
    std::int64_t now, const std::function<bool(const PrintJob&)>& claim_now) {
  // Holds one entry per job in the order of jobs, so callers can match them by index.
  std::vector<StoredClaimJob> out;
  out.reserve(jobs.size());
  // Used when a BEGIN, savepoint statement or COMMIT fails. The whole batch is then rolled back,
  // so entries that looked successful must be replaced with the error too.
  auto all_failed = [&](const std::string& error) {
    out.clear();
    for (std::size_t i = 0; i < jobs.size(); ++i) out.push_back({fail(error), std::nullopt});
    return out;
  };
  if (jobs.empty()) return out;
  Transaction t(c);
  if (auto s = t.begin(); !s) return all_failed(s.error());
  // Each job between savepoints: a job that fails leaves nothing of it written, a claim that
  // fails leaves its job stored, and neither holds back the jobs after it.
  for (const NewPrintJob& job : jobs) {
    if (auto m = exec(c, "SAVEPOINT store_job"); !m) return all_failed(m.error());
    StoredClaimJob entry{upsert_in_transaction(c, job, stamp), std::nullopt};
    if (!entry.stored) {
      // ROLLBACK TO undoes the job's writes but leaves the savepoint on the stack. The RELEASE
      // after it removes it, so the next job does not nest inside this one.
      if (auto m = exec(c, "ROLLBACK TO store_job"); !m) return all_failed(m.error());
      if (auto m = exec(c, "RELEASE store_job"); !m) return all_failed(m.error());
      out.push_back(std::move(entry));
      continue;
    }
    // claim_now is asked just about jobs that are to be printed, for which the upsert returns a
    // row. An entry whose claim stays empty was not tried.
    if (entry.stored->kind == UpsertOutcome::Kind::Print && claim_now(*entry.stored->job)) {
      if (auto m = exec(c, "SAVEPOINT claim_job"); !m) return all_failed(m.error());
      Result<ClaimOutcome> claim = claim_in_transaction(c, job.id, now);
      // A ticket found printed meanwhile is finished without printing, as a single claim does.
      if (claim && *claim == ClaimOutcome::AlreadyPrinted)
        (void)finish_without_printing(c, job.id, now);
      if (!claim) {
        if (auto m = exec(c, "ROLLBACK TO claim_job"); !m) return all_failed(m.error());
      }
      // Runs after a good claim and after a rolled back one, since the savepoint is still there in
      // both cases.
      if (auto m = exec(c, "RELEASE claim_job"); !m) return all_failed(m.error());
      // entry.stored was read before the claim, so its job still says Queued even when the claim
      // moved the row to printing.
      entry.claim = std::move(claim);
    }
    if (auto m = exec(c, "RELEASE store_job"); !m) return all_failed(m.error());
    out.push_back(std::move(entry));
  }
  if (auto s = t.commit(); !s) return all_failed(s.error());
  return out;
}

// Moves a queued job straight to printing with the reprint flag set. Unlike
// claim_queued_for_printing, it asks neither the journal nor other jobs with the same ticket key.
Result<bool> start_reprint(localdb::Connection& c, std::string_view id, std::int64_t now) {
  auto r = exec(c,
                "UPDATE print_queue SET state = 'printing', reprint = 1, updated_at = ?2 WHERE id "
                "= ?1 AND state = 'queued'",
                id, now);
  if (!r) return fail(std::move(r).error());
  // id is the primary key, so the count is 0 or 1. False means the job is missing or was not
  // queued.
  return *r == 1;
}

Result<std::optional<PrintJob>> finish_without_printing(localdb::Connection& c, std::string_view id,
                                                        std::int64_t now) {
  // The state condition leaves a job that is already printing or finished alone. The row is
  // returned either way, so its state tells the caller what happened.
  auto r = exec(c,
                "UPDATE print_queue SET state = CASE WHEN source = 'server' THEN 'printed' ELSE "
                "'done' END, error = NULL, updated_at = ?2 WHERE id = ?1 AND state = 'queued'",
                id, now);
  if (!r) return fail(std::move(r).error());
  return load_print_job(c, id);
}

Status update_queued_ticket(localdb::Connection& c, std::string_view id,
                            const std::vector<Variant>& variants, std::int64_t now) {
  auto row = load_print_job(c, id);
  if (!row) return fail(std::move(row).error());
  // A job that is gone is not an error; there is nothing to update.
  if (!*row) return {};
  // The ticket is stored as one text, so it is read, given the new variants and written back
  // whole.
  TicketDoc doc = (*row)->ticket;
  doc.variants = variants;
  auto r = exec(c, "UPDATE print_queue SET ticket = ?2, updated_at = ?3 WHERE id = ?1", id,
                ticket_text(doc), now);
  if (!r) return fail(std::move(r).error());
  return {};
}

Status record_print_success(localdb::Connection& c, const PrintJob& job, const Json& results,
                            std::int64_t now) {
  // The queue row and the journal row must change together. Otherwise an interruption between them
  // could leave a job finished whose key the journal does not know.
  Transaction t(c);
  if (auto s = t.begin(); !s) return s;
  std::string text = results_text(results);
  // reprint goes back to 0 because the wanted copy has been printed; a later requeue_for_reprint
  // sets it again.
  auto r = exec(c,
                "UPDATE print_queue SET state = ?2, results = ?3, error = NULL, reprint = 0, "
                "updated_at = ?4 WHERE id = ?1",
                job.id, finished_state(job.source), text, now);
  if (!r) return fail(std::move(r).error());
  // Void prints stay out of the journal, so they do not make an ordinary ticket with the same key
  // look printed.
  if (job.kind != "void") {
    // A row left with ok = 0 turns into a printed one. order_id keeps its first value, and the
    // printers column receives the same results text as the queue row.
    auto j = exec(c,
                  "INSERT INTO print_journal (key, order_id, printed_at, printers, ok) VALUES (?1, "
                  "?2, ?3, ?4, 1)\nON CONFLICT (key) DO UPDATE SET printed_at = "
                  "excluded.printed_at, printers = excluded.printers, ok = 1",
                  job.ticket_key, job.order_id, now, text);
    if (!j) return fail(std::move(j).error());
  }
  return t.commit();
}

Status record_print_failure(localdb::Connection& c, const PrintJob& job, std::string_view error,
                            const Json& results, std::int64_t now) {
  // A failed local job goes to reported, which list_unreported_results_locked does not collect; a
  // server job goes to failed, which it does. The journal is not touched, and the reprint flag
  // stays for a later attempt.
  auto r = exec(c,
                "UPDATE print_queue SET state = ?2, error = ?3, results = ?4, updated_at = ?5 "
                "WHERE id = ?1",
                job.id, job.source == JobSource::Local ? "reported" : "failed", error,
                results_text(results), now);
  if (!r) return fail(std::move(r).error());
  return {};
}

Status set_print_job_state(localdb::Connection& c, std::string_view id, PrintJobState state,
                           std::int64_t now) {
  // Sets the state whatever it was before, and an unknown id counts as success, so the caller must
  // know the change is allowed.
  auto r = exec(c, "UPDATE print_queue SET state = ?2, updated_at = ?3 WHERE id = ?1", id,
                print_job_state_text(state), now);
  if (!r) return fail(std::move(r).error());
  return {};
}

Result<bool> set_reported_job_state(localdb::Connection& c, std::string_view id,
                                    const std::optional<std::string>& claim_id, PrintJobState state,
                                    std::int64_t now) {
  // IS matches NULL with NULL, where = would not, so a job without a claim can be addressed too.
  // If the job got another claim id in the meantime, nothing changes and the result is false.
  auto r = exec(c,
                "UPDATE print_queue SET state = ?2, updated_at = ?3 WHERE id = ?1 AND claim_id IS "
                "?4",
                id, print_job_state_text(state), now, claim_id);
  if (!r) return fail(std::move(r).error());
  return *r > 0;
}

Result<std::optional<PrintJob>> requeue_for_reprint(localdb::Connection& c, std::string_view id,
                                                    std::int64_t now) {
  // The CASE sees the state before the update. A done job with reprint 0 becomes queued with
  // reprint 1 and so passes the journal check, while a failed one with reprint 0 is queued with 0.
  // A job being printed is left alone.
  auto r = exec(c,
                "UPDATE print_queue SET reprint = CASE WHEN state IN ('printed', 'done') THEN 1 "
                "ELSE reprint END, state = 'queued', error = NULL, updated_at = ?2 WHERE id = ?1 "
                "AND state <> 'printing'",
                id, now);
  if (!r) return fail(std::move(r).error());
  // The returned row may still be in printing, so compare its state before treating it as queued,
  // as enqueue_print_job_locked does.
  return load_print_job(c, id);
}

Result<std::vector<PrintJob>> requeue_interrupted_prints(localdb::Connection& c, std::int64_t now,
                                                         const PrintLogFn& log) {
  // Takes each row in printing for an interrupted one, so call it when no print is under way. The
  // reprint flag lets the new attempt go ahead even if the journal has the key.
  auto r = exec(c,
                "UPDATE print_queue SET state = 'queued', reprint = 1, updated_at = ?1 WHERE "
                "state = 'printing'",
                now);
  if (!r) return fail(std::move(r).error());
  // Warns just when rows were reset; the log function may be empty.
  if (*r > 0 && log) log(LogLevel::Warn, "print", fmt::format("{}{}", *r, tx::kRequeueWarn));
  // Lists queued jobs in general, so those that were waiting before the interruption are returned
  // along with the ones reset above.
  auto queued = list_print_jobs_in_state(c, PrintJobState::Queued, 100);
  if (!queued) return fail(std::move(queued).error());
  std::vector<PrintJob> local;
  for (auto& j : *queued) {
    if (j.source == JobSource::Local) local.push_back(std::move(j));
  }
  return local;
}

Result<std::uint64_t> prune_print_queue(localdb::Connection& c, std::int64_t now) {
  // The limit is 259200000 ms, three days. With now at 300000000, rows last updated before
  // 40800000 are deleted. Rows in printed and failed are kept, as their results are still listed
  // for reporting.
  auto a =
      exec(c, "DELETE FROM print_queue WHERE state IN ('done', 'reported') AND updated_at < ?1",
           now - 259200000);
  if (!a) return fail(std::move(a).error());
  // Queued server jobs go after 600000 ms, ten minutes, without an update. Queued local jobs are
  // kept however old they are.
  auto b = exec(c,
                "DELETE FROM print_queue WHERE source = 'server' AND state = 'queued' AND "
                "updated_at < ?1",
                now - 600000);
  if (!b) return fail(std::move(b).error());
  return static_cast<std::uint64_t>(*a) + static_cast<std::uint64_t>(*b);
}

// Locked entry points.

namespace {

// The return type is spelled out because fail and fn return different types, which plain auto
// could not reconcile. The lock is held until fn has returned, so fn must hand back owned values
// and not statements or rows.
template <class F>
auto with_lock(localdb::SharedDb& db, F&& fn)
    -> decltype(fn(std::declval<localdb::Connection&>())) {
  auto lock = db.lock();
  if (!lock) return fail(std::move(lock).error());
  return fn(lock->conn());
}

// env.clock must be set, as it is used without a check.
std::int64_t now_of(const QueueEnv& env) { return env.clock->now_millis(); }

}  // namespace

// Writes the caller's stamp; store_print_job_now_locked reads the clock instead, after the lock is
// taken, so time spent waiting for it is included.
Result<UpsertOutcome> store_print_job_locked(localdb::SharedDb& db, const NewPrintJob& job,
                                             std::int64_t stamp) {
  return with_lock(db, [&](localdb::Connection& c) { return upsert_print_job(c, job, stamp); });
}

Result<UpsertOutcome> store_print_job_now_locked(localdb::SharedDb& db, const NewPrintJob& job,
                                                 const QueueEnv& env) {
  return with_lock(db,
                   [&](localdb::Connection& c) { return upsert_print_job(c, job, now_of(env)); });
}

Result<UpsertOutcome> enqueue_print_job_locked(localdb::SharedDb& db, const NewPrintJob& job,
                                               bool reprint_wanted, const QueueEnv& env) {
  return with_lock(db, [&](localdb::Connection& c) -> Result<UpsertOutcome> {
    // The upsert commits before the updates below run. The SharedDb lock, held across both, keeps
    // its other users from acting on the job in between.
    auto up = upsert_print_job(c, job, now_of(env));
    if (!up) return up;
    switch (up->kind) {
      case UpsertOutcome::Kind::Print: {
        // A job already marked needs no second update.
        if (!reprint_wanted || up->job->reprint) return up;
        auto r = exec(c, "UPDATE print_queue SET reprint = 1, updated_at = ?2 WHERE id = ?1",
                      job.id, now_of(env));
        if (!r) return fail(std::move(r).error());
        auto row = load_print_job(c, job.id);
        if (!row) return fail(std::move(row).error());
        if (!*row) return fail(std::string(tx::kQueueRowNotWritten));
        return UpsertOutcome{UpsertOutcome::Kind::Print, std::move(*row)};
      }
      case UpsertOutcome::Kind::AlreadyPrinted: {
        // Enqueueing a printed ticket means printing it again, whatever reprint_wanted says. A new
        // local job whose key is journalled is inserted as done, then queued here with reprint 1
        // and returned as Print.
        auto row = requeue_for_reprint(c, job.id, now_of(env));
        if (!row) return fail(std::move(row).error());
        if (!*row) return fail(std::string(tx::kQueueRowNotWritten));
        // The requeue skips a row in printing, so a state other than Queued is reported as
        // InProgress, without a job.
        if ((*row)->state != PrintJobState::Queued)
          return UpsertOutcome{UpsertOutcome::Kind::InProgress, std::nullopt};
        return UpsertOutcome{UpsertOutcome::Kind::Print, std::move(*row)};
      }
      case UpsertOutcome::Kind::InProgress:
        break;
    }
    return up;
  });
}

Result<ClaimOutcome> claim_queued_for_printing_locked(localdb::SharedDb& db, std::string_view id,
                                                      const QueueEnv& env) {
  return with_lock(
      db, [&](localdb::Connection& c) { return claim_queued_for_printing(c, id, now_of(env)); });
}

std::vector<StoredClaimJob> store_and_claim_print_jobs_locked(
    localdb::SharedDb& db, const std::vector<NewPrintJob>& jobs, std::int64_t stamp,
    const std::function<bool(const PrintJob&)>& claim_now, const QueueEnv& env) {
  auto lock = db.lock();
  // with_lock does not fit here because the return type is a plain vector. A lock failure is
  // repeated for each job, which keeps one entry per job.
  if (!lock) {
    std::vector<StoredClaimJob> out;
    for (std::size_t i = 0; i < jobs.size(); ++i) out.push_back({fail(lock.error()), std::nullopt});
    return out;
  }
  return store_and_claim_print_jobs(lock->conn(), jobs, stamp, now_of(env), claim_now);
}

Result<bool> start_reprint_locked(localdb::SharedDb& db, std::string_view id, const QueueEnv& env) {
  return with_lock(db, [&](localdb::Connection& c) { return start_reprint(c, id, now_of(env)); });
}

Result<std::optional<PrintJob>> finish_without_printing_locked(localdb::SharedDb& db,
                                                               std::string_view id,
                                                               const QueueEnv& env) {
  return with_lock(
      db, [&](localdb::Connection& c) { return finish_without_printing(c, id, now_of(env)); });
}

Status update_queued_ticket_locked(localdb::SharedDb& db, std::string_view id,
                                   const std::vector<Variant>& variants, const QueueEnv& env) {
  return with_lock(db, [&](localdb::Connection& c) {
    return update_queued_ticket(c, id, variants, now_of(env));
  });
}

Status record_print_result_locked(localdb::SharedDb& db, const JobFinish& finish,
                                  const QueueEnv& env) {
  return with_lock(db, [&](localdb::Connection& c) -> Status {
    if (finish.printed) return record_print_success(c, finish.job, finish.results, now_of(env));
    // A failure without an error text is stored as an empty string, not as NULL.
    return record_print_failure(c, finish.job, finish.error.value_or(""), finish.results,
                                now_of(env));
  });
}

Status set_print_job_state_locked(localdb::SharedDb& db, std::string_view id, PrintJobState state,
                                  const QueueEnv& env) {
  return with_lock(
      db, [&](localdb::Connection& c) { return set_print_job_state(c, id, state, now_of(env)); });
}

Result<bool> set_reported_job_state_locked(localdb::SharedDb& db, std::string_view id,
                                           const std::optional<std::string>& claim_id,
                                           PrintJobState state, const QueueEnv& env) {
  return with_lock(db, [&](localdb::Connection& c) {
    return set_reported_job_state(c, id, claim_id, state, now_of(env));
  });
}

Result<std::optional<PrintJob>> requeue_for_reprint_locked(localdb::SharedDb& db,
                                                           std::string_view id,
                                                           const QueueEnv& env) {
  return with_lock(db,
                   [&](localdb::Connection& c) { return requeue_for_reprint(c, id, now_of(env)); });
}

Result<std::vector<PrintJob>> requeue_interrupted_prints_locked(localdb::SharedDb& db,
                                                                const QueueEnv& env) {
  return with_lock(db, [&](localdb::Connection& c) {
    return requeue_interrupted_prints(c, now_of(env), env.log);
  });
}

Result<std::vector<PrintJob>> list_unreported_results_locked(localdb::SharedDb& db) {
  return with_lock(db, [&](localdb::Connection& c) -> Result<std::vector<PrintJob>> {
    // Up to 20 printed jobs come first, then up to 20 failed ones, so one call returns at most 40.
    // Within each group the oldest claim leads.
    auto printed = list_print_jobs_in_state(c, PrintJobState::Printed, 20);
    if (!printed) return printed;
    auto failed = list_print_jobs_in_state(c, PrintJobState::Failed, 20);
    if (!failed) return failed;
    for (auto& j : *failed) printed->push_back(std::move(j));
    return printed;
  });
}

Result<std::uint64_t> prune_print_queue_locked(localdb::SharedDb& db, const QueueEnv& env) {
  return with_lock(db, [&](localdb::Connection& c) { return prune_print_queue(c, now_of(env)); });
}

}  // namespace till
