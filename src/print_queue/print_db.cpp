/*
 * Wraps one SQLite handle together with the statements prepared on it. The statements live as long
 * as the connection and are handed out again by SQL text. Nothing here takes a lock.
 */
#include "print_queue/print_db.h"

namespace till {

PrintConn::~PrintConn() {
  // Statements go first: sqlite3_close refuses a handle that still has unfinalized ones.
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  // A handle given to the constructor stays the caller's; open sets owned_.
  if (owned_) sqlite3_close(db_);
}

Result<std::unique_ptr<PrintConn>> PrintConn::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that carries the message, so copy the text, then
    // close. Closing null does nothing.
    std::string err = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(err);
  }
  sqlite3_busy_timeout(db, 5000);
  auto c = std::make_unique<PrintConn>(db);
  c->owned_ = true;
  return c;
}

Result<sqlite3_stmt*> PrintConn::prepare_cached(const std::string& sql) {
  // The exact SQL text is the key. Asking for the same text again resets the statement an earlier
  // caller may still be stepping through.
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) !=
      SQLITE_OK) {
    return fail(last_error());
  }
  cache_.emplace(sql, st);
  return st;
}

Status PrintConn::execute_batch(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // Copied before sqlite3_free releases the buffer.
    std::string e = err ? err : last_error();
    sqlite3_free(err);
    return fail(e);
  }
  return {};
}

Status ensure_print_tables(PrintConn& c) {
  return c.execute_batch(
      "CREATE TABLE IF NOT EXISTS print_journal (key TEXT PRIMARY KEY, order_id TEXT, "
      "printed_at INTEGER NOT NULL, printers TEXT NOT NULL, ok INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS print_queue (id TEXT PRIMARY KEY, source TEXT NOT NULL, "
      "claim_id TEXT, lease_until INTEGER, ticket_key TEXT NOT NULL, kind TEXT NOT NULL, "
      "order_id TEXT NOT NULL, number INTEGER, station_name TEXT, ticket TEXT NOT NULL, "
      "state TEXT NOT NULL, reprint INTEGER NOT NULL DEFAULT 0, results TEXT, error TEXT, "
      "created_at INTEGER NOT NULL, claimed_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS print_queue_state ON print_queue (state, updated_at);"
      "CREATE INDEX IF NOT EXISTS print_queue_key ON print_queue (ticket_key);");
}

}  // namespace till
