#include "net/json_io.h"

#include "json/json.h"

namespace till::net {

Result<Json> parse_json(std::string_view text, bool refuse_duplicate_keys) {
  json::ReadOptions options;
  options.refuse_duplicate_keys = refuse_duplicate_keys;
  return json::parse(text, options);
}

std::string write_json(const Json& value) { return json::write_canonical(value); }

std::string quote_json(std::string_view text) { return json::quote(text); }

}  // namespace till::net
