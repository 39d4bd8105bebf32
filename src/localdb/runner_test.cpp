/*
 * Exercises the runner at two levels: the text check and the authorizer decision as plain
 * functions over tables of cases, then whole calls against a real database file opened afresh for
 * each test. The fixture reaches the same connection both through the runner and directly through
 * the lock, which lets tests set up what the runner would refuse, such as views over the print
 * queue. Several tests depend on that difference, since statements prepared directly are compiled
 * without the guard. The last test covers the row accessors and needs no database.
 */
#include "localdb/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localdb/testing/temp_dir.h"

namespace till::localdb {
namespace {

using json::Json;

// Spelled out instead of using the runner's own constants, so that a change to either text makes
// these tests fail.
constexpr const char* kNotAllowed = "Такая команда местной базе не разрешена";
constexpr const char* kProtected = "Эти данные местной базы недоступны напрямую";

TEST(CheckSqlAllowed, Table) {
  struct Case {
    std::string sql;
    const char* want;  // nullptr: allowed
  };
  // The refusals arise in different ways. An unclosed comment, a lone comment, blanks, "(" and a
  // leading digit all leave an empty first word; EXPLAIN, BEGIN and CREATE are words not on the
  // list; the last cases start well and are caught by the scan of the whole text.
  const std::vector<Case> cases = {
      {"SELECT 1", nullptr},
      {"  -- note\n select 1", nullptr},
      {"/* a */ /* b */\t\nINSERT INTO meta VALUES (1, 2)", nullptr},
      {"\u00a0\u2003SELECT 1", nullptr},  // Unicode white space before the word
      {"with x as (select 1) select * from x", nullptr},
      {"VALUES (1)", nullptr},
      {"replace into meta values ('a', 'b')", nullptr},
      {"Update meta set value = 1", nullptr},
      {"delete from meta", nullptr},
      {"/* never closed SELECT 1", kNotAllowed},
      {"-- only a comment", kNotAllowed},
      {"", kNotAllowed},
      {"   ", kNotAllowed},
      {"(SELECT 1)", kNotAllowed},
      {"1 SELECT", kNotAllowed},
      {"EXPLAIN SELECT 1", kNotAllowed},
      {"BEGIN", kNotAllowed},
      {"CREATE TABLE t (x)", kNotAllowed},
      {"PRAGMA user_version", kNotAllowed},
      {"SELECTED", kNotAllowed},
      {"SELECT * FROM Print_Queue", kProtected},
      {"SELECT * FROM STAFF_OFFLINE", kProtected},
      {"DELETE FROM device_login_failures", kProtected},
      {"SELECT 'print_queue attach'", kProtected},  // protected names are tested first
      {"SELECT 'it was attached'", kNotAllowed},
      {"SELECT 1 AS pragmatic", kNotAllowed},
      {"WITH a AS (SELECT 1) SELECT * FROM a; ATTACH 'x' AS y", kNotAllowed},
  };
  for (const auto& c : cases) {
    auto got = check_sql_allowed(c.sql);
    if (c.want == nullptr) {
      // The streamed part is evaluated only when the expectation fails, that is when got holds a
      // text, so reading *got here is sound.
      EXPECT_FALSE(got.has_value()) << c.sql << " -> " << *got;
    } else {
      // ASSERT leaves the test at once, so the next line does not read an empty optional.
      ASSERT_TRUE(got.has_value()) << c.sql;
      EXPECT_EQ(*got, c.want) << c.sql;
    }
  }
}

TEST(AuthorizeDbAction, Table) {
  struct Case {
    int action;
    const char* a1;
    const char* a2;
    bool allow;
  };
  // Null names stand where SQLite passes none. The mixed-case table names show that letter case
  // does not matter, and 9999 stands for a code the switch does not know, which has to be denied.
  const std::vector<Case> cases = {
      {SQLITE_READ, "outbox", "seq", true},
      {SQLITE_READ, "PRINT_QUEUE", "id", false},
      {SQLITE_INSERT, "staff_offline", nullptr, false},
      {SQLITE_UPDATE, "Device_Login_Failures", "at", false},
      {SQLITE_DELETE, "meta", nullptr, true},
      {SQLITE_SELECT, nullptr, nullptr, true},
      {SQLITE_RECURSIVE, nullptr, nullptr, true},
      {SQLITE_FUNCTION, nullptr, "json_each", true},
      {SQLITE_FUNCTION, nullptr, "LOAD_EXTENSION", false},
      {SQLITE_CREATE_TABLE, "t", nullptr, false},
      {SQLITE_DROP_TABLE, "meta", nullptr, false},
      {SQLITE_PRAGMA, "user_version", nullptr, false},
      {SQLITE_TRANSACTION, "BEGIN", nullptr, false},
      {SQLITE_SAVEPOINT, "BEGIN", "s", false},
      {SQLITE_ATTACH, "x", nullptr, false},
      {SQLITE_ALTER_TABLE, "main", "meta", false},
      {SQLITE_ANALYZE, "meta", nullptr, false},
      {SQLITE_CREATE_VTABLE, "t", "fts5", false},
      {9999, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authorize_db_action(c.action, c.a1, c.a2), c.allow) << c.action;
  }
}

// googletest builds a new fixture object per test, so each one starts with its own directory and
// database, and rows written by one are not seen by another. The tables the tests use are those
// present once open_local_db has returned.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_local_db(dir_ / "till.sqlite");
    // A fatal failure in SetUp keeps the test body from running, so db_ is not used while null.
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
  }
  // Uses EXPECT because the ASSERT macros need a function returning void. After a failure it
  // answers an empty vector, so the test goes on with no rows.
  std::vector<SqlRow> rows(const std::string& sql, const std::vector<Json>& params = {}) {
    auto r = query_rows(*db_, sql, params);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : std::vector<SqlRow>{};
  }
  // Runs SQL directly on the connection, with no text check and no guard. The lock is held for
  // this call only. A failed ASSERT leaves just this helper, not the test that called it.
  void raw_exec(const char* sql) {
    auto lock = db_->lock();
    ASSERT_TRUE(lock->conn().exec(sql).ok()) << sql;
  }
  // Declared before db_ so that it is destroyed after it: the fixture lets go of the database
  // before the directory object ends.
  testing::TempDir dir_;
  std::shared_ptr<SharedDb> db_;
};

