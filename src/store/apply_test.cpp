/*
 * Exercises the application of server answers against a real local database: rows are enqueued,
 * marked as sending, answered with handmade JSON, and then read back from the tables. The checks
 * cover both stages, the outbox transaction and the mirror rebuild after it, and what remains when
 * either one fails. Triggers that abort a chosen write stand for database failures, and reopening
 * the store stands for a restart. The clock is set by hand where times are compared.
 */
#include "store/apply.h"

#include <gtest/gtest.h>

#include "store/enqueue.h"
#include "store/meta.h"
#include "store/mirror.h"
#include "store/mirror_repair.h"
#include "store/outbox.h"
#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using json::Json;
using testing::envelope;
using testing::server_order;
using testing::StoreFixture;

// State builds up within a test: a row keeps what the last answer gave it, so a test that answers
// the same operation again first puts it back to sending.
class ApplyTest : public StoreFixture {
 protected:
  // Enqueues a note on the order (creating its row from a server order first) and claims it.
  std::int64_t sent_note(const std::string& op_id, const std::string& order, const char* note = "n",
                         std::int64_t created = 1000) {
    if (rows("SELECT id FROM orders_mirror WHERE id = ?", {Json(order)}).empty()) {
      EXPECT_TRUE(put_server_order(*db_, server_order(order, 1), 1).ok());
    }
    Json op = envelope(op_id, order, "note", {{"note", note}});
    // The start of the confirmed time: the reported ms is the clock at the answer minus this
    // value.
    op["createdAt"] = created;
    auto r = enqueue_op(*till_, op, {}, std::nullopt);
    EXPECT_TRUE(r.ok()) << r.error();
    // Set by hand rather than through claim_outbox_ops, so a test decides exactly which rows are
    // in flight. Attempts stay at 0 until an answer counts one.
    exec("UPDATE outbox SET state = 'sending' WHERE op_id = ?", {Json(op_id)});
    return r.ok() ? r->op["seq"].get<std::int64_t>() : 0;
  }
  // Gives the raw table columns, hence last_error and done_at here, where the JSON form of an
  // operation uses names such as opId.
  Json row(const std::string& op_id) {
    return one("SELECT * FROM outbox WHERE op_id = ?", {Json(op_id)});
  }
  Result<SyncApplied> apply(const std::vector<std::string>& sent, const Json& response) {
    return apply_outbox_response(*till_, sent, response);
  }
};

