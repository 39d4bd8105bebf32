/*
 * Runs caller-supplied SQL against the shared connection behind two barriers: a scan of the text
 * before it is prepared, and the authorizer's decision while SQLite compiles it. A call takes the
 * lock, checks the texts, opens a GuardScope, then prepares, binds and steps, turning columns into
 * JSON or collecting change counts. The scan is skipped for a text the connection already holds
 * prepared under the guard. BEGIN, COMMIT and ROLLBACK have to run outside the GuardScope, since
 * the authorizer denies transaction actions. Failures come back as Result errors, and a failed
 * batch is rolled back first.
 */
#include "localdb/runner.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/utf8.h"
#include "localdb/texts.h"

namespace till::localdb {

namespace {

// Decodes one UTF-8 code point at text[i]; answers the code point and its length, or length 0
// when the bytes there are not well-formed.
std::pair<char32_t, std::size_t> decode_one(std::string_view text, std::size_t i) {
  auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte gives the length: 0xE2 gives 3, while a stray continuation byte (0x80 to 0xBF)
  // gives 0. A byte such as 0xFF gets 4 here and is left for is_valid_utf8 to judge.
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > text.size()) return {0, 0};
  if (!is_valid_utf8(text.substr(i, len))) return {0, 0};
  auto cps = utf8_to_u32(text.substr(i, len));
  if (cps.size() != 1) return {0, 0};
  return {cps[0], len};
}

// Skips white space and comments at the start of the text.
std::size_t skip_leading(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // compare clamps at the end of the text, so a lone last "-" is compared as one character and
    // does not match.
    if (text.compare(i, 2, "--") == 0) {
      auto nl = text.find('\n', i + 2);
      i = nl == std::string_view::npos ? text.size() : nl + 1;
      continue;
    }
    if (text.compare(i, 2, "/*") == 0) {
      auto end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    auto [cp, len] = decode_one(text, i);
    if (len == 0 || !is_unicode_white_space(cp)) break;
    i += len;
  }
  return i;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_ascii_case(const char* a, std::string_view b) {
  // SQLite passes null for names that do not apply to an action; those match nothing.
  if (a == nullptr) return false;
  std::string_view sa(a);
  if (sa.size() != b.size()) return false;
  for (std::size_t i = 0; i < sa.size(); ++i)
    if (ascii_lower(sa[i]) != ascii_lower(b[i])) return false;
  return true;
}

// True when text begins with word (lower case ASCII), ignoring the ASCII letter case of text.
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(text[i]) != word[i]) return false;
  return true;
}

bool is_protected_table(const char* name) {
  return equals_ignore_ascii_case(name, "print_queue") ||
         equals_ignore_ascii_case(name, "staff_offline") ||
         equals_ignore_ascii_case(name, "device_login_failures");
}

// Switches the authorizer's checks on for the life of the object.
class GuardScope {
 public:
  // The destructor switches the checks off without restoring an earlier state, so scopes must not
  // be nested on one connection: the inner one would end the outer one's protection.
  explicit GuardScope(Connection& c) : c_(c) { c_.set_guard_active(true); }
  ~GuardScope() { c_.set_guard_active(false); }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

 private:
  Connection& c_;
};

