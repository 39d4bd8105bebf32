// The print queue store on a real SQLite file: every state transition, the journal checks, the
// rollbacks of outcomes that change nothing, the start-up requeue, pruning and a poisoned lock.
#include "print_queue/print_queue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "localdb/testing/temp_dir.h"

namespace till {
namespace {

using json::Json;

// Gives each test its own database file, a hand-set clock and a captured log. The *_locked calls
// get env_, so their "now" comes from clock_, while store() passes its stamp explicitly. The two
// are kept apart in value so that an assertion on a time column shows which of them was written.
class QueueTest : public ::testing::Test {
 protected:
  // env_ keeps a pointer to clock_ rather than a time, so a later clock_.set_now() takes effect in
  // every call made with env_ after it.
  void SetUp() override {
    auto opened = localdb::open_local_db(dir_ / "till.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
    env_.clock = &clock_;
    env_.log = [this](LogLevel level, std::string_view source, std::string_view msg) {
      logs_.push_back(fmt::format("{} [{}] {}", static_cast<int>(level), source, msg));
    };
  }

  // Jobs made with different ids share the ticket key kitchen:o1:r1 unless a key is passed. The
  // busy-key and journal tests depend on that, so tests needing independent jobs must pass their
  // own keys.
  NewPrintJob server_job(std::string id, std::string key = "kitchen:o1:r1") {
    NewPrintJob j;
    j.id = std::move(id);
    j.source = JobSource::Server;
    j.claim_id = "claim-1";
    j.lease_until = 5000;
    j.ticket_key = std::move(key);
    j.kind = "order";
    j.order_id = "o1";
    j.number = 12;
    j.station_name = "Гриль";
    j.ticket.variants = {{32, false, {"Плов"}}};
    j.created_at = 900;
    return j;
  }
  // The id is derived from the key, so key "k2" gives the row "local:k2". The claim id and lease
  // are cleared because only a server job carries them here.
  NewPrintJob local_job(std::string key) {
    NewPrintJob j = server_job("local:" + key, key);
    j.source = JobSource::Local;
    j.claim_id.reset();
    j.lease_until.reset();
    return j;
  }
  // Takes the lock itself because load_print_job expects its caller to hold it. The id must name a
  // stored row, since the result is dereferenced either way. Used as an argument of a *_locked
  // call, it finishes and lets go of the lock before that call starts.
  PrintJob load(const std::string& id) {
    auto lock = db_->lock();
    auto r = load_print_job(lock->conn(), id);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r->has_value()) << id;
    return **r;
  }
  // Reaches states the store operations would not produce directly. A failed ASSERT here returns
  // only from this helper; the test that called it carries on, marked as failed.
  void sql(const std::string& text) {
    auto lock = db_->lock();
    ASSERT_TRUE(lock.ok());
    auto st = lock->conn().exec(text.c_str());
    ASSERT_TRUE(st.ok()) << st.error();
  }
  // The insert names no columns, so the values must follow the table's column order; changing the
  // print_journal columns means changing this line too.
  void journal(const std::string& key, int ok) {
    sql("INSERT INTO print_journal VALUES ('" + key + "', 'o1', 1, '[]', " + std::to_string(ok) +
        ")");
  }
  // Used after an outcome that changes nothing: a transaction left open would make the next BEGIN
  // on this shared connection fail.
  bool in_transaction() { return db_->lock()->conn().in_transaction(); }
  std::string scalar(const std::string& text) {
    auto lock = db_->lock();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(lock->conn().raw(), text.c_str(), -1, &st, nullptr);
    std::string out = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    // The column text belongs to the statement and dies with it, so it has to be copied into out
    // before this call.
    sqlite3_finalize(st);
    return out;
  }
  Result<UpsertOutcome> store(const NewPrintJob& j, std::int64_t stamp) {
    return store_print_job_locked(*db_, j, stamp);
  }

