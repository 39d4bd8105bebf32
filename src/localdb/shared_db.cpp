#include "localdb/shared_db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "applog/private_folder.h"
#include "localdb/runner.h"
#include "localdb/schema.h"
#include "localdb/texts.h"

namespace till::localdb {

std::string format_db_error(std::string_view engine_text) {
  std::string out = kDbErrorPrefix;
  out += engine_text;
  return out;
}

// The engine's message belongs to the connection and may change with the next call on it, so
// callers build this string before they finalise or close.
std::string format_db_error(sqlite3* db) { return format_db_error(sqlite3_errmsg(db)); }

// ---- CachedStatement -------------------------------------------------------------------------

CachedStatement::CachedStatement(CachedStatement&& o) noexcept
    : conn_(o.conn_), sql_(std::move(o.sql_)), stmt_(o.stmt_), guarded_(o.guarded_) {
  // Emptying the source keeps its destructor from handing the same statement back a second time.
  o.conn_ = nullptr;
  o.stmt_ = nullptr;
}

CachedStatement::~CachedStatement() {
  // Calls into the connection, so a borrowed statement must be destroyed before the Connection is.
  if (conn_ && stmt_) conn_->give_back(std::move(sql_), stmt_, guarded_);
}

// ---- Connection ------------------------------------------------------------------------------

namespace {

// SQLite calls this while it compiles a statement, once per action the statement would take.
// SQLITE_DENY makes the whole preparation fail with an error.
int authorizer_callback(void* user, int action, const char* a1, const char* a2, const char*,
                        const char*) {
  auto* conn = static_cast<Connection*>(user);
  if (!conn->guard_active()) return SQLITE_OK;
  return authorize_db_action(action, a1, a2) ? SQLITE_OK : SQLITE_DENY;
}

}  // namespace

Connection::Connection(sqlite3* db) : db_(db) {
  // Installed once: every later installation would expire all prepared statements.
  sqlite3_set_authorizer(db_, &authorizer_callback, this);
}

// Cached statements are finalised first, since sqlite3_close_v2 puts off the real close while a
// statement is still alive.
Connection::~Connection() {
  for (auto& e : cache_) sqlite3_finalize(e.stmt);
  cache_.clear();
  sqlite3_close_v2(db_);
}

// A hit is taken out of the cache for as long as it is borrowed, so two borrowers of one text at
// the same time get two separate statements.
Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql != sql) continue;
    if (guard_active_ && !it->guarded) {
      // Prepared without the authorizer's checks: prepare it again under them.
      sqlite3_finalize(it->stmt);
      cache_.erase(it);
      break;
    }
    // The entry is moved out before erase destroys its list node.
    Entry e = std::move(*it);
    cache_.erase(it);
    return CachedStatement(this, std::move(e.sql), e.stmt, e.guarded);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length is passed explicitly, so sql need not end in a null character.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) {
    std::string err = format_db_error(db_);
    sqlite3_finalize(stmt);
    return fail(std::move(err));
  }
  // Blank text or a lone comment compiles without error but yields no statement.
  if (stmt == nullptr) return fail(format_db_error("пустой запрос"));
  // A second statement in the text would be silently dropped: refuse the text instead.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  // The tail starts after the first statement: "SELECT 1; DELETE FROM meta" leaves " DELETE FROM
  // meta" and is refused, while "SELECT 1;" with a trailing newline passes.
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_finalize(stmt);
    return fail(format_db_error("в запросе больше одной команды"));
  }
  return CachedStatement(this, std::string(sql), stmt, guard_active_);
}

// Looks at the cache alone, so a text whose statement is currently borrowed gives false.
bool Connection::holds_guarded(std::string_view sql) const {
  for (const auto& e : cache_) {
    if (e.guarded && e.sql == sql) return true;
  }
  return false;
}

void Connection::give_back(std::string sql, sqlite3_stmt* stmt, bool guarded) {
  // A stepped query that is not reset keeps its read open, and reset leaves the bindings in place,
  // hence both calls.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (const auto& e : cache_) {
    if (e.sql == sql) {  // another copy is cached already
      sqlite3_finalize(stmt);
      return;
    }
  }
  cache_.push_front(Entry{std::move(sql), stmt, guarded});
  // New entries go in at the front, so a 17th pushes out the one unused for longest.
  while (cache_.size() > kStatementCacheSize) {
    sqlite3_finalize(cache_.back().stmt);
    cache_.pop_back();
  }
}

// data_version moves when another connection commits and ignores this connection's own commits, so
// the count of rows changed here is needed beside it.
Result<ChangeMark> Connection::change_mark() {
  auto st = prepare_cached("PRAGMA data_version");
  if (!st) return fail(std::move(st).error());
  if (sqlite3_step(st->get()) != SQLITE_ROW) return fail(format_db_error(sqlite3_errmsg(db_)));
  return ChangeMark{sqlite3_total_changes64(db_), sqlite3_column_int64(st->get(), 0)};
}