Status bind_params(Connection& conn, sqlite3_stmt* stmt, const std::vector<json::Json>& params) {
  // SQLite answers the highest parameter index, not the number of marks: "SELECT ?1, ?1" expects
  // one value. A mismatch fails before anything is bound.
  int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(params.size())) {
    return fail(format_db_error(
        fmt::format("неверное число параметров: нужно {}, передано {}", expected, params.size())));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const json::Json& p = params[i];
    int idx = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    switch (p.type()) {
      case json::Json::value_t::null:
      case json::Json::value_t::discarded:
        rc = sqlite3_bind_null(stmt, idx);
        break;
      case json::Json::value_t::boolean:
        rc = sqlite3_bind_int64(stmt, idx, p.get<bool>() ? 1 : 0);
        break;
      case json::Json::value_t::number_integer:
        rc = sqlite3_bind_int64(stmt, idx, p.get<std::int64_t>());
        break;
      case json::Json::value_t::number_unsigned: {
        auto u = p.get<std::uint64_t>();
        // SQLite integers are signed 64-bit. 18446744073709551615 does not fit and is bound as a
        // REAL of about 1.8e19, losing exact digits rather than turning negative.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          rc = sqlite3_bind_int64(stmt, idx, static_cast<std::int64_t>(u));
        } else {
          rc = sqlite3_bind_double(stmt, idx, static_cast<double>(u));
        }
        break;
      }
      case json::Json::value_t::number_float:
        rc = sqlite3_bind_double(stmt, idx, p.get<double>());
        break;
      case json::Json::value_t::string: {
        const auto& s = p.get_ref<const std::string&>();
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so params must stay alive
        // and unchanged until stepping is over. Both callers step within the call that was given
        // the vector.
        rc = sqlite3_bind_text64(stmt, idx, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case json::Json::value_t::array:
      case json::Json::value_t::object:
      case json::Json::value_t::binary: {
        std::string text = json::write_canonical(p);
        // The text is a local that dies at the end of this case, so SQLite has to take its own
        // copy, hence SQLITE_TRANSIENT.
        rc =
            sqlite3_bind_text64(stmt, idx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) return fail(format_db_error(conn.raw()));
  }
  return {};
}

const char kHex[] = "0123456789abcdef";

json::Json column_value(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return json::Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, col)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, col);
      // JSON has no infinity, so a value such as 1e999 is answered as null.
      if (!std::isfinite(d)) return json::Json();
      return json::Json(d);
    }
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, because fetching may convert the value and
      // change the count. Both are copied out here, as the pointer lasts only until the next step.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
      if (is_valid_utf8(text)) return json::Json(std::string(text));
      return json::Json(utf8_lossy(text));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
      int n = sqlite3_column_bytes(stmt, col);
      std::string hex;
      hex.reserve(static_cast<std::size_t>(n) * 2);
      // Two lower case digits per byte, high half first: 0xAB gives "ab". An empty blob may come
      // with a null pointer, which the loop then never reads.
      for (int i = 0; i < n; ++i) {
        hex.push_back(kHex[p[i] >> 4]);
        hex.push_back(kHex[p[i] & 0x0F]);
      }
      return json::Json(std::move(hex));
    }
    default:
      return json::Json();
  }
}

// Runs a transaction statement (BEGIN, COMMIT) through the connection's statement cache, so that
// every batch does not parse and plan it again; outside the guard, so the cache marks it as not
// checked and a caller's text "BEGIN" still meets check_sql_allowed.
Status step_transaction_statement(Connection& conn, const char* sql) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return fail(std::move(stmt).error());
  if (sqlite3_step(stmt->get()) != SQLITE_DONE) return fail(format_db_error(conn.raw()));
  return {};
}

}  // namespace

// Decides from the text alone. The first word after white space and comments must be on the list:
// for "  -- note\n select 1" the skip ends at index 11 and the word becomes "SELECT". The whole
// run of letters is compared, so "SELECTED" is refused, and so is "(SELECT 1)", whose word is
// empty.
std::optional<std::string> check_sql_allowed(std::string_view sql) {
  std::size_t i = skip_leading(sql);
  std::size_t start = i;
  while (i < sql.size() && is_ascii_letter(sql[i])) ++i;
  std::string word;
  for (std::size_t k = start; k < i; ++k) {
    char c = sql[k];
    word.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  }
  static const char* const kAllowed[] = {"SELECT", "INSERT",  "UPDATE", "DELETE",
                                         "VALUES", "REPLACE", "WITH"};
  bool allowed = false;
  for (const char* a : kAllowed) allowed = allowed || word == a;
  if (!allowed) return std::string(kSqlNotAllowed);

  // One pass over the text, ignoring ASCII letter case: a protected table's name anywhere refuses
  // the text as protected; otherwise "attach" or "pragma" anywhere refuses it as not allowed.
  bool forbidden_word = false;
  for (std::size_t k = 0; k < sql.size(); ++k) {
    const std::string_view rest = sql.substr(k);
    switch (ascii_lower(sql[k])) {
      case 's':
        if (starts_with_ignore_ascii_case(rest, "staff_offline")) return std::string(kSqlProtected);
        break;
      case 'd':
        if (starts_with_ignore_ascii_case(rest, "device_login_failures")) {
          return std::string(kSqlProtected);
        }
        break;
      case 'p':
        if (starts_with_ignore_ascii_case(rest, "print_queue")) return std::string(kSqlProtected);
        // Only noted, not returned at once: a protected name further on must still win, as in
        // "SELECT 'attach print_queue'", which is refused as protected.
        forbidden_word = forbidden_word || starts_with_ignore_ascii_case(rest, "pragma");
        break;
      case 'a':
        forbidden_word = forbidden_word || starts_with_ignore_ascii_case(rest, "attach");
        break;
      default:
        break;
    }
  }
  if (forbidden_word) return std::string(kSqlNotAllowed);
  return std::nullopt;
}