// Without a usable result nothing is confirmed and no order is reported, but the sent rows must
// not stay in sending.
TEST_F(ApplyTest, EmptyOrMalformedAnswersOnlyReturnRowsToPending) {
  auto empty = apply({}, Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(apply_result_to_json_text(*empty),
            "{\"orderIds\":[],\"shiftTouched\":false,\"confirmed\":[]}");

  sent_note("a", "A");
  sent_note("b", "A");
  // Values other than the defaults, so the checks below show that an unanswered row keeps both its
  // attempts and its error.
  exec("UPDATE outbox SET attempts = 2, last_error = 'x' WHERE op_id = 'b'");
  // Three ways to carry no usable result: no results member, one that is not an array, and entries
  // whose opId is a number or names no sent row.
  for (const Json& response :
       {Json::object(), Json{{"results", "nope"}},
        Json{{"results", Json::array({Json{{"opId", 5}, {"status", "applied"}},
                                      Json{{"opId", "unknown"}, {"status", "applied"}}})}}}) {
    // The previous round left both rows pending; without this the state check would pass even if
    // nothing were returned.
    exec("UPDATE outbox SET state = 'sending'");
    auto r = apply({"a", "b"}, response);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(apply_result_to_json_text(*r),
              "{\"orderIds\":[],\"shiftTouched\":false,\"confirmed\":[]}");
    EXPECT_EQ(row("a")["state"], "pending");
    EXPECT_EQ(row("b")["attempts"], 2);
    EXPECT_EQ(row("b")["last_error"], "x");
  }
}

// Runs one operation through each form of status and compares the stored row with the table of
// expectations.
TEST_F(ApplyTest, StatusesSetStateErrorAndIssues) {
  struct Case {
    Json result;  // opId is added
    std::string state;
    Json last_error;
    bool done_at;
    bool confirmed;
  };
  // The first five cases fix the rule that only the exact text "rejected" refuses: an unknown
  // word, a number and a missing status all end as done. The rejection with an empty message shows
  // that "" is kept, while a missing rejection falls back to the default text.
  const std::vector<Case> cases = {
      {{{"status", "applied"}}, "done", Json(), true, true},
      {{{"status", "replayed"}}, "done", Json(), true, true},
      {{{"status", "someday"}}, "done", Json(), true, true},
      {{{"status", 7}}, "done", Json(), true, true},
      {Json::object(), "done", Json(), true, true},
      {{{"status", "applied_with_issues"}}, "issues", Json(), true, true},
      {{{"status", "held"}, {"hold", {{"code", "h"}, {"message", "ждёт кухню"}}}},
       "issues",
       "ждёт кухню",
       true,
       true},
      {{{"status", "held"}, {"hold", nullptr}}, "issues", Json(), true, true},
      {{{"status", "rejected"}, {"rejection", {{"code", "x"}, {"message", "нет"}}}},
       "rejected",
       "нет",
       false,
       false},
      {{{"status", "rejected"}, {"rejection", {{"code", "x"}, {"message", ""}}}},
       "rejected",
       "",
       false,
       false},
      {{{"status", "rejected"}}, "rejected", "Сервер не принял операцию", false, false},
      {{{"status", "rejected"}, {"rejection", {{"code", "unsupported_op"}, {"message", "Старая"}}}},
       "pending",
       "Старая (обновите приложение кассы)",
       false,
       false},
  };
  // With createdAt 4000 below, a confirmed operation must report 5000 - 4000 = 1000 ms.
  clock_.set_now(5000);
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "op" + std::to_string(++n);
    sent_note(id, "A", "n", 4000);
    Json result = c.result;
    result["opId"] = id;
    auto r = apply({id}, Json{{"results", Json::array({result})}});
    ASSERT_TRUE(r.ok()) << r.error();
    Json stored = row(id);
    EXPECT_EQ(stored["state"], c.state) << result;
    EXPECT_EQ(stored["last_error"], c.last_error) << result;
    // One answer is one attempt whatever the outcome, even for the operation that goes back to
    // pending.
    EXPECT_EQ(stored["attempts"], 1) << result;
    EXPECT_EQ(stored["done_at"].is_null(), !c.done_at) << result;
    EXPECT_EQ(json::parse(stored["result"].get<std::string>()).value(), result);
    EXPECT_EQ(r->confirmed.size(), c.confirmed ? 1u : 0u) << result;
    if (c.confirmed) {
      EXPECT_EQ(r->confirmed[0].kind, "note");
      EXPECT_EQ(r->confirmed[0].ms, 1000);
    }
    // Comes from the stored row, not from the answer, which carries no order here; a rejected
    // operation reports its order as well.
    EXPECT_EQ(r->order_ids, std::vector<std::string>{"A"});
    // The cases share order A, so rows left pending or rejected are closed before the next case
    // adds its own.
    exec("UPDATE outbox SET state = 'done' WHERE state IN ('pending', 'rejected')");
  }
}

