// A small prepared-statement wrapper for the pass store's own SQL on the raw connection: binding,
// stepping and strictly typed column reads whose failures carry the "Ошибка местной базы: "
// prefix. Used only by the holder of the connection lock; one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace till::offline_pass::sql {

std::string db_failure(sqlite3* db);
std::string db_failure(std::string_view description);

class Stmt {
 public:
  // Prepares one statement; check ok() / error() before use.
  Stmt(sqlite3* db, std::string_view text);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  const std::string& error() const { return error_; }

  // Binding failures are remembered and reported by step().
  Stmt& bind_text(int i, std::string_view v);
  Stmt& bind_blob(int i, std::string_view v);
  Stmt& bind_i64(int i, std::int64_t v);
  Stmt& bind_null(int i);
  Stmt& bind_opt_i64(int i, std::optional<std::int64_t> v);
  Stmt& bind_opt_text(int i, const std::optional<std::string>& v);

  // true: a row is ready; false: done. A failure is the prefixed database text.
  Result<bool> step();
  // Steps to the end of a statement that yields no rows.
  Status run();

  // Strict reads: the column must hold exactly the stated type (or NULL for the optional ones).
  Result<std::string> text(int col) const;
  Result<std::string> blob(int col) const;
  Result<std::int64_t> i64(int col) const;
  Result<std::optional<std::int64_t>> opt_i64(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<std::optional<std::string>> opt_blob(int col) const;

 private:
  std::string type_failure(int col) const;
  void note_bind(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
  int bind_rc_ = SQLITE_OK;
};

// Runs statements without parameters (BEGIN, COMMIT, ROLLBACK, batches).
Status exec(sqlite3* db, const char* text);

}  // namespace till::offline_pass::sql
