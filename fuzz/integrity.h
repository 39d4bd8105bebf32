// PRAGMA integrity_check of a till.sqlite, for targets that write to one, and the statements such
// targets run for every input, compiled once.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <string_view>

#include "localdb/shared_db.h"

namespace till::fuzz {

// A statement on the raw connection, compiled once and run again for each input: on a file this
// small, compiling a statement costs more than running it. The connection must outlive it (the
// targets keep theirs open for the whole run).
class Prepared {
 public:
  Prepared(sqlite3* conn, const char* sql) {
    if (sqlite3_prepare_v3(conn, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      std::abort();
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() { sqlite3_finalize(stmt_); }

  sqlite3_stmt* get() const { return stmt_; }

  // Steps through every row; false when the statement failed.
  bool run() {
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    sqlite3_reset(stmt_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// PRAGMA integrity_check on the raw connection (the statement runner refuses pragmas). A run
// checks one database.
inline bool integrity_ok(localdb::SharedDb& db) {
  auto lock = db.lock();
  if (!lock) return false;
  static sqlite3* const checked = lock->conn().raw();
  if (lock->conn().raw() != checked) std::abort();
  static Prepared check(checked, "PRAGMA integrity_check");
  sqlite3_stmt* stmt = check.get();
  bool ok = sqlite3_step(stmt) == SQLITE_ROW &&
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok" &&
            sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_reset(stmt);
  return ok;
}

}  // namespace till::fuzz