TEST_F(ApplyTest, IssuesReplaceEarlierOnesAndOddMembersStoreEmptyText) {
  sent_note("a", "A");
  exec("INSERT INTO sync_issues (op_id, code, message) VALUES ('a', 'old', 'old')");
  // The first issue is well formed. The other three have null, a number, an array or nothing where
  // text is expected, and must still be stored without failing the answer.
  Json result = {
      {"opId", "a"},
      {"status", "applied_with_issues"},
      {"issues", Json::array({Json{{"code", "price"}, {"message", "цена"}, {"details", {{"x", 1}}}},
                              Json{{"code", nullptr}, {"message", 5}, {"details", nullptr}},
                              Json{{"code", Json::array()}}, Json::object()})}};
  clock_.set_now(777);
  auto r = apply({"a"}, Json{{"results", Json::array({result})}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto issues =
      rows("SELECT code, message, details, created_at, seen_at FROM sync_issues ORDER BY rowid");
  // Four, not five: the 'old' issue of the same operation was deleted before the new ones went in.
  ASSERT_EQ(issues.size(), 4u);
  // The details are stored as JSON text, created_at is the clock's 777, and seen_at stays null
  // because the insert does not name it.
  EXPECT_EQ(issues[0], (Json{{"code", "price"},
                             {"message", "цена"},
                             {"details", "{\"x\":1}"},
                             {"created_at", 777},
                             {"seen_at", nullptr}}));
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(issues[i]["code"], "");
    EXPECT_EQ(issues[i]["message"], "");
    EXPECT_TRUE(issues[i]["details"].is_null());
  }
  EXPECT_EQ(row("a")["state"], "issues");

  // A later rejection of the same operation leaves no issues at all.
  exec("UPDATE outbox SET state = 'sending'");
  // The operation is answered, so its issues are deleted, and the rejection branch inserts none in
  // their place.
  r = apply({"a"}, Json{{"results", Json::array({Json{{"opId", "a"}, {"status", "rejected"}}})}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(rows("SELECT * FROM sync_issues").empty());
}

// Goes through the possible positions of a later operation: answered in the same batch, sent
// without an answer, still queued, and on another order.
TEST_F(ApplyTest, RefusalBlocksLaterOperationsSharingAnEntityKey) {
  for (bool kazakh : {false, true}) {
    exec("DELETE FROM outbox");
    exec("DELETE FROM orders_mirror");
    exec("DELETE FROM sqlite_sequence");
    // SQLite keeps the last AUTOINCREMENT value here, so 16 makes the next seq 17. Both language
    // passes then expect the same number in the blocked text.
    exec("INSERT INTO sqlite_sequence (name, seq) VALUES ('outbox', 16)");
    till_->set_kazakh(kazakh);
    sent_note("early", "A");  // 17: refused
    std::int64_t refused = row("early")["seq"];
    ASSERT_EQ(refused, 17);
    sent_note("answered", "A");  // 18: applied in the same batch
    sent_note("waiting", "A");   // 19: sending, no result
    sent_note("other", "B");     // 20: another order
    exec("UPDATE outbox SET state = 'pending' WHERE op_id IN ('other')");
    sent_note("queued", "A");  // 21
    exec("UPDATE outbox SET state = 'pending' WHERE op_id = 'queued'");
    Json response = {{"results", Json::array({Json{{"opId", "early"}, {"status", "rejected"}},
                                              Json{{"opId", "answered"}, {"status", "applied"}}})}};
    // "queued" is not in the sent list and is blocked all the same: blocking looks at the whole
    // outbox, not just at this batch.
    auto r = apply({"early", "answered", "waiting"}, response);
    ASSERT_TRUE(r.ok()) << r.error();
    std::string blocked_text = kazakh ? "Күтуде: сервер № 17 операцияны қабылдамады"
                                      : "Ждёт: сервер не принял операцию № 17";
    EXPECT_EQ(row("early")["state"], "rejected");
    EXPECT_EQ(row("early")["last_error"],
              kazakh ? "Сервер операцияны қабылдамады" : "Сервер не принял операцию");
    // Its seq 18 is above 17 and it shares order A, but its result was written before the blocking
    // statement ran, so it no longer matches.
    EXPECT_EQ(row("answered")["state"], "done");
    for (const char* id : {"waiting", "queued"}) {
      EXPECT_EQ(row(id)["state"], "blocked") << id;
      EXPECT_EQ(row(id)["last_error"], blocked_text) << id;
      // Blocking is not an attempt; "waiting" was released to pending and then blocked within one
      // transaction, with its count unchanged.
      EXPECT_EQ(row(id)["attempts"], 0) << id;
    }
    EXPECT_EQ(row("other")["state"], "pending");
    // The rejected and blocked operations still show in the order's view.
    auto view = load_order_view(*db_, "A");
    // The notes of "early", "waiting" and "queued". "answered" is done and no snapshot brought its
    // note back, so it is missing from the view; pending_ops counts the same three.
    EXPECT_EQ((**view)["notes"].size(), 3u);
    EXPECT_EQ(one("SELECT pending_ops FROM orders_mirror WHERE id = 'A'")["pending_ops"], 3);
  }
}

// Two refusals that leave "b" alone, although it comes later on the same order: an unsupported
// operation, and a plain rejection of a row without entity keys.
TEST_F(ApplyTest, UnsupportedAndEntitylessRefusalsBlockNothing) {
  sent_note("a", "A");
  sent_note("b", "A");
  exec("UPDATE outbox SET state = 'pending' WHERE op_id = 'b'");
  Json response = {{"results", Json::array({Json{{"opId", "a"},
                                                 {"status", "rejected"},
                                                 {"rejection", {{"code", "unsupported_op"}}}}})}};
  ASSERT_TRUE(apply({"a"}, response).ok());
  // The rejection has a code but no message, so the default text is put into the "update the
  // application" wording.
  EXPECT_EQ(row("a")["last_error"], "Сервер не принял операцию (обновите приложение кассы)");
  EXPECT_EQ(row("b")["state"], "pending");
  till_->set_kazakh(true);
  exec("UPDATE outbox SET state = 'sending' WHERE op_id = 'a'");
  response["results"][0]["rejection"]["message"] = "Ескі";
  ASSERT_TRUE(apply({"a"}, response).ok());
  EXPECT_EQ(row("a")["last_error"], "Ескі (касса қосымшасын жаңартыңыз)");
  EXPECT_EQ(row("a")["attempts"], 2);

  // An empty key array shares nothing with any row, so this rejection, which would otherwise block
  // "b", finds no match.
  exec("UPDATE outbox SET state = 'sending', entity_keys = '[]' WHERE op_id = 'a'");
  ASSERT_TRUE(
      apply({"a"}, Json{{"results", Json::array({Json{{"opId", "a"}, {"status", "rejected"}}})}})
          .ok());
  EXPECT_EQ(row("b")["state"], "pending");
}

// Covers a snapshot of the operation's own order and one of an order that no sent row refers to.
TEST_F(ApplyTest, ServerSnapshotsRebuildTouchedOrders) {
  sent_note("a", "A", "mine");
  Json fresh = server_order("A", 1, "L1", "served");
  fresh["revision"] = 1;
  // Puts the mirror at revision 5, above the snapshot's 1, to show that an answer's snapshot is
  // taken without comparing revisions.
  exec("UPDATE orders_mirror SET server_revision = 5");
  Json stray = server_order("Z", 8);  // no sent row refers to it
  // Both results name "a", so a repeated operation id must still deliver the snapshots of both.
  Json response = {
      {"results",
       Json::array(
           {Json{{"opId", "a"}, {"status", "applied"}, {"order", fresh}, {"shift", {{"id", "S"}}}},
            Json{{"opId", "a"}, {"status", "applied"}, {"order", stray}}})}};
  auto r = apply({"a"}, response);
  ASSERT_TRUE(r.ok()) << r.error();
  // Z is rebuilt from its snapshot, as the last check shows, but is not reported, because the list
  // is drawn from the sent rows.
  EXPECT_EQ(r->order_ids, std::vector<std::string>{"A"});
  EXPECT_TRUE(r->shift_touched);
  Json a = one("SELECT * FROM orders_mirror WHERE id = 'A'");
  EXPECT_EQ(a["server_revision"], 1);  // lower revision, replaced all the same
  EXPECT_EQ(a["status"], "served");
  EXPECT_EQ(a["pending_ops"], 0);
  // "a" is done, so its note is no longer laid over the snapshot, and the snapshot itself has
  // none.
  EXPECT_FALSE(json::parse(a["view"].get<std::string>())->contains("notes"));
  EXPECT_EQ(one("SELECT number FROM orders_mirror WHERE id = 'Z'")["number"], 8);
}

// The operation was created at 5000 by a clock that now reads 1000; the difference of -4000 must
// be reported as 0. The result has no status, which also counts as confirmed.
TEST_F(ApplyTest, ConfirmedTimeIsNeverNegative) {
  clock_.set_now(1000);
  sent_note("future", "A", "n", 5000);
  auto r = apply({"future"}, Json{{"results", Json::array({Json{{"opId", "future"}}})}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->confirmed.size(), 1u);
  EXPECT_EQ(r->confirmed[0].ms, 0);
}

// A mirror rebuild that fails after the outbox change committed must not leave the row with its
// old pending_ops for good: it would keep ignoring every server view of the order.
TEST_F(ApplyTest, FailedRebuildIsRepairedLater) {
  sent_note("a", "A", "mine");
  EXPECT_EQ(one("SELECT pending_ops FROM orders_mirror")["pending_ops"], 1);
  // Fires on updates that set the view column. The outbox batch does not write orders_mirror, so
  // it commits and the rebuild alone fails.
  raw_exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF view ON orders_mirror BEGIN SELECT RAISE(ABORT, "
      "'mirror refused'); END");
  auto r =
      apply({"a"}, Json{{"results", Json::array({Json{{"opId", "a"}, {"status", "applied"}}})}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Ошибка местной базы: mirror refused");
  EXPECT_EQ(row("a")["state"], "done");  // the first transaction stands
  // The stale state under test: the operation is done, yet the mirror still counts it as pending.
  EXPECT_EQ(one("SELECT pending_ops FROM orders_mirror")["pending_ops"], 1);
  raw_exec("DROP TRIGGER refuse");

  // The next answer, about another order, rebuilds the stale row as well.
  sent_note("b", "B");
  ASSERT_TRUE(
      apply({"b"}, Json{{"results", Json::array({Json{{"opId", "b"}, {"status", "applied"}}})}})
          .ok());
  EXPECT_EQ(one("SELECT pending_ops FROM orders_mirror WHERE id = 'A'")["pending_ops"], 0);
  // And the server's views reach it again.
  ASSERT_TRUE(put_server_order(*db_, server_order("A", 1, "L1", "served"), 2).ok());
  EXPECT_EQ((**load_order_view(*db_, "A"))["status"], "served");
}

// The native push's last-sync stamp rides in the transaction of the answer's states: it is
// written exactly when they are, and its failure writes none of them.
TEST_F(ApplyTest, StatementsAddedToTheAnswerCommitWithItOrNotAtAll) {
  sent_note("a", "A");
  const Json answer = {{"results", Json::array({Json{{"opId", "a"}, {"status", "applied"}}})}};
  auto with_stamp = [&] {
    return apply_outbox_response(*till_, {"a"}, answer,
                                 {meta_upsert_statement("last_sync_at", "1765699200000")});
  };
  // The stamp is the last statement of the batch, so the outbox update has already run when this
  // aborts it; the checks below show that it was rolled back.
  raw_exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'meta refused'); "
      "END");
  auto refused = with_stamp();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Ошибка местной базы: meta refused");
  EXPECT_EQ(row("a")["state"], "sending");
  EXPECT_EQ(row("a")["attempts"], 0);
  raw_exec("DROP TRIGGER refuse");

  // The same answer can be applied again because the failed try left the row in sending with no
  // attempt counted.
  ASSERT_TRUE(with_stamp().ok());
  EXPECT_EQ(row("a")["state"], "done");
  auto stamp = read_meta_value(*db_, "last_sync_at");
  ASSERT_TRUE(stamp.ok());
  EXPECT_EQ(stamp->value_or(""), "1765699200000");
}

// Rows are marked done directly, without a rebuild, so the mirror keeps counting them until a
// repair finds the difference.
TEST_F(ApplyTest, StaleRowsAreFoundAtStartUp) {
  sent_note("a", "A");
  sent_note("b", "B");
  // As a run that stopped between the two transactions leaves them.
  exec("UPDATE outbox SET state = 'done'");
  reopen();
  ASSERT_TRUE(rebuild_stale_mirror_rows(*till_).ok());
  // Each of the two orders counted one pending operation before the repair; a sum of 0 shows that
  // both were rebuilt.
  EXPECT_EQ(one("SELECT sum(pending_ops) AS n FROM orders_mirror")["n"], 0);

  // Found too by the first answer of a run when the start-up repair did not run.
  sent_note("c", "A");
  exec("UPDATE outbox SET state = 'done' WHERE op_id = 'c'");
  reopen();
  // The answer concerns order B, while the stale row is A's; the sum reaches 0 only if A is
  // rebuilt along with it.
  sent_note("d", "B");
  ASSERT_TRUE(apply({"d"}, Json{{"results", Json::array({Json{{"opId", "d"}}})}}).ok());
  EXPECT_EQ(one("SELECT sum(pending_ops) AS n FROM orders_mirror")["n"], 0);
}

TEST_F(ApplyTest, OneOrderThatCannotBeWrittenHoldsBackNoOther) {
  sent_note("a", "A");
  sent_note("b", "B");
  // An object with a text id, so it is accepted as a snapshot; the missing location then breaks
  // the NOT NULL column when the mirror row is written.
  Json no_location = {{"id", "A"}, {"number", 1}, {"status", "open"}, {"type", "t"}};
  Json response = {
      {"results", Json::array({Json{{"opId", "a"}, {"order", no_location}}, Json{{"opId", "b"}}})}};
  auto r = apply({"a", "b"}, response);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Ошибка местной базы: NOT NULL constraint failed: orders_mirror.location_id");
  // B is up to date although the call returned an error: the rebuild goes on to the other orders
  // after one fails.
  EXPECT_EQ(one("SELECT pending_ops FROM orders_mirror WHERE id = 'B'")["pending_ops"], 0);
  // The failed order is tried again, from its stored snapshot, with the next answer.
  sent_note("c", "B");
  ASSERT_TRUE(apply({"c"}, Json{{"results", Json::array({Json{{"opId", "c"}}})}}).ok());
  EXPECT_EQ(one("SELECT pending_ops FROM orders_mirror WHERE id = 'A'")["pending_ops"], 0);
}

TEST_F(ApplyTest, PoisonedWriteLock) {
  // An exception that unwinds past a held guard leaves the lock poisoned, and later attempts to
  // take it return an error.
  try {
    auto g = till_->write_lock.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(apply({}, Json()).error(), poisoned);
  EXPECT_EQ(claim_outbox_ops(*till_, 1).error(), poisoned);
  EXPECT_EQ(reset_sending_ops(*till_).error(), poisoned);
  EXPECT_EQ(enqueue_op(*till_, envelope("x", Json(), "k"), {}, std::nullopt).error(), poisoned);
  // The refused enqueue wrote nothing: the lock is taken before the outbox is touched.
  EXPECT_TRUE(rows("SELECT * FROM outbox").empty());
}

}  // namespace
}  // namespace till::store
