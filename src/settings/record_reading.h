// Shared pieces of the settings readers: reading one field's JSON value with the reader's own
// failure texts, and reading a record in its object form (keys matched exactly, others skipped)
// or its array form (fields in declared order, missing ones at their defaults). Internal to the
// settings records; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"

namespace till::settings_detail {

using json::Json;

Status read_bool(const Json& v, bool& out);
Status read_optional_bool(const Json& v, std::optional<bool>& out);
Status read_string(const Json& v, std::string& out);
Status read_optional_string(const Json& v, std::optional<std::string>& out);
// An integer from 0 to max (a float, even 9100.0, is refused); expected names the type ("u16").
Status read_unsigned(const Json& v, std::uint64_t max, std::string_view expected,
                     std::uint64_t& out);

template <class T>
struct Field {
  std::string_view key;
  Status (*read)(const Json& v, T& out);
};

// Reads v into out: an object by key, an array by position (longer than fields: refused).
// present[i] tells whether field i was given. Anything else: "invalid type: ..., expected
// {struct_name}".
template <class T>
Status read_record(const Json& v, std::span<const Field<T>> fields, std::string_view struct_name,
                   T& out, std::vector<bool>* present = nullptr) {
  if (present) present->assign(fields.size(), false);
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (auto s = fields[i].read(value, out); !s) return s;
        if (present) (*present)[i] = true;
        break;
      }
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() > fields.size()) {
      return fail(json::invalid_length(v.size(), "fewer elements in array"));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto s = fields[i].read(v[i], out); !s) return s;
      if (present) (*present)[i] = true;
    }
    return {};
  }
  return fail(json::invalid_type(v, struct_name));
}

}  // namespace till::settings_detail
