/*
 * Reads single JSON values into typed fields; on a failure the answer carries the text and out
 * keeps its earlier value.
 */
#include "settings/record_reading.h"

namespace till::settings_detail {

Status read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return fail(json::invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

Status read_optional_bool(const Json& v, std::optional<bool>& out) {
  // Null clears an earlier value instead of failing.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  bool b = false;
  if (auto s = read_bool(v, b); !s) return s;
  out = b;
  return {};
}

Status read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

Status read_optional_string(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto r = read_string(v, s); !r) return r;
  out = std::move(s);
  return {};
}

Status read_unsigned(const Json& v, std::uint64_t max, std::string_view expected,
                     std::uint64_t& out) {
  // A float such as 9100.0 stops here as a wrong type, while -1, or 70000 for a u16, is an integer
  // and fails below as a wrong value.
  if (!v.is_number_integer()) return fail(json::invalid_type(v, expected));
  auto n = json::unsigned_number(v);
  if (!n || *n > max) return fail(json::invalid_value(v, expected));
  out = *n;
  return {};
}

}  // namespace till::settings_detail