// Sees the names SQLite has resolved, so a protected table reached through a view is denied
// although the text never mentions it.
bool authorize_db_action(int action, const char* name1, const char* name2) {
  switch (action) {
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      return !is_protected_table(name1);
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return true;
    case SQLITE_FUNCTION:
      // For a function action SQLite passes the function's name second; the first name is null.
      return !equals_ignore_ascii_case(name2, "load_extension");
    default:
      return false;
  }
}

Result<std::vector<SqlRow>> query_rows(SharedDb& db, std::string_view sql,
                                       const std::vector<json::Json>& params) {
  auto lock = db.lock();
  if (!lock) {
    // A refused text gets its refusal even when the lock cannot be had, so the answer to a
    // forbidden statement does not depend on the state of the lock.
    if (auto refusal = check_sql_allowed(sql)) return fail(std::move(*refusal));
    return fail(std::move(lock).error());
  }
  Connection& conn = lock->conn();
  if (!conn.holds_guarded(sql)) {
    if (auto refusal = check_sql_allowed(sql)) return fail(std::move(*refusal));
  }
  // Must come before prepare_cached, because SQLite consults the authorizer while compiling.
  // Declared after lock and before stmt, it ends after the statement is released and before the
  // lock is.
  GuardScope guard(conn);

  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return fail(std::move(stmt).error());
  sqlite3_stmt* s = stmt->get();
  if (auto st = bind_params(conn, s, params); !st) return fail(std::move(st).error());

  std::vector<SqlRow> rows;
  int cols = sqlite3_column_count(s);
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(format_db_error(conn.raw()));
    SqlRow row = json::Json::object();
    for (int c = 0; c < cols; ++c) {
      const char* name = sqlite3_column_name(s, c);
      // Columns sharing a name share a key, so the last one wins; callers need aliases to keep
      // both.
      row[name ? name : ""] = column_value(s, c);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<StatementOutcome>> run_statements(SharedDb& db,
                                                     const std::vector<SqlStatement>& statements) {
  // Every text is checked before anything runs; a text the connection already holds prepared
  // under the guard passed the check before.
  auto lock = db.lock();
  // The loop finishes before BEGIN, so one refused text means that no statement of the batch has
  // run. It also runs when the lock failed, so that a refusal is reported ahead of the lock's
  // error.
  for (const auto& st : statements) {
    if (lock && lock->conn().holds_guarded(st.sql)) continue;
    if (auto refusal = check_sql_allowed(st.sql)) return fail(std::move(*refusal));
  }
  if (!lock) return fail(std::move(lock).error());
  Connection& conn = lock->conn();
  if (auto st = step_transaction_statement(conn, "BEGIN"); !st) return fail(std::move(st).error());

  std::vector<StatementOutcome> outcomes;
  outcomes.reserve(statements.size());
  std::optional<std::string> failure;
  {
    // The braces end the guard before COMMIT or ROLLBACK. Errors inside are stored in failure and
    // leave the loop by break, so the rollback below runs with the statement released and the
    // guard off.
    GuardScope guard(conn);
    for (const auto& st : statements) {
      auto stmt = conn.prepare_cached(st.sql);
      if (!stmt) {
        failure = std::move(stmt).error();
        break;
      }
      sqlite3_stmt* s = stmt->get();
      if (auto b = bind_params(conn, s, st.params); !b) {
        failure = std::move(b).error();
        break;
      }
      int rc = sqlite3_step(s);
      // One step completes a plain write. A row means a SELECT or a RETURNING clause; the latter
      // may already have changed data, which the rollback undoes.
      if (rc == SQLITE_ROW) {
        failure = format_db_error("запрос записи вернул строки");
        break;
      }
      if (rc != SQLITE_DONE) {
        failure = format_db_error(conn.raw());
        break;
      }
      // Read straight after the step, before the next statement on this connection can replace the
      // values.
      outcomes.push_back(StatementOutcome{conn.changes(), conn.last_insert_rowid()});
    }
  }
  if (failure) {
    // Some SQLite errors, such as a full disk, can end the transaction by themselves, and a
    // ROLLBACK would then fail. Its own result is dropped so that the first error is the one
    // reported.
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return fail(std::move(*failure));
  }
  if (auto st = step_transaction_statement(conn, "COMMIT"); !st) {
    // A COMMIT that fails, for instance on a busy database, can leave the transaction open;
    // without this the next BEGIN on the connection would fail.
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return fail(std::move(st).error());
  }
  return outcomes;
}

}  // namespace till::localdb
