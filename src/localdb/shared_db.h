// SharedDb: the one connection to till.sqlite, opened and migrated once at start-up and shared by
// the local store, the print queue and the offline pass store. The connection is opened without
// the engine's own mutex; SharedDb's poisonable lock serialises every use. A holder keeps the lock
// around one read or one transaction and keeps no statement after releasing it. Any thread may
// take the lock; blocking-pool threads are the intended users.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "core/poisonable_mutex.h"
#include "core/result.h"

namespace till::localdb {

inline constexpr int kSchemaVersion = 5;
inline constexpr std::size_t kStatementCacheSize = 16;
inline constexpr int kBusyTimeoutMs = 5000;

// "Ошибка местной базы: " followed by the engine's text.
std::string format_db_error(std::string_view engine_text);
std::string format_db_error(sqlite3* db);

// "Invalid column type Text at index: 2, name: seq": the reader's words for a column whose stored
// type is not the one the caller reads.
std::string column_type_error(sqlite3_stmt* stmt, int col);

class Connection;

// A prepared statement borrowed from the connection's cache. Its destructor resets it, clears its
// bindings and hands it back to the cache (least recently used entries beyond 16 are finalised).
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& o) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();
  sqlite3_stmt* get() const { return stmt_; }

 private:
  friend class Connection;
  CachedStatement(Connection* conn, std::string sql, sqlite3_stmt* stmt, bool guarded)
      : conn_(conn), sql_(std::move(sql)), stmt_(stmt), guarded_(guarded) {}
  Connection* conn_;
  std::string sql_;
  sqlite3_stmt* stmt_;
  bool guarded_;
};

// A mark of the database's content: equal marks read at two moments mean that no row changed in
// between, through this connection (its total of changed rows) or another (the data version).
struct ChangeMark {
  std::int64_t own = 0;
  std::int64_t others = 0;
  bool operator==(const ChangeMark&) const = default;
};

// The connection as seen by the holder of the SharedDb lock. Use it only while the lock is held.
class Connection {
 public:
  explicit Connection(sqlite3* db);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* raw() const { return db_; }

  // Prepares sql through the statement cache (keyed by the text). The failure is formatted with
  // format_db_error. While the guard is active, only statements prepared under it are reused.
  Result<CachedStatement> prepare_cached(std::string_view sql);

  // Runs one or more statements without parameters (BEGIN, COMMIT, scripts).
  Status exec(const char* sql);

  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  std::string error_text() const { return sqlite3_errmsg(db_); }
  Result<ChangeMark> change_mark();

  // The authorizer of the guarded statement runner is installed for the whole life of the
  // connection and checks actions only while the guard is active; the runner switches it on
  // after BEGIN and off before COMMIT, so statements of the print queue and of the offline pass
  // store never meet it.
  void set_guard_active(bool on) { guard_active_ = on; }
  bool guard_active() const { return guard_active_; }

  // True when the cache holds this text prepared under the guard. Only the guarded statement
  // runner activates the guard, and only for texts that passed check_sql_allowed, so such a text
  // needs no second check.
  bool holds_guarded(std::string_view sql) const;

 private:
  friend class CachedStatement;
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
    bool guarded;
  };
  void give_back(std::string sql, sqlite3_stmt* stmt, bool guarded);

  sqlite3* db_;
  bool guard_active_ = false;
  std::list<Entry> cache_;  // front: most recently used
};

class SharedDb {
 public:
  // Takes ownership of an open connection.
  explicit SharedDb(sqlite3* db);
  SharedDb(const SharedDb&) = delete;
  SharedDb& operator=(const SharedDb&) = delete;

  // The connection under the lock. Destroying the Lock releases it; a Lock destroyed while an
  // exception unwinds poisons the SharedDb for good.
  class Lock {
   public:
    Connection& conn() const { return *conn_; }
    Connection* operator->() const { return conn_; }

   private:
    friend class SharedDb;
    Lock(PoisonableMutex::Guard g, Connection* c) : guard_(std::move(g)), conn_(c) {}
    PoisonableMutex::Guard guard_;
    Connection* conn_;
  };

  // The lock, or "poisoned lock: another task failed inside".
  Result<Lock> lock();

  // Marks the lock broken (for a holder that failed without an exception).
  void poison() { mu_.poison(); }

 private:
  PoisonableMutex mu_;
  Connection conn_;
};

// Opens (creating when missing) the database file, creating its folder first, and migrates it.
// Failures: "Папка местной базы недоступна: ...", "Ошибка местной базы: ...", the newer-version
// text, or the poisoned-lock text.
Result<std::shared_ptr<SharedDb>> open_local_db(const std::filesystem::path& path);

// The pragma and migration step on a freshly opened connection, which it takes over (and closes
// on failure). A file whose user_version is above the schema version is refused before anything
// is written to it.
Result<std::shared_ptr<SharedDb>> migrate_local_db(sqlite3* db);

}  // namespace till::localdb
