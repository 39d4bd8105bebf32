#include "net/json_io.h"

#if __has_include("json/json.h")
#include "json/json.h"
#define TILL_NET_HAS_JSON_MODULE 1
#endif

#include <set>
#include <vector>

namespace till::net {

#ifdef TILL_NET_HAS_JSON_MODULE

Result<Json> parse_json(std::string_view text, bool refuse_duplicate_keys) {
  json::ReadOptions options;
  options.refuse_duplicate_keys = refuse_duplicate_keys;
  return json::parse(text, options);
}

std::string write_json(const Json& value) { return json::write_canonical(value); }

std::string quote_json(std::string_view text) { return json::quote(text); }

#else

// Stand-in until the shared JSON module is on this branch.
Result<Json> parse_json(std::string_view text, bool refuse_duplicate_keys) {
  std::vector<std::set<std::string> > keys;
  bool duplicate = false;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = refuse_duplicate_keys ? Json::parse(text.begin(), text.end(), callback)
                                       : Json::parse(text.begin(), text.end());
    if (duplicate) return fail("duplicate key");
    return value;
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

std::string write_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string quote_json(std::string_view text) { return write_json(Json(std::string(text))); }

#endif

}  // namespace till::net
