/*
 * Tests the outbox functions against the fixture's SQLite database. A typical test inserts rows in
 * chosen states, calls one store function and reads the columns back with SQL, so it checks what
 * was stored as well as what was returned. Times are either written into the rows or set on
 * clock_, which lets ages and done_at be compared exactly. The last tests feed altered raw rows
 * straight to the JSON conversions to pin their defaults.
 */
#include "store/outbox.h"

#include <gtest/gtest.h>

#include "store/mirror.h"
#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using json::Json;
using testing::StoreFixture;

class OutboxTest : public StoreFixture {
 protected:
  // Reads the stored column, so a held operation would show as "issues" here; the change to "held"
  // is made in outbox_row_to_json.
  std::string state_of(std::int64_t seq) {
    return one("SELECT state FROM outbox WHERE seq = ?", {Json(seq)})["state"].get<std::string>();
  }
  // The keys are column names such as last_error, not the lastError form of an OutboxRow.
  Json row_of(std::int64_t seq) { return one("SELECT * FROM outbox WHERE seq = ?", {Json(seq)}); }
};

TEST_F(OutboxTest, ClaimMarksTheOldestPendingRowsSending) {
  // An empty queue is a success with no rows, not an error.
  auto empty = claim_outbox_ops(*till_, 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // The finished and rejected rows sit between the pending ones, so a claim that took the first
  // two rows whatever their state would fail. With a limit of 2 it must take b and d and leave e
  // waiting.
  insert_row("a", "done");
  std::int64_t s1 = insert_row("b", "pending");
  insert_row("c", "rejected");
  std::int64_t s2 = insert_row("d", "pending");
  std::int64_t s3 = insert_row("e", "pending");
  auto claimed = claim_outbox_ops(*till_, 2);
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  ASSERT_EQ(claimed->size(), 2u);
  EXPECT_EQ((*claimed)[0]["seq"], s1);
  EXPECT_EQ((*claimed)[1]["seq"], s2);
  // The returned rows already carry the new state, not the one they had when they were picked.
  EXPECT_EQ((*claimed)[0]["state"], "sending");
  EXPECT_EQ(state_of(s1), "sending");
  EXPECT_EQ(state_of(s2), "sending");
  EXPECT_EQ(state_of(s3), "pending");
}

TEST_F(OutboxTest, ReleaseRetryResetMoveOnlyTheirStates) {
  std::int64_t sending = insert_row("a", "sending");
  std::int64_t done = insert_row("b", "done");
  std::int64_t blocked = insert_row("c", "blocked");
  std::int64_t rejected = insert_row("d", "rejected");
  // Counters start at 3 and an error is in place so that the later steps can show which of the two
  // a retry and a reset touch.
  exec("UPDATE outbox SET attempts = 3, last_error = 'old' WHERE seq IN (?, ?)",
       {Json(blocked), Json(rejected)});

  // The done row is passed in on purpose: release acts on rows in "sending", counts one attempt
  // for them and skips the others without failing.
  ASSERT_TRUE(release_outbox_ops(*till_, {sending, done}, std::string("нет сети")).ok());
  Json r = row_of(sending);
  EXPECT_EQ(r["state"], "pending");
  EXPECT_EQ(r["attempts"], 1);
  EXPECT_EQ(r["last_error"], "нет сети");
  EXPECT_EQ(state_of(done), "done");
  EXPECT_EQ(row_of(done)["attempts"], 0);
  // An empty list must be accepted as nothing to do.
  ASSERT_TRUE(release_outbox_ops(*till_, {}, std::nullopt).ok());

  // The first release left the row pending, so it has to be put back to "sending" before it can be
  // released again. Without a message the release clears the old error instead of keeping it.
  exec("UPDATE outbox SET state = 'sending' WHERE seq = ?", {Json(sending)});
  ASSERT_TRUE(release_outbox_ops(*till_, {sending}, std::nullopt).ok());
  EXPECT_TRUE(row_of(sending)["last_error"].is_null());

  // A retry moves blocked and rejected rows back to pending and clears their error, but keeps the
  // attempts at 3; the done row in the list stays as it is.
  ASSERT_TRUE(retry_outbox_ops(*till_, {done, blocked, rejected}).ok());
  EXPECT_EQ(state_of(done), "done");
  for (auto seq : {blocked, rejected}) {
    Json row = row_of(seq);
    EXPECT_EQ(row["state"], "pending");
    EXPECT_TRUE(row["last_error"].is_null());
    EXPECT_EQ(row["attempts"], 3);
  }

  // Everything becomes "sending" and then one row is set back to done, which leaves three rows for
  // the reset to return to pending.
  exec("UPDATE outbox SET state = 'sending'");
  exec("UPDATE outbox SET state = 'done' WHERE seq = ?", {Json(done)});
  ASSERT_TRUE(reset_sending_ops(*till_).ok());
  EXPECT_EQ(one("SELECT count(*) AS n FROM outbox WHERE state = 'pending'")["n"], 3);
  // Unlike a release, a reset does not count as an attempt, so 3 stays 3.
  EXPECT_EQ(row_of(blocked)["attempts"], 3);
}

TEST_F(OutboxTest, DismissRebuildsTheOrderWithoutTheOperation) {
  // Dismissing an operation that is still waiting succeeds but changes nothing: the row keeps its
  // state and gets no done_at.
  std::int64_t pending = insert_row("p", "pending");
  ASSERT_TRUE(dismiss_outbox_op(*till_, pending).ok());
  EXPECT_EQ(state_of(pending), "pending");
  EXPECT_TRUE(row_of(pending)["done_at"].is_null());

  // The server's order is the base on which the rebuild after the dismissal replays the remaining
  // operations.
  ASSERT_TRUE(put_server_order(*db_, testing::server_order("A", 1), 1).ok());
  std::int64_t keep =
      insert_row("n1", "pending", "A", Json::array({"order:A"}), 1, "note", {{"note", "first"}});
  std::int64_t refused =
      insert_row("n2", "rejected", "A", Json::array({"order:A"}), 1, "note", {{"note", "second"}});
  (void)keep;
  // A distinct time makes it certain that done_at comes from the clock at the moment of dismissal.
  clock_.set_now(5000);
  ASSERT_TRUE(dismiss_outbox_op(*till_, refused).ok());
  Json row = row_of(refused);
  EXPECT_EQ(row["state"], "dismissed");
  EXPECT_EQ(row["done_at"], 5000);
  Json mirror = one("SELECT view, pending_ops FROM orders_mirror WHERE id = 'A'");
  // Two operations were unsettled and "dismissed" is not among the states the rebuild reads, so n1
  // alone is counted and replayed. That leaves the note "first" and no trace of "second".
  EXPECT_EQ(mirror["pending_ops"], 1);
  EXPECT_EQ(json::parse(mirror["view"].get<std::string>())->at("notes"), Json::array({"first"}));
}

TEST_F(OutboxTest, DismissingTheOnlyCreateDeletesTheRow) {
  Json order = {
      {"id", "N"}, {"locationId", "L1"}, {"number", 4}, {"status", "open"}, {"type", "t"}};
  // Order N exists through this create alone. The mirror row inserted below has no
  // server_snapshot, so once the create is dismissed the rebuild has neither a base nor an
  // operation and deletes the row.
  std::int64_t create = insert_row("c", "rejected", "N", Json::array({"order:N"}), 1,
                                   "order.create", {{"order", order}});
  exec(
      "INSERT INTO orders_mirror (id, location_id, number, kind, status, view, pending_ops, "
      "updated_at) VALUES ('N', 'L1', 4, 't', 'open', '{}', 1, 0)");
  ASSERT_TRUE(dismiss_outbox_op(*till_, create).ok());
  EXPECT_TRUE(rows("SELECT * FROM orders_mirror").empty());
}

TEST_F(OutboxTest, PurgeKeepsErrorsAndYoungRows) {
  // One day in milliseconds, the unit of the clock and of done_at.
  const std::int64_t day = 86'400'000;
  // Seen from day 100, a row done on day 69 is 31 days old and one done on day 71 is 29 days old,
  // so the age limit is pinned to lie between the two.
  clock_.set_now(100 * day);
  std::int64_t old_done = insert_row("a", "done");
  std::int64_t young_done = insert_row("b", "done");
  std::int64_t old_issues = insert_row("c", "issues");
  std::int64_t old_dismissed = insert_row("d", "dismissed");
  std::int64_t old_rejected = insert_row("e", "rejected");
  // This row is finished but is given no done_at below, so it has no age to judge and must be
  // kept.
  std::int64_t no_done_at = insert_row("f", "done");
  exec("UPDATE outbox SET done_at = ? WHERE seq IN (?, ?, ?, ?)",
       {Json(69 * day), Json(old_done), Json(old_issues), Json(old_dismissed), Json(old_rejected)});
  exec("UPDATE outbox SET done_at = ? WHERE seq = ?", {Json(71 * day), Json(young_done)});
  // One issue belongs to a row that is purged and one to a row that stays; the first must go along
  // with its operation.
  exec("INSERT INTO sync_issues (op_id, code, message) VALUES ('a', 'x', 'y'), ('b', 'x', 'y')");
  // The print journal is purged by the same call and is given the same two ages.
  exec("INSERT INTO print_journal VALUES ('old', NULL, ?, '[]', 1), ('new', NULL, ?, '[]', 1)",
       {Json(69 * day), Json(71 * day)});
  ASSERT_TRUE(purge_outbox(*till_).ok());
  std::vector<std::string> left;
  for (const auto& r : rows("SELECT op_id FROM outbox ORDER BY seq")) left.push_back(r["op_id"]);
  // b is too young, e is rejected and is kept although it is 31 days old, and f has no done_at.
  // The old done, issues and dismissed rows are gone.
  EXPECT_EQ(left, (std::vector<std::string>{"b", "e", "f"}));
  (void)young_done;
  (void)old_rejected;
  (void)no_done_at;
  EXPECT_EQ(rows("SELECT op_id FROM sync_issues").size(), 1u);
  EXPECT_EQ(one("SELECT key FROM print_journal")["key"], "new");
}

// The push loop counts after every pass and again before the next: the second count is skipped
// only while no row changed, whichever connection wrote it. The full counts and the loop's own
// pending count behave alike.
TEST_F(OutboxTest, CountsAreReadAgainOnlyAfterAChange) {
  // A second connection to the same database file, used below to make a change that db_ did not
  // make itself.
  auto other = localdb::open_local_db(dir_ / "till.sqlite");
  ASSERT_TRUE(other.ok()) << other.error();
  // Both functions remember their last result in these variables, so they must live across the
  // calls. Empty means nothing has been counted yet.
  std::optional<CountedOutbox> last;
  std::optional<CountedPending> last_pending;
  auto pending = [&] {
    auto c = count_outbox_if_changed(*db_, last);
    EXPECT_TRUE(c.ok()) << c.error();
    auto p = count_pending_if_changed(*db_, last_pending);
    EXPECT_TRUE(p.ok()) << p.error();
    std::uint64_t full = c.ok() ? c->pending : 999;
    EXPECT_EQ(p.ok() ? *p : 998, full);
    return full;
  };
  EXPECT_EQ(pending(), 0);
  std::int64_t seq = insert_row("a", "pending");
  EXPECT_EQ(pending(), 1);
  // Unchanged: the remembered counts, even when they were tampered with in memory.
  last->counts.pending = 7;
  last_pending->pending = 7;
  // The true count is 1, so getting 7 back proves that the table was not read again.
  EXPECT_EQ(pending(), 7);

  struct Write {
    const char* what;
    localdb::SharedDb* db;
    std::string sql;
    std::int64_t pending;
  };
  // The order matters: the first write takes the only row out of the count and the second, from
  // the other connection, puts it back. Each changes the true count, from 1 to 0 and then to 1, so
  // a remembered value would be noticed.
  const std::vector<Write> writes = {
      {"this connection", db_.get(), "UPDATE outbox SET state = 'done' WHERE seq = ?", 0},
      {"another connection", other->get(), "UPDATE outbox SET state = 'pending' WHERE seq = ?", 1},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    ASSERT_TRUE(localdb::run_statements(*w.db, {{w.sql, {Json(seq)}}}).ok());
    EXPECT_EQ(pending(), w.pending);
  }
}

TEST_F(OutboxTest, CountsAndTabs) {
  auto counts = count_outbox(*db_);
  ASSERT_TRUE(counts.ok());
  // With no waiting row the oldest time is null, not 0, which could be read as a real time.
  EXPECT_EQ(outbox_counts_to_json_text(*counts),
            "{\"pending\":0,\"oldestPendingAt\":null,\"errors\":0,\"issues\":0}");
  struct Row {
    const char* state;
    std::int64_t created;
  };
  // The sending row is inserted after the pending one but has the earlier time, so the oldest time
  // has to come from created_at and not from the first row. The done row is older still, at 1, and
  // must not count.
  for (Row r : std::vector<Row>{{"pending", 500},
                                {"sending", 300},
                                {"done", 1},
                                {"issues", 2},
                                {"issues", 3},
                                {"rejected", 4},
                                {"blocked", 5},
                                {"dismissed", 6}}) {
    // The counter is static so that it survives the loop passes and gives each row its own op_id,
    // from op1 to op8.
    static int n = 0;
    insert_row("op" + std::to_string(++n), r.state, Json(), Json::array(), r.created);
  }
  counts = count_outbox(*db_);
  // pending joins pending and sending, errors joins rejected and blocked, and the oldest time is
  // the 300 of the sending row.
  EXPECT_EQ(outbox_counts_to_json_text(*counts),
            "{\"pending\":2,\"oldestPendingAt\":300,\"errors\":2,\"issues\":2}");
  // An empty memory forces a real count.
  std::optional<CountedPending> none;
  auto pending = count_pending_if_changed(*db_, none);
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(*pending, 2u);  // waiting and being sent, as the full counts

  struct Tab {
    std::string tab;
    std::vector<std::string> states;
  };
  // The unsent tab follows the order of insertion: pending at 500 comes before sending at 300. The
  // sent tab runs the other way, newest first, and includes dismissed rows and those with issues.
  const std::vector<Tab> tabs = {{"unsent", {"pending", "sending"}},
                                 {"errors", {"rejected", "blocked"}},
                                 {"sent", {"dismissed", "issues", "issues", "done"}},
                                 {"issues", {"issues", "issues"}}};
  for (const auto& t : tabs) {
    auto list = list_outbox_tab(*db_, t.tab, 200);
    ASSERT_TRUE(list.ok());
    std::vector<std::string> states;
    for (const auto& r : *list) states.push_back(r["state"]);
    EXPECT_EQ(states, t.states) << t.tab;
  }
  // A limit of 0 or below is raised to 1 instead of giving an empty list or, as a negative LIMIT
  // would in SQLite, all rows.
  EXPECT_EQ(list_outbox_tab(*db_, "sent", 0)->size(), 1u);
  EXPECT_EQ(list_outbox_tab(*db_, "sent", -5)->size(), 1u);
  // An unknown tab is an error, so a misspelt name cannot look like an empty queue.
  auto archive = list_outbox_tab(*db_, "archive", 10);
  ASSERT_FALSE(archive.ok());
  EXPECT_EQ(archive.error(), "Неизвестная вкладка очереди");
}

TEST_F(OutboxTest, IssuesReadBack) {
  EXPECT_TRUE(load_sync_issues(*db_, {})->empty());
  // Row a holds the odd values: details that are not JSON, and no time. Both must read as null
  // rather than fail the load. Row z is not asked for and must not appear.
  exec(
      "INSERT INTO sync_issues (op_id, code, message, details, created_at) VALUES "
      "('b', 'c1', 'm1', '{\"x\":1}', 9), ('a', '', '', 'not json', NULL), ('z', 'c', 'm', NULL, "
      "1)");
  auto issues = load_sync_issues(*db_, {"a", "b"});
  ASSERT_TRUE(issues.ok());
  // The ids were asked for as a, b but come back as b, a, so a caller must match issues by opId
  // and not by position.
  EXPECT_EQ(sync_issues_to_json_text(*issues),
            R"([{"opId":"b","code":"c1","message":"m1","details":{"x":1},"createdAt":9},)"
            R"({"opId":"a","code":"","message":"","details":null,"createdAt":null}])");
}

TEST_F(OutboxTest, ShiftRowsAndUnsentOrders) {
  exec(
      "INSERT INTO outbox (op_id, idempotency_key, kind, v, entity_keys, payload, "
      "actor_membership_id, actor_proof, client_time, server_time_estimate, created_at, state, "
      "shift_id) VALUES ('s1', 'i1', 'shift.movement', 1, '[]', '{}', 'm', 'p', 0, 0, 0, "
      "'pending', 'S'), ('s2', 'i2', 'k', 1, '[]', '{}', 'm', 'p', 0, 0, 0, 'dismissed', 'S'), "
      "('s3', 'i3', 'k', 1, '[]', '{}', 'm', 'p', 0, 0, 0, 'done', 'S')");
  // s2 is dismissed and is left out; the finished s3 still belongs to the shift's list.
  auto shift = list_shift_outbox(*db_, "S");
  ASSERT_TRUE(shift.ok());
  ASSERT_EQ(shift->size(), 2u);
  EXPECT_EQ((*shift)[0]["opId"], "s1");
  EXPECT_EQ((*shift)[1]["opId"], "s3");
  EXPECT_TRUE(list_shift_outbox(*db_, "none")->empty());

  EXPECT_EQ(load_unsent_orders(*db_, "L1").value(), "[]");
  exec(
      "INSERT INTO orders_mirror (id, location_id, number, kind, status, view, pending_ops, "
      "updated_at) VALUES ('a', 'L1', 2, 't', 's', '{ \"n\" : 2 }', 1, 0), "
      "('b', 'L1', 1, 't', 's', '{\"n\":1}', 3, 0), ('c', 'L1', 0, 't', 's', '{}', 0, 0)");
  // Orders come by number, so b precedes a, and c is left out because it has no pending
  // operations. The spaces in a's view survive: the stored text is joined in as it is, not parsed
  // and written again.
  EXPECT_EQ(load_unsent_orders(*db_, "L1").value(), "[{\"n\":1},{ \"n\" : 2 }]");
  // One unreadable view fails the whole load instead of being skipped.
  exec("UPDATE orders_mirror SET view = '{' WHERE id = 'a'");
  auto broken = load_unsent_orders(*db_, "L1");
  ASSERT_FALSE(broken.ok());
  // rfind with position 0 tests for a prefix, so the detail after the colon is left open.
  EXPECT_EQ(broken.error().rfind("Неверные данные местной базы: ", 0), 0u);
}

TEST_F(OutboxTest, RowConversionDefaults) {
  exec(
      "INSERT INTO outbox (seq, op_id, idempotency_key, kind, v, entity_keys, payload, "
      "actor_membership_id, actor_proof, client_time, server_time_estimate, created_at, state) "
      "VALUES (1, 'a', 'i', 'k', 1, '[]', '{}', 'm', 'p', 0, 0, 0, 'pending')");
  // Columns a broken writer could leave odd; the conversion never fails.
  Json raw = one("SELECT * FROM outbox");
  raw["v"] = nullptr;
  raw["entity_keys"] = "x";
  raw["payload"] = "y";
  raw["display"] = nullptr;
  raw["client_time"] = nullptr;
  raw["actor_pass_id"] = nullptr;
  // A pass without an approver membership: the approver must still be null below. The same row
  // gets a membership later on.
  raw["approver_pass_id"] = "pp";
  raw["check_mode"] = 7;
  Json r = outbox_row_to_json(raw);
  EXPECT_EQ(r["v"], 1);
  EXPECT_EQ(r["entityKeys"], Json::array());
  EXPECT_TRUE(r["payload"].is_null());
  EXPECT_EQ(r["display"], (Json{{"currency", "KZT"}, {"staffName", nullptr}}));
  EXPECT_EQ(r["clientTime"], 0);
  EXPECT_TRUE(r["approver"].is_null());
  EXPECT_EQ(r["actor"], (Json{{"membershipId", "m"}, {"passId", ""}, {"proof", "p"}}));
  EXPECT_EQ(r["check"], true);
  EXPECT_TRUE(r["doneAt"].is_null());
  EXPECT_TRUE(r["orderId"].is_null());
  // Pins the whole set of members, so one added to or dropped from the conversion has to be
  // changed here too.
  EXPECT_EQ(r.size(), 20u);

  struct Held {
    const char* state;
    Json result;
    const char* want;
  };
  // "held" needs both the stored state "issues" and an object whose status is "held". The array
  // that contains the word and the done row with that status must both keep their state.
  const std::vector<Held> held = {{"issues", Json{{"status", "held"}, {"hold", {}}}, "held"},
                                  {"issues", Json{{"status", "applied_with_issues"}}, "issues"},
                                  {"issues", Json(), "issues"},
                                  {"issues", Json::array({"held"}), "issues"},
                                  {"done", Json{{"status", "held"}}, "done"}};
  for (const auto& h : held) {
    // A null result is bound as SQL NULL and not as the text "null", so the case covers a row
    // without any result.
    exec("UPDATE outbox SET state = ?, result = ?",
         {Json(h.state), h.result.is_null() ? Json() : Json(json::write_canonical(h.result))});
    EXPECT_EQ(outbox_row_to_json(one("SELECT * FROM outbox"))["state"], h.want);
  }
  // Reuses the altered row from above. Its approver_proof is still NULL, which gives "" beside the
  // pass "pp".
  raw["approver_membership_id"] = "boss";
  raw["check_mode"] = 0;
  r = outbox_row_to_json(raw);
  EXPECT_EQ(r["approver"], (Json{{"membershipId", "boss"}, {"passId", "pp"}, {"proof", ""}}));
  EXPECT_EQ(r["check"], false);

  EXPECT_EQ(seq_list_param({5}), "[5]");
  EXPECT_EQ(seq_list_param({-1, 2}), "[-1,2]");
  EXPECT_EQ(seq_list_param({}), "[]");
}

// The rebuild reads only the columns the replay needs; what it makes of them must be what the
// full row conversion makes, for every odd value a column can hold.
TEST_F(OutboxTest, ReplayFieldsMatchTheFullRow) {
  exec(
      "INSERT INTO outbox (seq, op_id, idempotency_key, kind, v, entity_keys, payload, "
      "actor_membership_id, actor_proof, client_time, server_time_estimate, created_at, state) "
      "VALUES (1, 'a', 'i', 'k', 1, '[]', '{}', 'm', 'p', 0, 0, 0, 'pending')");
  const Json full = one("SELECT * FROM outbox");
  // The lists are combined in full, 4 kinds by 5 payloads by 5 displays by 6 times, which makes
  // 600 rows. They mix NULL, wrong column types, text that is not JSON and the text null.
  const std::vector<Json> kinds = {Json(), Json("round.send"), Json(5), Json(2.5)};
  const std::vector<Json> texts = {Json(), Json("not json"), Json("{\"a\":[1,2.0,-0]}"),
                                   Json("null"), Json(7)};
  // Includes a fraction, numeric and other text, and 1e300, which no 64-bit integer can hold.
  const std::vector<Json> times = {Json(),     Json(1714554187045), Json(12.7),
                                   Json("34"), Json("x"),           Json(1e300)};
  for (const auto& kind : kinds)
    for (const auto& payload : texts)
      for (const auto& display : texts)
        for (const auto& time : times) {
          Json raw = full;
          raw["kind"] = kind;
          raw["payload"] = payload;
          raw["display"] = display;
          raw["client_time"] = time;
          // The full conversion is the yardstick: its four members are copied out, and the short
          // conversion has to write the same text.
          const Json whole = outbox_row_to_json(raw);
          Json want = Json::object();
          for (const char* key : {"kind", "payload", "display", "clientTime"})
            want[key] = whole[key];
          EXPECT_EQ(json::write_canonical(outbox_row_replay_fields(raw)),
                    json::write_canonical(want))
              << json::write_canonical(raw);
        }
}

}  // namespace
}  // namespace till::store