  ::till::testing::TempDir dir_;
  // Declared after dir_, so it is destroyed first and this reference to the database is dropped
  // before the directory object goes.
  std::shared_ptr<localdb::SharedDb> db_;
  // Starts at 10000, away from the small stamps the tests hand to store(), so a 10000 in a row can
  // only have come from the clock.
  ManualClock clock_{10000};
  QueueEnv env_;
  std::vector<std::string> logs_;
};

using Kind = UpsertOutcome::Kind;

// Follows one server row through queued, printing, printed and done, then claims it again under a
// new claim id.
TEST_F(QueueTest, ServerJobFromClaimToDone) {
  auto up = store(server_job("j1"), 1000);
  ASSERT_TRUE(up.ok()) << up.error();
  EXPECT_EQ(up->kind, Kind::Print);
  EXPECT_EQ(up->job->state, PrintJobState::Queued);
  // The stamp goes into both claimed_at and updated_at, while created_at is taken from the job
  // itself.
  EXPECT_EQ(up->job->claimed_at, 1000);
  EXPECT_EQ(up->job->updated_at, 1000);
  EXPECT_EQ(up->job->created_at, 900);
  EXPECT_EQ(up->job->ticket.variants, server_job("j1").ticket.variants);

  EXPECT_EQ(*claim_queued_for_printing_locked(*db_, "j1", env_), ClaimOutcome::Claimed);
  PrintJob j = load("j1");
  EXPECT_EQ(j.state, PrintJobState::Printing);
  EXPECT_EQ(j.updated_at, 10000);
  EXPECT_EQ(*claim_queued_for_printing_locked(*db_, "j1", env_), ClaimOutcome::NotQueued);

  // The clock moves on between claim and result, so printed_at = 20000 below proves that the
  // journal takes the time of the result and not the 10000 of the claim.
  clock_.set_now(20000);
  Json results = *json::parse(R"([{"printerId":"p1","ok":true}])");
  ASSERT_TRUE(record_print_result_locked(*db_, {j, std::nullopt, results, true}, env_).ok());
  j = load("j1");
  EXPECT_EQ(j.state, PrintJobState::Printed);
  EXPECT_FALSE(j.reprint);
  // Compares the stored texts, not parsed values: the row and its journal entry must hold the same
  // serialized printer results.
  EXPECT_EQ(scalar("SELECT results FROM print_queue WHERE id = 'j1'"),
            scalar("SELECT printers FROM print_journal WHERE key = 'kitchen:o1:r1'"));
  EXPECT_EQ(scalar("SELECT printed_at || '/' || ok || '/' || order_id FROM print_journal"),
            "20000/1/o1");

  // A printed server row counts as unreported until its state is set to done, which takes it off
  // this list.
  auto unreported = list_unreported_results_locked(*db_);
  ASSERT_EQ(unreported->size(), 1u);
  ASSERT_TRUE(set_print_job_state_locked(*db_, "j1", PrintJobState::Done, env_).ok());
  EXPECT_TRUE(list_unreported_results_locked(*db_)->empty());

  // Claimed again after done: back to printed so the report goes out under the new claim.
  NewPrintJob again = server_job("j1");
  again.claim_id = "claim-2";
  up = store(again, 30000);
  EXPECT_EQ(up->kind, Kind::AlreadyPrinted);
  EXPECT_EQ(up->job->state, PrintJobState::Printed);
  EXPECT_EQ(up->job->claim_id, "claim-2");
  // The stamp was 30000, yet claimed_at stays at 1000: a row that is already printed takes the new
  // claim id but keeps its first claim time.
  EXPECT_EQ(up->job->claimed_at, 1000);
}

TEST_F(QueueTest, NewJobAlreadyInTheJournal) {
  journal("kitchen:o1:1", 1);  // a legacy key
  NewPrintJob s = server_job("j1");
  // Only the second legacy key is in the journal, and the job's own key is not, so a match on any
  // one of the keys has to be enough.
  s.ticket.legacy_keys = {"kitchen:o1:1:s", "kitchen:o1:1"};
  auto up = store(s, 1000);
  EXPECT_EQ(up->kind, Kind::AlreadyPrinted);
  EXPECT_EQ(up->job->state, PrintJobState::Printed);

  journal("kitchen:local", 1);
  // A local job found in the journal goes straight to done, whereas the server job above stops at
  // printed because its report is still to be sent.
  up = store_print_job_now_locked(*db_, local_job("kitchen:local"), env_);
  EXPECT_EQ(up->kind, Kind::AlreadyPrinted);
  EXPECT_EQ(up->job->state, PrintJobState::Done);
  EXPECT_EQ(up->job->updated_at, 10000);

  journal("kitchen:notok", 0);  // ok = 0 is not printed
  up = store(server_job("j3", "kitchen:notok"), 1000);
  EXPECT_EQ(up->kind, Kind::Print);
}

// Void tickets bypass the key rules at three points: storing ignores a journal entry, claiming
// ignores another printing row with the same key, and success writes no journal row.
TEST_F(QueueTest, VoidTicketsIgnoreTheJournalAndBusyRows) {
  journal("kitchen:o1:r1", 1);
  NewPrintJob v = server_job("v1");
  v.kind = "void";
  auto up = store(v, 1000);
  EXPECT_EQ(up->kind, Kind::Print);
  EXPECT_EQ(up->job->state, PrintJobState::Queued);

  NewPrintJob other = server_job("j2");
  other.kind = "void";
  ASSERT_TRUE(store(other, 1000).ok());
  ASSERT_EQ(*claim_queued_for_printing_locked(*db_, "j2", env_), ClaimOutcome::Claimed);
  EXPECT_EQ(*claim_queued_for_printing_locked(*db_, "v1", env_), ClaimOutcome::Claimed);
  // The journal is emptied first so that a count of 0 after the print shows that the void ticket
  // added nothing.
  sql("DELETE FROM print_journal");
  ASSERT_TRUE(
      record_print_result_locked(*db_, {load("v1"), std::nullopt, Json::array(), true}, env_).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM print_journal"), "0");
}

// Contrasts claiming a row again in three states: while printing, after a failure, and while
// queued once its key has reached the journal.
TEST_F(QueueTest, ClaimedAgainWhilePrintingOrFailed) {
  ASSERT_TRUE(store(server_job("j1"), 1000).ok());
  ASSERT_EQ(*claim_queued_for_printing_locked(*db_, "j1", env_), ClaimOutcome::Claimed);
  NewPrintJob again = server_job("j1");
  again.claim_id = "claim-2";
  again.lease_until = 9000;
  again.ticket.variants.clear();
  auto up = store(again, 2000);
  EXPECT_EQ(up->kind, Kind::InProgress);
  EXPECT_FALSE(up->job.has_value());
  // The running print is left alone, but the row takes over the new claim id, lease and
  // updated_at, so its result will belong to the newest claim. claimed_at keeps 1000, since the
  // print was not started afresh.
  PrintJob j = load("j1");
  EXPECT_EQ(j.state, PrintJobState::Printing);
  EXPECT_EQ(j.claim_id, "claim-2");
  EXPECT_EQ(j.lease_until, 9000);
  EXPECT_EQ(j.updated_at, 2000);
  EXPECT_EQ(j.claimed_at, 1000);

  ASSERT_TRUE(record_print_result_locked(*db_, {j, std::nullopt, Json::array(), false}, env_).ok());
  j = load("j1");
  EXPECT_EQ(j.state, PrintJobState::Failed);
  EXPECT_EQ(j.error, "");  // no error text stores the empty text

  // A failed row claimed again is requeued; a new ticket without variants keeps the stored ones.
  again.claim_id = "claim-3";
  // Gives the new ticket something recognisable while its variants stay empty. The merged row must
  // then show raw from the new ticket and variants from the stored one.
  again.ticket.raw = Json::object();
  up = store(again, 3000);
  EXPECT_EQ(up->kind, Kind::Print);
  EXPECT_EQ(up->job->state, PrintJobState::Queued);
  EXPECT_EQ(up->job->ticket.variants, server_job("j1").ticket.variants);
  EXPECT_TRUE(up->job->ticket.raw.has_value());
  // Unlike the claim during printing, requeuing a failed row does move claimed_at, here from 1000
  // to 3000, and clears the old error.
  EXPECT_EQ(up->job->claimed_at, 3000);
  EXPECT_FALSE(up->job->error.has_value());

  // Once its key is in the journal, a queued row claimed again is printed without printing.
  journal("kitchen:o1:r1", 1);
  up = store(again, 4000);
  EXPECT_EQ(up->kind, Kind::AlreadyPrinted);
  EXPECT_EQ(up->job->state, PrintJobState::Printed);
}

// Covers the order of the claim checks and that every refusal leaves the row queued with no
// transaction open.
TEST_F(QueueTest, ClaimRulesAndRollbacks) {
  ASSERT_TRUE(store(server_job("a"), 1000).ok());
  ASSERT_TRUE(store(server_job("b"), 1000).ok());
  ASSERT_EQ(*claim_queued_for_printing_locked(*db_, "a", env_), ClaimOutcome::Claimed);
  // Rows a and b share a ticket key, and a is printing, so b has to wait although it is queued
  // itself.
  EXPECT_EQ(*claim_queued_for_printing_locked(*db_, "b", env_), ClaimOutcome::KeyBusy);
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(load("b").state, PrintJobState::Queued);
  EXPECT_EQ(*claim_queued_for_printing_locked(*db_, "nope", env_), ClaimOutcome::NotQueued);
  EXPECT_FALSE(in_transaction());

  // The journal holds the key: AlreadyPrinted, unless the row is a reprint (busy still counts).
  ASSERT_TRUE(
      record_print_result_locked(*db_, {load("a"), std::nullopt, Json::array(), true}, env_).ok());
  EXPECT_EQ(*claim_queued_for_printing_locked(*db_, "b", env_), ClaimOutcome::AlreadyPrinted);
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(load("b").state, PrintJobState::Queued);
  // The claim only reports AlreadyPrinted and leaves the row queued; this separate call is what
  // moves it on to printed.
  auto fin = finish_without_printing_locked(*db_, "b", env_);
  EXPECT_EQ((*fin)->state, PrintJobState::Printed);

  ASSERT_TRUE(store(server_job("c", "kc"), 1000).ok());
  // start_reprint works only on a queued row. It sets the reprint flag and takes the row out of
  // queued in one step, which is why the second call returns false.
  ASSERT_TRUE(*start_reprint_locked(*db_, "c", env_));
  EXPECT_FALSE(*start_reprint_locked(*db_, "c", env_));  // no longer queued
  PrintJob c = load("c");
  EXPECT_TRUE(c.reprint);
  ASSERT_TRUE(store(server_job("d", "kc"), 1000).ok());
  // The flag is set by hand because start_reprint would also change the state, and the claim below
  // needs a queued row that is already marked as a reprint.
  sql("UPDATE print_queue SET reprint = 1 WHERE id = 'd'");
  EXPECT_EQ(*claim_queued_for_printing_locked(*db_, "d", env_), ClaimOutcome::KeyBusy);
  // The failure of c frees the key kc, so the same claim on d that was KeyBusy a moment ago now
  // succeeds.
  ASSERT_TRUE(
      record_print_result_locked(*db_, {c, std::string("x"), Json::array(), false}, env_).ok());
  EXPECT_EQ(*claim_queued_for_printing_locked(*db_, "d", env_), ClaimOutcome::Claimed);
}

// One claim answer's jobs cost one commit; each job still gets the outcome a store and a claim of
// its own would give, and a job that cannot be written holds back none of the others.
TEST_F(QueueTest, ClaimAnswerStoredAndClaimedInOneCommit) {
  journal("k-printed", 1);
  ASSERT_TRUE(store(server_job("busy", "k-busy"), 1000).ok());
  ASSERT_EQ(*claim_queued_for_printing_locked(*db_, "busy", env_), ClaimOutcome::Claimed);
  // RAISE(ABORT) undoes only the failing insert and keeps the surrounding transaction open, which
  // is what lets the jobs after "bad" still be written in the same commit.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON print_queue WHEN NEW.id = 'bad' BEGIN SELECT "
      "RAISE(ABORT, 'row refused'); END");
  int commits = 0;
  // Installed after the setup writes, so only the batch is counted. The callback must return 0,
  // since any other value turns the commit into a rollback.
  sqlite3_commit_hook(
      db_->lock()->conn().raw(),
      [](void* n) {
        ++*static_cast<int*>(n);
        return 0;
      },
      &commits);

  // An empty stored means the store must fail, and an empty claim means no claim may be attempted.
  // The state of a job whose store fails is not checked, because no row exists.
  struct Case {
    NewPrintJob job;
    bool ready;  // what claim_now answers
    std::optional<Kind> stored;
    std::optional<ClaimOutcome> claim;
    PrintJobState state;
  };
  // The order matters: "bad" stands before "c", so c being claimed shows that a failed store does
  // not stop the jobs behind it. "b" meets the key that the "busy" row is already printing.
  std::vector<Case> cases = {
      {server_job("a", "k-a"), true, Kind::Print, ClaimOutcome::Claimed, PrintJobState::Printing},
      {server_job("later", "k-later"), false, Kind::Print, std::nullopt, PrintJobState::Queued},
      {server_job("done", "k-printed"), true, Kind::AlreadyPrinted, std::nullopt,
       PrintJobState::Printed},
      {server_job("b", "k-busy"), true, Kind::Print, ClaimOutcome::KeyBusy, PrintJobState::Queued},
      {server_job("bad", "k-bad"), true, std::nullopt, std::nullopt, PrintJobState::Queued},
      {server_job("c", "k-c"), true, Kind::Print, ClaimOutcome::Claimed, PrintJobState::Printing},
  };
  std::vector<NewPrintJob> jobs;
  std::map<std::string, bool> ready;
  for (const auto& c : cases) {
    jobs.push_back(c.job);
    ready[c.job.id] = c.ready;
  }
  auto out = store_and_claim_print_jobs_locked(
      *db_, jobs, 2000, [&](const PrintJob& j) { return ready.at(j.id); }, env_);
  EXPECT_EQ(commits, 1);
  EXPECT_FALSE(in_transaction());
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.job.id);
    if (!c.stored) {
      ASSERT_FALSE(out[i].stored.ok());
      EXPECT_EQ(out[i].stored.error(), "Ошибка очереди печати: row refused");
      EXPECT_EQ(scalar("SELECT count(*) FROM print_queue WHERE id = '" + c.job.id + "'"), "0");
      continue;
    }
    ASSERT_TRUE(out[i].stored.ok()) << out[i].stored.error();
    EXPECT_EQ(out[i].stored->kind, *c.stored);
    ASSERT_EQ(out[i].claim.has_value(), c.claim.has_value());
    if (c.claim) {
      EXPECT_EQ(out[i].claim->value(), *c.claim);
    }
    EXPECT_EQ(load(c.job.id).state, c.state);
    // Claiming does not touch claimed_at: it holds the batch stamp 2000 even for the rows claimed
    // at clock time 10000.
    EXPECT_EQ(load(c.job.id).claimed_at, 2000);
  }
  // The hook points at the local variable commits, while the connection lives on until the fixture
  // is destroyed, so it must be removed before this test returns.
  sqlite3_commit_hook(db_->lock()->conn().raw(), nullptr, nullptr);
}

