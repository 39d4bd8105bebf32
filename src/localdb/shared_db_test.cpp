/*
 * Runs the opening, migration, statement cache and lock of the local database against real files
 * in temporary folders. Plain SQLite connections prepare files at chosen versions or inspect them
 * afterwards, while open_local_db does the work under test. The expected tables and indexes are
 * written out by hand and compared with what SQLite reports, so a change to the scripts must be
 * repeated here. Raw connections are closed before the file is opened through open_local_db, so
 * the two do not compete for it.
 */
#include "localdb/shared_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "localdb/schema.h"
#include "localdb/testing/temp_dir.h"

namespace till::localdb {
namespace {

using Lines = std::vector<std::string>;

// Rows of a query on a raw connection, each row's columns joined with "|".
Lines raw_rows(sqlite3* db, const std::string& sql) {
  Lines out;
  sqlite3_stmt* s = nullptr;
  // After a failed preparation the statement stays null, stepping it does not return a row, and
  // the helper gives back an empty list.
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string line;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      if (c) line += "|";
      const auto* t = sqlite3_column_text(s, c);
      // SQL NULL is spelled out as NULL, so expected rows can tell it from an empty string.
      line += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    out.push_back(line);
  }
  sqlite3_finalize(s);
  return out;
}

// Takes the lock for one query and releases it on return, so a test calls this before it holds a
// Lock of its own.
Lines db_rows(SharedDb& db, const std::string& sql) {
  auto lock = db.lock();
  EXPECT_TRUE(lock.ok());
  return raw_rows(lock->conn().raw(), sql);
}

sqlite3* open_raw(const std::filesystem::path& p) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  return db;
}

