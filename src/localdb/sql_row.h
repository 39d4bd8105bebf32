// SqlRow, one result row of the statement runner as a JSON object from column name to value, and
// the column accessors every stored procedure reads rows with. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace till::localdb {

using SqlRow = json::Json;

// The column as a signed 64-bit integer: integers as they are (an unsigned one above the range
// gives INT64_MAX), reals truncated toward zero and clamped (NaN gives 0), texts read strictly as
// decimal ("+12", "-0"; no blanks, no point; out of range gives nothing); anything else nothing.
std::optional<std::int64_t> row_i64(const SqlRow& row, std::string_view name);

// The column as text: a string as it is, a number as its JSON text; anything else nothing.
std::optional<std::string> row_text(const SqlRow& row, std::string_view name);

// row_text parsed as one JSON value; nothing when there is no text or it does not parse.
std::optional<json::Json> row_json(const SqlRow& row, std::string_view name);

// A text read strictly as a signed decimal integer: one optional "+" or "-", then one or more
// ASCII digits and nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

}  // namespace till::localdb
