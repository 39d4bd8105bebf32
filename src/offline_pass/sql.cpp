/*
 * Runs SQL on a raw SQLite connection and hands failures back as text under one common prefix. A
 * statement is prepared on construction, bound through chained calls, stepped, then read column by
 * column. Prepare and bind errors stay in the object until step() reports them, so a chain of
 * binds needs one check. Column reads apply to the current row, so they belong after a step() that
 * answered true.
 */
#include "offline_pass/sql.h"

#include <fmt/format.h>

#include "localdb/shared_db.h"
#include "offline_pass/texts.h"

namespace till::offline_pass::sql {

std::string db_failure(sqlite3* db) { return db_failure(sqlite3_errmsg(db)); }

std::string db_failure(std::string_view description) {
  return std::string(pass_texts::kDbErrorPrefix) + std::string(description);
}

Stmt::Stmt(sqlite3* db, std::string_view text) : db_(db) {
  if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    // Copied at once, because a later call on the same connection can replace SQLite's message.
    error_ = db_failure(db);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

// After a failed prepare the pointer is null, which sqlite3_finalize accepts as a no-op.
Stmt::~Stmt() { sqlite3_finalize(stmt_); }

void Stmt::note_bind(int rc) {
  // The first failure wins: a bad index followed by a good bind still fails at step().
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
}

Stmt& Stmt::bind_text(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before
  // step().
  note_bind(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  return *this;
}
Stmt& Stmt::bind_blob(int i, std::string_view v) {
  // A zero-length blob must still bind as a blob, not as NULL.
  note_bind(v.empty() ? sqlite3_bind_zeroblob(stmt_, i, 0)
                      : sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()),
                                          SQLITE_TRANSIENT));
  return *this;
}
Stmt& Stmt::bind_i64(int i, std::int64_t v) {
  note_bind(sqlite3_bind_int64(stmt_, i, v));
  return *this;
}
Stmt& Stmt::bind_null(int i) {
  note_bind(sqlite3_bind_null(stmt_, i));
  return *this;
}
Stmt& Stmt::bind_opt_i64(int i, std::optional<std::int64_t> v) {
  return v ? bind_i64(i, *v) : bind_null(i);
}
Stmt& Stmt::bind_opt_text(int i, const std::optional<std::string>& v) {
  return v ? bind_text(i, *v) : bind_null(i);
}

Result<bool> Stmt::step() {
  // Checked before the bind code, since binding on a null statement also fails and would hide the
  // real prepare error.
  if (!stmt_) return fail(error_);
  if (bind_rc_ != SQLITE_OK) return fail(db_failure(sqlite3_errstr(bind_rc_)));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_failure(db_));
}

Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(std::move(r).error());
    if (!*r) return {};
  }
}

std::string Stmt::type_failure(int col) const {
  return db_failure(localdb::column_type_error(stmt_, col));
}

Result<std::string> Stmt::text(int col) const {
  // The type is tested before the read because sqlite3_column_text converts: an integer 5 would
  // come back as "5".
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return fail(type_failure(col));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<std::string> Stmt::blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return fail(type_failure(col));
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  // SQLite gives a null pointer for a zero-length blob, which is a valid empty value here.
  return p ? std::string(p, n) : std::string();
}

Result<std::int64_t> Stmt::i64(int col) const {
  // Without this test a text such as 'later' would be read as 0.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return fail(type_failure(col));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Stmt::opt_i64(int col) const {
  // NULL is taken out first because i64() rejects it; other wrong types still fail.
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto v = i64(col);
  if (!v) return fail(std::move(v).error());
  return std::optional<std::int64_t>(*v);
}

Result<std::optional<std::string>> Stmt::opt_text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>();
  auto v = text(col);
  if (!v) return fail(std::move(v).error());
  return std::optional<std::string>(std::move(v).value());
}

Result<std::optional<std::string>> Stmt::opt_blob(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>();
  auto v = blob(col);
  if (!v) return fail(std::move(v).error());
  return std::optional<std::string>(std::move(v).value());
}

// Execution stops at the first failing statement; earlier ones keep their effect unless a
// transaction is rolled back.
Status exec(sqlite3* db, const char* text) {
  char* msg = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &msg) != SQLITE_OK) {
    // SQLite may leave msg null; the text is copied before msg is freed.
    std::string failure = db_failure(msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    return fail(std::move(failure));
  }
  return {};
}

}  // namespace till::offline_pass::sql