TEST_F(QueueTest, FailedJournalWriteRollsBackTheRow) {
  ASSERT_TRUE(store(server_job("j1"), 1000).ok());
  ASSERT_EQ(*claim_queued_for_printing_locked(*db_, "j1", env_), ClaimOutcome::Claimed);
  // Without the table the journal insert fails. Row and journal are written in one transaction, so
  // the row must still read printing afterwards, never printed without a journal entry.
  sql("DROP TABLE print_journal");
  auto r = record_print_result_locked(*db_, {load("j1"), std::nullopt, Json::array(), true}, env_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Ошибка очереди печати: no such table: print_journal");
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(load("j1").state, PrintJobState::Printing);
}

TEST_F(QueueTest, UpdateTicketAndReprint) {
  // An unknown id counts as success and inserts nothing, so callers cannot use the status to learn
  // whether the row existed.
  EXPECT_TRUE(update_queued_ticket_locked(*db_, "missing", {}, env_).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM print_queue"), "0");
  NewPrintJob s = server_job("j1");
  s.ticket.variants.clear();
  // The station is set so that the test can show the update replacing the variants and leaving the
  // rest of the stored ticket as it was.
  s.ticket.station = Station{"s", "Гриль"};
  ASSERT_TRUE(store(s, 1000).ok());
  std::vector<Variant> vs = {{48, true, {"Гриль", "Суп"}}};
  ASSERT_TRUE(update_queued_ticket_locked(*db_, "j1", vs, env_).ok());
  PrintJob j = load("j1");
  EXPECT_EQ(j.ticket.variants, vs);
  EXPECT_EQ(j.ticket.station, s.ticket.station);

  ASSERT_EQ(*claim_queued_for_printing_locked(*db_, "j1", env_), ClaimOutcome::Claimed);
  // The returned row is the current one, unchanged, so a caller has to look at its state to know
  // whether it was requeued; only a missing id gives an empty optional.
  auto again = requeue_for_reprint_locked(*db_, "j1", env_);
  EXPECT_EQ((*again)->state, PrintJobState::Printing);  // printing rows are left alone
  ASSERT_TRUE(record_print_result_locked(*db_, {j, std::nullopt, Json::array(), true}, env_).ok());
  again = requeue_for_reprint_locked(*db_, "j1", env_);
  EXPECT_EQ((*again)->state, PrintJobState::Queued);
  EXPECT_TRUE((*again)->reprint);
  EXPECT_FALSE(requeue_for_reprint_locked(*db_, "missing", env_)->has_value());
}

// Asks for the same local document while it is queued, printing and done; enqueueing it never ends
// in AlreadyPrinted as a plain store can.
TEST_F(QueueTest, GuestDocumentsAskedForAgainPrintAsReprints) {
  NewPrintJob g = local_job("precheck:o1:1");
  g.kind = "precheck";
  auto up = enqueue_print_job_locked(*db_, g, false, env_);
  EXPECT_EQ(up->kind, Kind::Print);
  EXPECT_FALSE(up->job->reprint);
  // The row is still queued and has not printed, so here the reprint mark comes solely from the
  // reprint_wanted argument.
  up = enqueue_print_job_locked(*db_, g, true, env_);
  EXPECT_EQ(up->kind, Kind::Print);
  EXPECT_TRUE(up->job->reprint);

  ASSERT_EQ(*claim_queued_for_printing_locked(*db_, g.id, env_), ClaimOutcome::Claimed);
  up = enqueue_print_job_locked(*db_, g, true, env_);
  EXPECT_EQ(up->kind, Kind::InProgress);
  ASSERT_TRUE(
      record_print_result_locked(*db_, {load(g.id), std::nullopt, Json::array(), true}, env_).ok());
  // Local jobs have no printed stage to wait in: success takes them directly to done, where a
  // server job would stay at printed until reported.
  EXPECT_EQ(load(g.id).state, PrintJobState::Done);
  // reprint_wanted is false this time, yet the row comes back marked as a reprint because it has
  // already been printed once.
  up = enqueue_print_job_locked(*db_, g, false, env_);
  EXPECT_EQ(up->kind, Kind::Print);  // never AlreadyPrinted
  EXPECT_EQ(up->job->state, PrintJobState::Queued);
  EXPECT_TRUE(up->job->reprint);
}

TEST_F(QueueTest, RestartRequeuesInterruptedPrints) {
  auto r = requeue_interrupted_prints_locked(*db_, env_);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(logs_.empty());

  // Sets up one server row and one local row that are printing, plus a local row, k3, that is only
  // queued.
  ASSERT_TRUE(store(server_job("s1", "k1"), 1000).ok());
  ASSERT_TRUE(store_print_job_now_locked(*db_, local_job("k2"), env_).ok());
  ASSERT_TRUE(store_print_job_now_locked(*db_, local_job("k3"), env_).ok());
  ASSERT_EQ(*claim_queued_for_printing_locked(*db_, "s1", env_), ClaimOutcome::Claimed);
  ASSERT_EQ(*claim_queued_for_printing_locked(*db_, "local:k2", env_), ClaimOutcome::Claimed);
  r = requeue_interrupted_prints_locked(*db_, env_);
  ASSERT_TRUE(r.ok());
  // The list holds the local rows now waiting, including k3, which was never interrupted and so
  // has no reprint mark. s1 is requeued in the table as well but is not returned.
  ASSERT_EQ(r->size(), 2u);  // the local rows only
  EXPECT_EQ((*r)[0].id, "local:k2");
  EXPECT_TRUE((*r)[0].reprint);
  EXPECT_FALSE((*r)[1].reprint);
  EXPECT_TRUE(load("s1").reprint);
  EXPECT_EQ(load("s1").state, PrintJobState::Queued);
  ASSERT_EQ(logs_.size(), 1u);
  // The 2 counts the interrupted rows s1 and k2, not the two returned rows k2 and k3. The leading
  // 1 is the log level as an integer.
  EXPECT_EQ(logs_[0],
            "1 [print] 2 ticket(s) were printing when the till stopped: they print again marked "
            "as a reprint");
}

// Pins both age limits to the exact value: a row whose age equals the limit stays, and one unit
// older goes.
TEST_F(QueueTest, PruneLimits) {
  const std::int64_t t = 1'000'000'000;
  auto put = [&](const std::string& id, JobSource src, const char* state, std::int64_t updated) {
    NewPrintJob j = src == JobSource::Local ? local_job(id) : server_job(id, id);
    // local_job would put "local:" before the id; resetting it lets the UPDATE below find the row
    // and keeps the final id list plain.
    j.id = id;
    ASSERT_TRUE(store(j, 1).ok());
    sql(
        fmt::format("UPDATE print_queue SET state = '{}', updated_at "
                    "= {} WHERE id = '{}'",
                    state, updated, id));
  };
  // With t = 1000000000 the limit for finished rows falls at 740800000: done_old at 740799999 is
  // removed and done_edge at exactly 740800000 stays.
  put("done_old", JobSource::Server, "done", t - 259200001);
  put("done_edge", JobSource::Server, "done", t - 259200000);
  put("reported_old", JobSource::Local, "reported", t - 300000000);
  // Queued server rows have a much shorter limit, 600000 before t, so 999399999 goes and 999400000
  // stays.
  put("queued_old", JobSource::Server, "queued", t - 600001);
  put("queued_edge", JobSource::Server, "queued", t - 600000);
  // A local queued row has no age limit even at updated_at 0, and neither do the printed, failed
  // and printing rows below.
  put("local_queued_old", JobSource::Local, "queued", 0);
  put("printed_old", JobSource::Server, "printed", 0);
  put("failed_old", JobSource::Server, "failed", 0);
  put("printing_old", JobSource::Server, "printing", 0);
  clock_.set_now(t);
  // The three removed rows are done_old, reported_old and queued_old.
  EXPECT_EQ(*prune_print_queue_locked(*db_, env_), 3u);
  EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM print_queue ORDER BY id)"),
            "done_edge,failed_old,local_queued_old,printed_old,printing_old,queued_edge");
  clock_.set_now(0);  // a clock before 1970 reads 0: nothing newer goes
  EXPECT_EQ(*prune_print_queue_locked(*db_, env_), 0u);
}

