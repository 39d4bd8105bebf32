// The SQLite connection the print queue works on: one connection under one poisonable lock,
// with a cache of prepared statements. Stand-in for the local store's shared connection until it
// lands; the queue only uses what that connection offers (cached statements, positional
// parameters, one row or many, BEGIN/COMMIT/ROLLBACK and the in-transaction test), so switching
// is a change of this header. Any thread may take the lock; the statements run under it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/poisonable_mutex.h"
#include "core/result.h"

namespace till {

class PrintConn {
 public:
  explicit PrintConn(sqlite3* db) : db_(db) {}
  ~PrintConn();
  PrintConn(const PrintConn&) = delete;
  PrintConn& operator=(const PrintConn&) = delete;

  static Result<std::unique_ptr<PrintConn>> open(const std::filesystem::path& file);

  sqlite3* raw() const { return db_; }
  // A prepared statement from the cache, reset and with its parameters cleared.
  Result<sqlite3_stmt*> prepare_cached(const std::string& sql);
  Status execute_batch(const char* sql);
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  std::string last_error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  bool owned_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// The shared handle: the connection and the lock every user holds for a whole operation.
struct PrintDb {
  PoisonableMutex mu;
  std::unique_ptr<PrintConn> conn;  // guarded by mu
};

// Creates print_queue and print_journal with their indexes when they do not exist (the local
// store's migrations create the same tables).
Status ensure_print_tables(PrintConn& c);

}  // namespace till
