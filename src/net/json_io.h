// The JSON reading and writing the network code needs, in one place: a strict reader (duplicate
// keys refused where asked), the compact writer with keys in byte order, and text quoting. Pure
// functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace till::net {

using Json = nlohmann::json;

// Reads one JSON value (only white space may follow it).
Result<Json> parse_json(std::string_view text, bool refuse_duplicate_keys = false);
// Compact text, object keys in byte order.
std::string write_json(const Json& value);
// A JSON string literal.
std::string quote_json(std::string_view text);

}  // namespace till::net