TEST_F(QueueTest, RowsThatDoNotReadCleanly) {
  ASSERT_TRUE(store(server_job("j1"), 1000).ok());
  // Broken JSON in a row is tolerated: the ticket reads as empty and the results as absent, and
  // the row still loads.
  sql("UPDATE print_queue SET ticket = 'not json', results = '{' "
      "WHERE id = 'j1'");
  PrintJob j = load("j1");
  EXPECT_TRUE(j.ticket.variants.empty());
  EXPECT_FALSE(j.results.has_value());
  // A blob where text is expected is an error instead, and it also makes the whole recent list
  // fail rather than skipping the one row.
  sql("UPDATE print_queue SET source = X'00' WHERE id = 'j1'");
  auto r = load_print_job(db_->lock()->conn(), "j1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Ошибка очереди печати: ", 0), 0u);
  EXPECT_FALSE(list_recent_print_jobs(db_->lock()->conn(), 20).ok());
}

TEST_F(QueueTest, JsonFormOfARow) {
  ASSERT_TRUE(store_print_job_now_locked(*db_, local_job("k"), env_).ok());
  auto rows = list_recent_print_jobs(db_->lock()->conn(), 20);
  ASSERT_EQ(rows->size(), 1u);
  // Compared as text, so the order of the fields is part of the contract. Absent optionals are
  // written as null, not left out; createdAt is the job's own 900 while the other two times come
  // from the clock.
  EXPECT_EQ(write_print_job(rows->front()),
            R"({"id":"local:k","source":"local","claimId":null,"leaseUntil":null,"ticketKey":"k",)"
            R"("kind":"order","orderId":"o1","number":12,"stationName":"Гриль","state":"queued",)"
            R"("reprint":false,"results":null,"error":null,"createdAt":900,"claimedAt":10000,)"
            R"("updatedAt":10000})");
}

