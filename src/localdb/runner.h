// The guarded statement runner of the local store: every stored procedure of the till runs its SQL
// through query_rows (one read) or run_statements (a list of writes in one transaction). Both
// check each text with check_sql_allowed first and run under the authorizer, which keeps the
// offline passes and the print queue out of reach and allows only plain data statements.
// Callers run these on the blocking pool; each call takes the SharedDb lock for its duration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "localdb/shared_db.h"
#include "localdb/sql_row.h"

namespace till::localdb {

// One statement of a batch: one SQL statement and its positional parameters (?1..?n). Parameters
// bind as: null NULL, booleans 1/0, integers INTEGER (an unsigned integer above the signed range
// as REAL), doubles REAL, strings TEXT, arrays and objects as their compact JSON text.
struct SqlStatement {
  std::string sql;
  std::vector<json::Json> params;
};

struct StatementOutcome {
  std::int64_t changes = 0;
  std::int64_t last_insert_rowid = 0;
};

// Runs one read statement and answers its rows in the engine's order.
Result<std::vector<SqlRow>> query_rows(SharedDb& db, std::string_view sql,
                                       const std::vector<json::Json>& params = {});

// Runs the statements in one deferred transaction: all take effect or none. A statement that
// yields a row fails the batch. An empty list commits an empty transaction.
Result<std::vector<StatementOutcome>> run_statements(SharedDb& db,
                                                     const std::vector<SqlStatement>& statements);

// Nothing when the text may run, else the refusal text ("Такая команда местной базе не
// разрешена" or "Эти данные местной базы недоступны напрямую").
std::optional<std::string> check_sql_allowed(std::string_view sql);

// The authorizer's decision for one engine action (an SQLITE_* action code and its first two
// names); true allows.
bool authorize_db_action(int action, const char* name1, const char* name2);

}  // namespace till::localdb
