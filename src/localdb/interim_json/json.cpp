// Stand-in for the JSON module until it lands on main: only what the local store calls, built on
// nlohmann's own reader and writer. Removed when the real module is merged.
#include "json/json.h"

#include <cmath>

namespace till::json {

// The reader reports malformed text by throwing; the catch turns that into a failed Result
// carrying the reader's message, so a caller tests the Result and needs no try block.
Result<Json> parse(std::string_view text, const ReadOptions&) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

Result<OrderedJson> parse_ordered(std::string_view text, const ReadOptions&) {
  try {
    return OrderedJson::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

// With replace, bytes that are not valid UTF-8 come out as U+FFFD, where the default handler would
// throw. Keys come out sorted, because Json keeps its objects in a sorted map.
std::string write_canonical(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}
// The conversion to Json drops the insertion order: {"b":1,"a":2} is written as {"a":2,"b":1}.
std::string write_canonical(const OrderedJson& v) { return write_canonical(Json(v)); }
std::string write_record(const OrderedJson& v) {
  return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string write_record_pretty(const OrderedJson& v) { return v.dump(2); }
std::string quote(std::string_view s) { return Json(std::string(s)).dump(); }
std::string number_text(double d) { return std::isfinite(d) ? Json(d).dump() : "null"; }

bool json_equal(const Json& a, const Json& b) {
  bool ai = a.is_number_integer(), bi = b.is_number_integer();
  // An integer and a float differ here even at the same value, so 1 and 1.0 are unequal, although
  // the library's own == would match them. Signed and unsigned both count as integers.
  if (a.is_number() && b.is_number() && ai != bi) return false;
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto jt = b.find(it.key());
      if (jt == b.end() || !json_equal(*it, *jt)) return false;
    }
    return true;
  }
  return a == b;
}

const Json* find_key(const Json& v, std::string_view key) {
  // The answer points into v, so it holds only while v lives unchanged.
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

Json json_or_null(const Json& v, std::string_view key) {
  const Json* f = find_key(v, key);
  return f ? *f : Json();
}

std::optional<std::int64_t> whole_number(const Json& v) {
  // Unsigned goes first because is_number_integer is true for it as well. 9223372036854775808
  // gives nothing instead of wrapping to a negative, and so does the float 2.0.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace till::json