// One row covers the conversions of column_value: blobs to hex, infinity to null, malformed text
// repaired, and a repeated column name.
TEST_F(RunnerTest, ColumnsConvertToJson) {
  auto r = rows(
      "SELECT x'00ab' AS b, x'' AS e, 1e999 AS inf, 2.5 AS f, 7 AS i, NULL AS n, "
      "CAST(x'ff41' AS TEXT) AS bad, 'a' AS dup, 'b' AS dup");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["b"], "00ab");
  EXPECT_EQ(r[0]["e"], "");
  EXPECT_TRUE(r[0]["inf"].is_null());
  EXPECT_EQ(r[0]["f"].get<double>(), 2.5);
  EXPECT_TRUE(r[0]["i"].is_number_integer());
  EXPECT_TRUE(r[0]["n"].is_null());
  // The byte FF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD; 41 is the letter A. The
  // literal is split because \xBD followed directly by A would be read as one longer hex escape.
  EXPECT_EQ(r[0]["bad"],
            "\xEF\xBF\xBD"
            "A");
  // Both columns write to the key "dup", and the later one overwrites the first.
  EXPECT_EQ(r[0]["dup"], "b");
}

// typeof shows the storage class SQLite received, which the value alone would not: true arrives as
// an integer, and the largest unsigned 64-bit number as a real.
TEST_F(RunnerTest, ParametersBindByTheirJsonType) {
  auto r = rows(
      "SELECT typeof(?) AS a, typeof(?) AS b, typeof(?) AS c, typeof(?) AS d, ? AS e, "
      "? AS f, ? AS g, ? AS h",
      {Json(nullptr), Json(true), Json(std::uint64_t{18446744073709551615ull}), Json(1.5),
       Json(false), Json::array({1, "x"}), Json{{"b", 1}, {"a", 2}}, Json("текст")});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["a"], "null");
  EXPECT_EQ(r[0]["b"], "integer");
  EXPECT_EQ(r[0]["c"], "real");
  EXPECT_EQ(r[0]["d"], "real");
  EXPECT_EQ(r[0]["e"], 0);
  EXPECT_EQ(r[0]["f"], "[1,\"x\"]");
  // The keys were given as b, a and come back sorted, because the object is bound as its canonical
  // text.
  EXPECT_EQ(r[0]["g"], "{\"a\":2,\"b\":1}");
  EXPECT_EQ(r[0]["h"], "текст");
}