void exec_raw(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  // ASSERT_EQ leaves this helper, not the test that called it, so the test goes on after a failed
  // statement.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

// A file brought to version k with the migration scripts alone, as an older program left it.
void make_file_at_version(const std::filesystem::path& p, int k) {
  sqlite3* db = open_raw(p);
  // For k = 3 this runs scripts[0] to scripts[2]. The version is stamped once at the end, and the
  // journal is not switched to WAL.
  for (int v = 1; v <= k; ++v) exec_raw(db, migration_scripts()[v - 1]);
  exec_raw(db, "PRAGMA user_version = " + std::to_string(k));
  sqlite3_close(db);
}

// Binary mode gives the exact bytes, which the refusal test compares before and after.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// name|type|notnull|default|pk for every column, in table order.
const std::map<std::string, Lines>& expected_tables() {
  // The last field is the column's place in the primary key, so number_blocks has 1 and 2. A TEXT
  // primary key shows notnull 0 because SQLite does not imply NOT NULL for it. Defaults appear as
  // SQL text, which is why 'pending' keeps its quotes. Columns added by later migrations stand at
  // the end of their table.
  static const std::map<std::string, Lines> tables = {
      {"meta", {"key|TEXT|0|NULL|1", "value|TEXT|0|NULL|0"}},
      {"ref_cache", {"kind|TEXT|0|NULL|1", "fetched_at|INTEGER|1|NULL|0", "payload|TEXT|1|NULL|0"}},
      {"orders_mirror",
       {"id|TEXT|0|NULL|1", "location_id|TEXT|1|NULL|0", "number|INTEGER|1|NULL|0",
        "kind|TEXT|1|NULL|0", "table_id|TEXT|0|NULL|0", "status|TEXT|1|NULL|0",
        "closed|INTEGER|1|0|0", "server_snapshot|TEXT|0|NULL|0", "server_revision|INTEGER|0|NULL|0",
        "view|TEXT|1|NULL|0", "pending_ops|INTEGER|1|0|0", "updated_at|INTEGER|1|NULL|0"}},
      {"outbox",
       {"seq|INTEGER|0|NULL|1",
        "op_id|TEXT|1|NULL|0",
        "idempotency_key|TEXT|1|NULL|0",
        "kind|TEXT|1|NULL|0",
        "v|INTEGER|1|NULL|0",
        "entity_keys|TEXT|1|NULL|0",
        "payload|TEXT|1|NULL|0",
        "actor_membership_id|TEXT|1|NULL|0",
        "actor_proof|TEXT|1|NULL|0",
        "approver_membership_id|TEXT|0|NULL|0",
        "approver_proof|TEXT|0|NULL|0",
        "client_time|INTEGER|1|NULL|0",
        "server_time_estimate|INTEGER|1|NULL|0",
        "state|TEXT|1|'pending'|0",
        "attempts|INTEGER|1|0|0",
        "last_error|TEXT|0|NULL|0",
        "result|TEXT|0|NULL|0",
        "created_at|INTEGER|1|NULL|0",
        "done_at|INTEGER|0|NULL|0",
        "actor_pass_id|TEXT|0|NULL|0",
        "approver_pass_id|TEXT|0|NULL|0",
        "order_id|TEXT|0|NULL|0",
        "shift_id|TEXT|0|NULL|0",
        "display|TEXT|0|NULL|0",
        "check_mode|INTEGER|0|NULL|0"}},
      {"print_journal",
       {"key|TEXT|0|NULL|1", "order_id|TEXT|0|NULL|0", "printed_at|INTEGER|1|NULL|0",
        "printers|TEXT|1|NULL|0", "ok|INTEGER|1|NULL|0"}},
      {"staff_offline",
       {"membership_id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "grants|TEXT|1|NULL|0",
        "pass_id|TEXT|1|NULL|0", "sealed_secret|BLOB|1|NULL|0", "salt|BLOB|1|NULL|0",
        "kdf_params|TEXT|1|NULL|0", "pin_version|INTEGER|0|NULL|0", "issued_at|INTEGER|1|NULL|0",
        "expires_at|INTEGER|1|NULL|0", "failed_attempts|INTEGER|1|0|0",
        "locked_until|INTEGER|0|NULL|0", "last_online_login_at|INTEGER|0|NULL|0",
        "device_id|TEXT|0|NULL|0", "key_check|BLOB|0|NULL|0"}},
      {"device_login_failures", {"at|INTEGER|1|NULL|0"}},
      {"local_counters", {"business_day|TEXT|0|NULL|1", "last_n|INTEGER|1|NULL|0"}},
      {"table_drafts",
       {"table_id|TEXT|0|NULL|1", "lines|TEXT|1|NULL|0", "updated_at|INTEGER|1|NULL|0"}},
      {"sync_issues",
       {"op_id|TEXT|1|NULL|0", "code|TEXT|1|NULL|0", "message|TEXT|1|NULL|0",
        "details|TEXT|0|NULL|0", "seen_at|INTEGER|0|NULL|0", "created_at|INTEGER|0|NULL|0"}},
      {"print_queue",
       {"id|TEXT|0|NULL|1", "source|TEXT|1|NULL|0", "claim_id|TEXT|0|NULL|0",
        "lease_until|INTEGER|0|NULL|0", "ticket_key|TEXT|1|NULL|0", "kind|TEXT|1|NULL|0",
        "order_id|TEXT|1|NULL|0", "number|INTEGER|0|NULL|0", "station_name|TEXT|0|NULL|0",
        "ticket|TEXT|1|NULL|0", "state|TEXT|1|NULL|0", "reprint|INTEGER|1|0|0",
        "results|TEXT|0|NULL|0", "error|TEXT|0|NULL|0", "created_at|INTEGER|1|NULL|0",
        "claimed_at|INTEGER|1|NULL|0", "updated_at|INTEGER|1|NULL|0"}},
      {"number_blocks",
       {"business_day|TEXT|1|NULL|1", "number|INTEGER|1|NULL|2", "block_id|TEXT|1|NULL|0",
        "created_at|INTEGER|1|NULL|0"}},
  };
  return tables;
}

// index name -> table|columns
const std::map<std::string, std::string>& expected_indexes() {
  // Indexed columns are listed in key order, because (state, seq) and (seq, state) would serve
  // different queries.
  static const std::map<std::string, std::string> idx = {
      {"orders_mirror_location", "orders_mirror|location_id,closed"},
      {"outbox_state", "outbox|state,seq"},
      {"outbox_order", "outbox|order_id,seq"},
      {"outbox_shift", "outbox|shift_id,seq"},
      {"device_login_failures_at", "device_login_failures|at"},
      {"sync_issues_op", "sync_issues|op_id"},
      {"print_queue_state", "print_queue|state,updated_at"},
      {"print_queue_key", "print_queue|ticket_key"},
  };
  return idx;
}

// Checks a database against both expected maps, so a new file and a migrated one are held to the
// same shape. Names are compared as full lists, which catches an extra table as well as an absent
// one.
void expect_current_schema(SharedDb& db) {
  EXPECT_EQ(db_rows(db, "PRAGMA user_version"), Lines{"5"});
  // The filter leaves out SQLite's own tables, such as sqlite_sequence, which AUTOINCREMENT on
  // outbox brings with it.
  Lines tables = db_rows(db,
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name");
  Lines want_tables;
  // std::map iterates in byte order, the same order that ORDER BY name gives here.
  for (const auto& [name, cols] : expected_tables()) want_tables.push_back(name);
  EXPECT_EQ(tables, want_tables);
  for (const auto& [name, cols] : expected_tables()) {
    EXPECT_EQ(
        db_rows(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                        name + "')"),
        cols)
        << name;
  }
  // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE have no SQL text, so this
  // condition keeps to those created by the scripts.
  Lines indexes = db_rows(db,
                          "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND "
                          "sql IS NOT NULL ORDER BY name");
  Lines want_indexes;
  for (const auto& [name, shape] : expected_indexes()) {
    // The shape "outbox|state,seq" is split at the bar: "outbox" is compared with the index's
    // table and "state,seq" with its columns.
    want_indexes.push_back(name + "|" + shape.substr(0, shape.find('|')));
    Lines cols = db_rows(db, "SELECT name FROM pragma_index_info('" + name + "') ORDER BY seqno");
    std::string joined;
    for (const auto& c : cols) joined += (joined.empty() ? "" : ",") + c;
    EXPECT_EQ(joined, shape.substr(shape.find('|') + 1)) << name;
  }
  EXPECT_EQ(indexes, want_indexes);
}

TEST(OpenLocalDb, NewFileReachesCurrentSchemaWithItsPragmas) {
  testing::TempDir dir;
  auto db = open_local_db(dir / "till.sqlite");
  ASSERT_TRUE(db.ok()) << db.error();
  expect_current_schema(**db);
  EXPECT_EQ(db_rows(**db, "PRAGMA journal_mode"), Lines{"wal"});
  // SQLite reports FULL as 2. This setting, foreign_keys and busy_timeout belong to the
  // connection, so they have to be read through the SharedDb and not through a second handle.
  EXPECT_EQ(db_rows(**db, "PRAGMA synchronous"), Lines{"2"});
  EXPECT_EQ(db_rows(**db, "PRAGMA foreign_keys"), Lines{"1"});
  EXPECT_EQ(db_rows(**db, "PRAGMA busy_timeout"), Lines{"5000"});
  // The state column keeps to its seven states.
  auto lock = (*db)->lock();
  ASSERT_TRUE(lock.ok());
  // The row fills the columns that are required and have no default, so the state 'lost' is what
  // makes the insert fail.
  EXPECT_FALSE(lock->conn()
                   .exec("INSERT INTO outbox (op_id, idempotency_key, kind, v, entity_keys, "
                         "payload, actor_membership_id, actor_proof, client_time, "
                         "server_time_estimate, created_at, state) VALUES ('a', 'a', 'k', 1, "
                         "'[]', 'null', 'm', 'p', 0, 0, 0, 'lost')")
                   .ok());
}

// The file holds the sealed offline passes: it and its -wal and -shm are readable by the till's
// user only, whatever the umask, and so is a folder made for it.
TEST(OpenLocalDb, NewFilesAreReadableByTheOwnerOnly) {
  // Under a umask of 022 a file made with SQLite's usual mode would come out as 0644, so the 0600
  // expected below shows that the mode was set on purpose. The old mask is restored before the
  // first assertion, so a failing test cannot pass it on to later ones.
  const mode_t old_mask = ::umask(022);
  testing::TempDir dir;
  auto db = open_local_db(dir / "data" / "till.sqlite");
  ::umask(old_mask);
  ASSERT_TRUE(db.ok()) << db.error();
  {
    auto lock = (*db)->lock();
    // A committed write puts data in the -wal file, and db stays open below because SQLite
    // normally removes -wal and -shm when the last connection closes.
    ASSERT_TRUE(lock->conn().exec("INSERT INTO meta VALUES ('device_id', 'd1')").ok());
  }
  for (const char* name : {"till.sqlite", "till.sqlite-wal", "till.sqlite-shm"}) {
    struct stat st;
    ASSERT_EQ(::stat((dir / "data" / name).c_str(), &st), 0) << name;
    // The mask strips the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  struct stat st;
  ASSERT_EQ(::stat((dir / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(OpenLocalDb, ReopeningKeepsRowsAndVersion) {
  testing::TempDir dir;
  {
    // The inner scope ends the first use: the lock goes first, then the last shared_ptr, which
    // closes the file before it is opened again.
    auto db = open_local_db(dir / "till.sqlite");
    ASSERT_TRUE(db.ok());
    auto lock = (*db)->lock();
    ASSERT_TRUE(lock->conn().exec("INSERT INTO meta VALUES ('device_id', 'd1')").ok());
  }
  auto db = open_local_db(dir / "till.sqlite");
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(db_rows(**db, "SELECT value FROM meta"), Lines{"d1"});
  expect_current_schema(**db);
}

// The parameter is the schema version the file starts from.
class OlderVersion : public ::testing::TestWithParam<int> {};

TEST_P(OlderVersion, MigratesForwardKeepingRows) {
  int k = GetParam();
  testing::TempDir dir;
  auto path = dir / "till.sqlite";
  make_file_at_version(path, k);
  sqlite3* raw = open_raw(path);
  exec_raw(raw, "INSERT INTO meta VALUES ('location_id', 'L1')");
  // The inserts name columns that exist since version 1, so the same statements work for each
  // starting version.
  exec_raw(raw,
           "INSERT INTO outbox (op_id, idempotency_key, kind, v, entity_keys, payload, "
           "actor_membership_id, actor_proof, client_time, server_time_estimate, created_at) "
           "VALUES ('op1', 'ik1', 'order.status', 1, '[]', '{}', 'm1', 'proof', 1, 2, 3)");
  exec_raw(raw,
           "INSERT INTO staff_offline (membership_id, name, grants, pass_id, sealed_secret, salt, "
           "kdf_params, issued_at, expires_at) VALUES ('m1', 'Aida', '[]', 'p1', x'00', x'01', "
           "'{}', 1, 2)");
  sqlite3_close(raw);

  auto db = open_local_db(path);
  ASSERT_TRUE(db.ok()) << db.error();
  expect_current_schema(**db);
  EXPECT_EQ(db_rows(**db, "SELECT value FROM meta WHERE key = 'location_id'"), Lines{"L1"});
  // The defaults come from the first script, while order_id and check_mode arrive with migrations
  // 3 and 5 and are NULL in a row stored before them.
  EXPECT_EQ(db_rows(**db, "SELECT op_id, state, attempts, order_id, check_mode FROM outbox"),
            Lines{"op1|pending|0|NULL|NULL"});
  EXPECT_EQ(db_rows(**db, "SELECT name, device_id FROM staff_offline"), Lines{"Aida|NULL"});
}

// Version 5 is absent because nothing would be migrated; reopening a current file has its own
// test.
INSTANTIATE_TEST_SUITE_P(Versions, OlderVersion, ::testing::Values(1, 2, 3, 4));

TEST(OpenLocalDb, NewerFileIsRefusedAndLeftUnchanged) {
  // 6 is the first version above kSchemaVersion and 42 lies far beyond it. Raising the schema
  // version means changing 6 here too.
  for (int version : {6, 42}) {
    testing::TempDir dir;
    auto path = dir / "till.sqlite";
    make_file_at_version(path, 5);
    sqlite3* raw = open_raw(path);
    exec_raw(raw, "PRAGMA user_version = " + std::to_string(version));
    sqlite3_close(raw);
    // Read after the raw connection is closed, so the snapshot holds the changed version number.
    std::string before = read_file(path);

    auto db = open_local_db(path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), "Местная база новее приложения (версия " + std::to_string(version) +
                              "): обновите кассу");
    EXPECT_EQ(read_file(path), before);
    // A -wal file here would mean that the journal mode was switched before the version was
    // checked.
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  }
}

TEST(OpenLocalDb, FailedMigrationKeepsEarlierVersionsCommitted) {
  testing::TempDir dir;
  auto path = dir / "till.sqlite";
  // Starting at 3 makes migration 4 the first to run, so its failure also shows that migration 5
  // is not attempted.
  make_file_at_version(path, 3);
  sqlite3* raw = open_raw(path);
  // A view of that name makes the table of migration 4 impossible to create.
  exec_raw(raw, "CREATE VIEW print_queue AS SELECT 1 AS x");
  sqlite3_close(raw);

  auto db = open_local_db(path);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().rfind("Ошибка местной базы: ", 0), 0u) << db.error();

  raw = open_raw(path);
  // The version is still 3, the view is untouched and number_blocks does not exist: the failed
  // step left no trace and the loop stopped there.
  EXPECT_EQ(raw_rows(raw, "PRAGMA user_version"), Lines{"3"});
  EXPECT_EQ(raw_rows(raw, "SELECT type FROM sqlite_master WHERE name = 'print_queue'"),
            Lines{"view"});
  EXPECT_EQ(raw_rows(raw, "SELECT count(*) FROM sqlite_master WHERE name = 'number_blocks'"),
            Lines{"0"});
  sqlite3_close(raw);
}

TEST(OpenLocalDb, FolderIsCreatedOrReported) {
  testing::TempDir dir;
  auto nested = dir / "a" / "b" / "till.sqlite";
  auto db = open_local_db(nested);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_TRUE(std::filesystem::exists(nested));

  // A regular file stands where a parent folder is needed, so creating the folder fails before
  // SQLite is involved.
  std::ofstream(dir / "plain") << "x";
  auto blocked = open_local_db(dir / "plain" / "sub" / "till.sqlite");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Папка местной базы недоступна: ", 0), 0u) << blocked.error();
}

TEST(OpenLocalDb, NotADatabaseIsAnEngineFailure) {
  testing::TempDir dir;
  // The file needs content, since SQLite takes an empty one for a new database. The temporary
  // stream is destroyed at the end of the statement, which writes the bytes out before the open.
  std::ofstream(dir / "till.sqlite") << std::string(4096, 'z');
  auto db = open_local_db(dir / "till.sqlite");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().rfind("Ошибка местной базы: ", 0), 0u) << db.error();
}

TEST(StatementCache, KeepsAtMostSixteenStatements) {
  testing::TempDir dir;
  auto db = open_local_db(dir / "till.sqlite");
  ASSERT_TRUE(db.ok());
  auto lock = (*db)->lock();
  Connection& conn = lock->conn();
  for (int i = 0; i < 40; ++i) {
    // Each statement returns to the cache at the end of its pass, so after 40 passes the texts for
    // 24 to 39 remain.
    auto st = conn.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(st.ok());
  }
  // Walks the statements SQLite itself still holds on the connection, so an evicted one that was
  // not finalised would be counted too.
  int live = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.raw(), nullptr); s;
       s = sqlite3_next_stmt(conn.raw(), s))
    ++live;
  EXPECT_EQ(live, 16);
  // The most recent text is served from the cache: the same statement object comes back.
  sqlite3_stmt* first = nullptr;
  {
    // The inner scope returns the statement to the cache; without it the next call would find the
    // entry borrowed and prepare another.
    auto st = conn.prepare_cached("SELECT 39");
    first = st->get();
  }
  auto again = conn.prepare_cached("SELECT 39");
  EXPECT_EQ(again->get(), first);
  // The refusal comes at preparation, so the DELETE is not run.
  EXPECT_FALSE(conn.prepare_cached("SELECT 1; DELETE FROM meta").ok());
}

TEST(SharedDbLock, PoisonedLockRefusesLaterUsers) {
  testing::TempDir dir;
  auto db = open_local_db(dir / "till.sqlite");
  ASSERT_TRUE(db.ok());
  try {
    auto lock = (*db)->lock();
    // The exception unwinds through the live Lock, which is what poisons it; an ordinary return
    // would just release it.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The SharedDb itself is still alive, yet the lock now answers with an error where it would
  // otherwise give access.
  auto again = (*db)->lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace till::localdb
