// PRAGMA integrity_check of a till.sqlite, for targets that write to one.
#pragma once

#include <sqlite3.h>

#include <string_view>

#include "localdb/shared_db.h"

namespace till::fuzz {

// PRAGMA integrity_check on the raw connection (the statement runner refuses pragmas).
inline bool integrity_ok(localdb::SharedDb& db) {
  auto lock = db.lock();
  if (!lock) return false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(lock->conn().raw(), "PRAGMA integrity_check", -1, &stmt, nullptr) !=
      SQLITE_OK)
    return false;
  bool ok = sqlite3_step(stmt) == SQLITE_ROW &&
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok" &&
            sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return ok;
}

}  // namespace till::fuzz