TEST_F(RunnerTest, FailuresCarryThePrefix) {
  // Two parameters are expected and one is given, so this fails in bind_params before any step.
  auto wrong_count = query_rows(*db_, "SELECT ?, ?", {Json(1)});
  ASSERT_FALSE(wrong_count.ok());
  // rfind with position 0 looks only at the start, which makes it a test for a prefix.
  EXPECT_EQ(wrong_count.error().rfind("Ошибка местной базы: ", 0), 0u);
  auto bad_sql = query_rows(*db_, "SELECT * FROM nowhere");
  ASSERT_FALSE(bad_sql.ok());
  // SQLite's own message follows the prefix. The refusal below comes from the text check instead
  // and carries no prefix.
  EXPECT_EQ(bad_sql.error(), "Ошибка местной базы: no such table: nowhere");
  auto refused = query_rows(*db_, "PRAGMA user_version");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kNotAllowed);
}

TEST_F(RunnerTest, AuthorizerStopsWhatTheGuardCannotSee) {
  // A view written by other means reaches the print queue under a name the guard does not know.
  raw_exec("CREATE VIEW jobs AS SELECT id FROM print_queue");
  raw_exec(
      "INSERT INTO print_queue (id, source, ticket_key, kind, order_id, ticket, state, "
      "created_at, claimed_at, updated_at) VALUES ('j', 'local', 'k', 'order', 'o', '{}', "
      "'queued', 1, 1, 1)");
  // The text names only the view and passes check_sql_allowed. SQLite expands the view while
  // compiling and asks about reading print_queue.id, and that is what gets denied.
  auto via_view = query_rows(*db_, "SELECT * FROM jobs");
  ASSERT_FALSE(via_view.ok());
  EXPECT_EQ(via_view.error().rfind("Ошибка местной базы: ", 0), 0u);
  EXPECT_EQ(via_view.error(), "Ошибка местной базы: access to print_queue.id is prohibited");

  // Starts with SELECT and holds no forbidden word, so only the authorizer's function rule can
  // stop it.
  auto ext = query_rows(*db_, "SELECT load_extension('x')");
  ASSERT_FALSE(ext.ok());
  EXPECT_NE(ext.error().find("not authorized"), std::string::npos) << ext.error();

  auto create = run_statements(*db_, {{"WITH a AS (SELECT 1) INSERT INTO meta SELECT 'k', "
                                       "(SELECT group_concat(name) FROM sqlite_master) FROM a",
                                       {}}});
  // Shows the other side of the rule: reading sqlite_master and calling group_concat are allowed,
  // since reads are denied by protected table name only.
  EXPECT_TRUE(create.ok()) << create.error();

  // The print queue's own statements, outside the runner, never meet the authorizer.
  auto lock = db_->lock();
  // The same view works here because no GuardScope is active, and the count of 1 is the row
  // inserted above.
  auto st = lock->conn().prepare_cached("SELECT count(*) FROM jobs");
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_EQ(sqlite3_step(st->get()), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st->get(), 0), 1);
}

// The text of the view query passes the text check, so the refusal can only come from compiling it
// again under the guard. If the runner reused the statement prepared here, the print queue would
// be readable through the cache.
TEST_F(RunnerTest, StatementPreparedOutsideTheGuardIsCheckedAgain) {
  raw_exec("CREATE VIEW jobs AS SELECT id FROM print_queue");
  {
    // The inner block gives the lock back before query_rows asks for it.
    auto lock = db_->lock();
    auto st = lock->conn().prepare_cached("SELECT * FROM jobs");
    ASSERT_TRUE(st.ok());
  }
  EXPECT_FALSE(query_rows(*db_, "SELECT * FROM jobs").ok());
}

// A text held prepared skips the text check only when the runner itself prepared it; a refused
// text stays refused however often allowed texts ran before it, and a batch with one refused
// text runs none.
TEST_F(RunnerTest, HeldStatementsKeepTheTextCheck) {
  {
    // Puts both texts into the statement cache without the guard, so that holds_guarded has to
    // tell them apart from statements the runner prepared.
    auto lock = db_->lock();
    ASSERT_TRUE(lock->conn().prepare_cached("SELECT COUNT(*) FROM print_queue").ok());
    ASSERT_TRUE(lock->conn().prepare_cached("PRAGMA user_version").ok());
  }
  const std::string allowed = "INSERT INTO meta (key, value) VALUES (?, ?)";
  // Repeating the same two texts brings in the path where the runner finds them already held. The
  // keys differ per round, k0 to k2, since key is unique in meta.
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(run_statements(*db_, {{allowed, {Json("k" + std::to_string(k)), Json("v")}}}).ok());
    ASSERT_EQ(rows("SELECT value FROM meta WHERE key = ?", {Json("k0")}).size(), 1u);
  }
  struct Case {
    const char* sql;
    const char* want;
  };
  const Case cases[] = {{"SELECT COUNT(*) FROM print_queue", kProtected},
                        {"PRAGMA user_version", kNotAllowed},
                        {"SELECT value FROM meta WHERE key = ? -- pragma", kNotAllowed},
                        // Every batch holds these prepared for its own transaction.
                        {"BEGIN", kNotAllowed},
                        {"COMMIT", kNotAllowed}};
  for (const auto& c : cases) {
    // Some of these texts take no parameter, yet one is passed: the refusal comes before binding,
    // so the count is not looked at.
    auto q = query_rows(*db_, c.sql, {Json("k0")});
    ASSERT_FALSE(q.ok()) << c.sql;
    EXPECT_EQ(q.error(), c.want) << c.sql;
    // The allowed insert stands first on purpose. If texts were checked one at a time while
    // running, the key "late" would get as far as the engine before the refusal.
    auto w = run_statements(*db_, {{allowed, {Json("late"), Json("v")}}, {c.sql, {Json("k0")}}});
    ASSERT_FALSE(w.ok()) << c.sql;
    EXPECT_EQ(w.error(), c.want) << c.sql;
  }
  // No "late" row from any of the batches above, so nothing of a refused batch was kept.
  EXPECT_TRUE(rows("SELECT value FROM meta WHERE key = 'late'").empty());
}