// Stops at the first statement that fails and rolls nothing back; ending an open transaction is
// left to the caller.
Status Connection::exec(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // SQLite may fail without supplying a message, in which case the general text for the code is
    // used.
    std::string err = format_db_error(msg ? std::string_view(msg) : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return fail(std::move(err));
  }
  return {};
}

// ---- SharedDb --------------------------------------------------------------------------------

SharedDb::SharedDb(sqlite3* db) : conn_(db) {}

// The returned Lock points into this object, so the SharedDb must outlive it.
Result<SharedDb::Lock> SharedDb::lock() {
  auto g = mu_.lock();
  if (!g) return fail(std::move(g).error());
  return Lock(std::move(g).value(), &conn_);
}

// ---- Opening and migrations ------------------------------------------------------------------

namespace {

// A new, empty file reads as 0, which makes the migration loop start at script 1.
Result<std::int64_t> read_user_version(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK) {
    std::string err = format_db_error(db);
    sqlite3_finalize(stmt);
    return fail(std::move(err));
  }
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) {
    std::string err = format_db_error(db);
    sqlite3_finalize(stmt);
    return fail(std::move(err));
  }
  std::int64_t v = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return v;
}

// Serves the steps before a Connection exists, while the raw handle still belongs to
// migrate_local_db.
Status exec_raw(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string err = format_db_error(msg ? std::string_view(msg) : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return fail(std::move(err));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<SharedDb>> migrate_local_db(sqlite3* db) {
  // The version is read before any pragma: switching the journal to WAL rewrites the file header,
  // and a file from a newer program must be left exactly as it was.
  auto version = read_user_version(db);
  if (!version) {
    sqlite3_close_v2(db);
    return fail(std::move(version).error());
  }
  if (*version < 0) {
    sqlite3_close_v2(db);
    return fail(format_db_error(fmt::format("неверная версия схемы ({})", *version)));
  }
  if (*version > kSchemaVersion) {
    sqlite3_close_v2(db);
    return fail(fmt::format("{}{}{}", kDbNewerPrefix, *version, kDbNewerSuffix));
  }

  // WAL mode is stored in the file, but synchronous and foreign_keys last as long as the
  // connection and must be set at each opening. SQLite ignores a foreign_keys change inside a
  // transaction, so this precedes the first BEGIN.
  for (const char* pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"}) {
    auto st = exec_raw(db, pragma);
    if (!st) {
      sqlite3_close_v2(db);
      return fail(std::move(st).error());
    }
  }
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    std::string err = format_db_error(db);
    sqlite3_close_v2(db);
    return fail(std::move(err));
  }

  // From here the SharedDb owns the handle, so later failures return without closing it
  // themselves.
  auto shared = std::make_shared<SharedDb>(db);
  auto lock = shared->lock();
  if (!lock) return fail(std::move(lock).error());
  Connection& conn = lock->conn();

  const auto& scripts = migration_scripts();
  // A file at version 3 runs scripts[3] and scripts[4]; one at version 5 skips the loop.
  for (int k = static_cast<int>(*version) + 1; k <= kSchemaVersion; ++k) {
    Status st = conn.exec("BEGIN DEFERRED");
    if (st) st = conn.exec(scripts[k - 1]);
    // The version is written in the same transaction as the script, so a rollback undoes both and
    // the number matches the tables present.
    if (st) st = conn.exec(fmt::format("PRAGMA user_version = {}", k).c_str());
    if (st) st = conn.exec("COMMIT");
    if (!st) {
      // Some errors make SQLite roll back by itself, and a second ROLLBACK would fail. Its result
      // is dropped so that the first error is the one reported; versions committed earlier in the
      // loop stay.
      if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
      return fail(std::move(st).error());
    }
  }
  return shared;
}

Result<std::shared_ptr<SharedDb>> open_local_db(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto ec = create_private_folders(path.parent_path()))
      return fail(std::string(kDbFolderPrefix) + ec.message());
  }
  // A new file is made readable by its owner only (it holds the sealed offline passes); SQLite
  // gives its -wal and -shm files the mode of the database file. A failure here is left to the
  // open, which reports it in its own words.
  if (path.native().rfind("file:", 0) != 0 && path != ":memory:") {
    // The mode applies at creation; an existing file keeps the mode it has. The descriptor is
    // closed before SQLite opens the file, because closing one drops the process's POSIX locks on
    // that file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed; a
    // null one is accepted by sqlite3_close_v2.
    std::string err = db ? format_db_error(db) : format_db_error(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return fail(std::move(err));
  }
  return migrate_local_db(db);
}

// Reports the type of the value in the current row, not the declared one. Call it before reading
// the column in another type, since SQLite leaves the reported type undefined after a conversion.
std::string column_type_error(sqlite3_stmt* stmt, int col) {
  const char* type = "Null";
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      type = "Integer";
      break;
    case SQLITE_FLOAT:
      type = "Real";
      break;
    case SQLITE_TEXT:
      type = "Text";
      break;
    case SQLITE_BLOB:
      type = "Blob";
      break;
  }
  const char* name = sqlite3_column_name(stmt, col);
  return fmt::format("Invalid column type {} at index: {}, name: {}", type, col, name ? name : "");
}

}  // namespace till::localdb