TEST_F(QueueTest, PoisonedLockTouchesNothing) {
  db_->poison();
  const std::string text = "poisoned lock: another task failed inside";
  EXPECT_EQ(store(server_job("j1"), 1).error(), text);
  EXPECT_EQ(claim_queued_for_printing_locked(*db_, "j1", env_).error(), text);
  // A batch has no single status to return, so the lock failure has to appear in the entry of each
  // job.
  auto batch = store_and_claim_print_jobs_locked(
      *db_, {server_job("j1")}, 1, [](const PrintJob&) { return true; }, env_);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].stored.error(), text);
  // An empty finish is enough here, because the lock fails before anything in it is used.
  EXPECT_EQ(record_print_result_locked(*db_, {}, env_).error(), text);
  EXPECT_EQ(requeue_interrupted_prints_locked(*db_, env_).error(), text);
  EXPECT_EQ(list_unreported_results_locked(*db_).error(), text);
  EXPECT_EQ(prune_print_queue_locked(*db_, env_).error(), text);
  // Nothing was written: a second connection to the file sees no row.
  sqlite3* other = nullptr;
  // Opened directly on the file because the fixture's helpers all go through the lock that has
  // just been poisoned.
  ASSERT_EQ(sqlite3_open((dir_ / "till.sqlite").c_str(), &other), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(other, "SELECT count(*) FROM print_queue", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_close(other);
}

}  // namespace
}  // namespace till