// Walks through the ways a batch can end: refused by text, failed in the engine, failed by
// yielding rows, committed, and empty. After the failures it looks at meta to see that nothing
// stayed behind.
TEST_F(RunnerTest, BatchIsAllOrNothing) {
  // A refused second statement: nothing runs at all.
  auto refused = run_statements(
      *db_, {{"INSERT INTO meta VALUES ('a', '1')", {}}, {"DELETE FROM print_queue", {}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kProtected);
  // The second statement fails in the engine: the first is undone.
  auto failed = run_statements(*db_, {{"INSERT INTO meta VALUES ('a', '1')", {}},
                                      {"INSERT INTO ref_cache VALUES ('menu', NULL, '{}')", {}}});
  ASSERT_FALSE(failed.ok());
  // The exact message shows that the engine's error is kept and not replaced by one from the
  // ROLLBACK that follows it.
  EXPECT_EQ(failed.error(),
            "Ошибка местной базы: NOT NULL constraint failed: ref_cache.fetched_at");
  // The first insert had succeeded inside the transaction, so an empty table proves the rollback.
  EXPECT_TRUE(rows("SELECT * FROM meta").empty());
  // A write that yields rows fails the batch.
  auto returning = run_statements(*db_, {{"INSERT INTO meta VALUES ('b', '1') RETURNING key", {}}});
  // RETURNING makes the step answer a row, which counts as failure even though the insert itself
  // worked; the check of meta below shows it was undone.
  EXPECT_FALSE(returning.ok());
  // SELECT is an allowed first word, so this passes the text check and fails only because it
  // yields a row.
  auto select = run_statements(*db_, {{"SELECT 1", {}}});
  EXPECT_FALSE(select.ok());
  EXPECT_TRUE(rows("SELECT * FROM meta").empty());
  // The connection is usable again afterwards: no transaction was left open.
  auto ok =
      run_statements(*db_, {{"INSERT INTO meta VALUES (?, ?)", {Json("c"), Json("3")}},
                            {"UPDATE meta SET value = ? WHERE key = ?", {Json("4"), Json("c")}}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  // Outcomes stand in the order of the statements, one for each.
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].changes, 1);
  EXPECT_EQ((*ok)[1].changes, 1);
  EXPECT_EQ(rows("SELECT value FROM meta")[0]["value"], "4");
  // With no statements the call still runs BEGIN and COMMIT and answers an empty list, not an
  // error.
  auto empty = run_statements(*db_, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Guards against the authorizer being too strict: these statements must compile although they use
// table-valued functions, conflict clauses and subqueries, each of which asks for actions of its
// own.
TEST_F(RunnerTest, NativeStatementShapesAreAllowed) {
  // json_each, upserts, INSERT OR IGNORE, AUTOINCREMENT and aggregates, as the procedures use them.
  auto r = run_statements(
      *db_,
      {{"INSERT INTO outbox (op_id, idempotency_key, kind, v, entity_keys, payload, "
        "actor_membership_id, actor_proof, client_time, server_time_estimate, created_at, state) "
        "VALUES (?, ?, 'k', 1, '[\"order:A\"]', 'null', 'm', 'p', 0, 0, 0, 'pending')",
        {Json("o1"), Json("i1")}},
       {"UPDATE outbox SET state = 'sending' WHERE seq IN (SELECT value FROM json_each(?))",
        {Json("[1]")}},
       {"INSERT OR IGNORE INTO number_blocks (business_day, number, block_id, created_at) VALUES "
        "('d', 1, 'b', 0)",
        {}},
       {"INSERT INTO meta (key, value) VALUES ('k', 'v') ON CONFLICT (key) DO UPDATE SET value = "
        "excluded.value",
        {}}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The database is new, so the first outbox row gets number 1.
  EXPECT_EQ((*r)[0].last_insert_rowid, 1);
  // json_each unpacks two arrays here, the stored entity_keys of the row and the bound parameter,
  // and the row matches when they share an element, here "order:A".
  auto blocked = rows(
      "SELECT seq FROM outbox WHERE EXISTS (SELECT 1 FROM json_each(outbox.entity_keys) k WHERE "
      "k.value IN (SELECT value FROM json_each(?)))",
      {Json("[\"order:A\"]")});
  EXPECT_EQ(blocked.size(), 1u);
  // Produces 1, 2 and 3 and counts them. It needs the SQLITE_RECURSIVE action, which the
  // authorizer allows by name.
  EXPECT_EQ(rows("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) "
                 "SELECT count(*) AS n FROM c")[0]["n"],
            3);
}

TEST_F(RunnerTest, PoisonedLock) {
  try {
    // The exception destroys the lock while the stack unwinds, and that marks the database as
    // poisoned for later callers. Leaving the block normally, as the other tests do, does not.
    auto lock = db_->lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  auto q = query_rows(*db_, "SELECT 1");
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error(), "poisoned lock: another task failed inside");
  // An empty list has no text to refuse, so the lock's error is what comes back.
  auto w = run_statements(*db_, {});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "poisoned lock: another task failed inside");
  // A refusal by the guard never touches the lock.
  auto g = query_rows(*db_, "PRAGMA x");
  // query_rows has found the lock poisoned by this point, but on that path it checks the text
  // before reporting the lock, so the refusal wins.
  EXPECT_EQ(g.error(), kNotAllowed);
}

// Pins down how the accessors read loosely typed columns. Wrong kinds, missing keys and malformed
// text give no value rather than an error or a zero.
TEST(RowAccessors, Table) {
  SqlRow row = {{"plus", "+12"},
                {"minus0", "-0"},
                {"blank", " 1"},
                {"point", "1.0"},
                {"big", "9223372036854775808"},
                {"min", "-9223372036854775808"},
                {"r1", 2.9},
                {"r2", -2.9},
                {"huge", 1e300},
                {"n", nullptr},
                {"i", 42},
                {"u", std::uint64_t{18446744073709551615ull}},
                {"t", true},
                {"s", "abc"},
                {"arr", " [1, 2] "},
                {"sign", "-"}};
  EXPECT_EQ(row_i64(row, "plus"), 12);
  EXPECT_EQ(row_i64(row, "minus0"), 0);
  // Text counts as a number only when it is an optional sign and digits throughout: a leading
  // blank or a decimal point gives no value.
  EXPECT_EQ(row_i64(row, "blank"), std::nullopt);
  EXPECT_EQ(row_i64(row, "point"), std::nullopt);
  // One above INT64_MAX. As text it gives nothing, whereas the too large numbers "huge" and "u"
  // below are held at INT64_MAX.
  EXPECT_EQ(row_i64(row, "big"), std::nullopt);
  EXPECT_EQ(row_i64(row, "min"), INT64_MIN);
  // Fractions are cut towards zero, not rounded or floored: 2.9 gives 2 and -2.9 gives -2.
  EXPECT_EQ(row_i64(row, "r1"), 2);
  EXPECT_EQ(row_i64(row, "r2"), -2);
  EXPECT_EQ(row_i64(row, "huge"), INT64_MAX);
  EXPECT_EQ(row_i64(row, "u"), INT64_MAX);
  EXPECT_EQ(row_i64(row, "n"), std::nullopt);
  EXPECT_EQ(row_i64(row, "t"), std::nullopt);
  EXPECT_EQ(row_i64(row, "sign"), std::nullopt);
  EXPECT_EQ(row_i64(row, "missing"), std::nullopt);
  // A number is readable as text, but null and true are not.
  EXPECT_EQ(row_text(row, "i"), "42");
  EXPECT_EQ(row_text(row, "n"), std::nullopt);
  EXPECT_EQ(row_text(row, "t"), std::nullopt);
  EXPECT_EQ(row_json(row, "s"), std::nullopt);
  // The stored string is parsed as JSON, and white space around it is accepted; "abc" above is not
  // JSON and gives nothing.
  EXPECT_EQ(row_json(row, "arr"), Json::array({1, 2}));
}

}  // namespace
}  // namespace till::localdb
