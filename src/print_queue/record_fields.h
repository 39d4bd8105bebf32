// The field readers behind the claim records, shared by the other records of the print path (the
// local print commands' documents, the heartbeat extras): a record read from its object form (by
// key, unknown keys skipped) or its array form (by position), and typed readers for one field,
// each failing in the JSON reader's words. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "print_queue/claim_records.h"

namespace till::record_fields {

struct Field {
  std::string_view name;
  bool required;
};

// Reads one present field by its position in the field list.
using FieldFn = std::function<Status(std::size_t, const json::Json&)>;

// Object form: every known key once (duplicate keys are refused by the text reader before);
// array form: no more elements than fields, and every required field present. length_text is
// what a too-short array is said to expect.
Status read_record(const json::Json& v, std::string_view struct_name, std::string_view length_text,
                   std::initializer_list<Field> fields, const FieldFn& fn);

Status get_string(const json::Json& v, std::string& out);
Status get_opt_string(const json::Json& v, std::optional<std::string>& out);
Status get_bool(const json::Json& v, bool& out);
Status get_u32(const json::Json& v, std::uint32_t& out);
Status get_i64(const json::Json& v, std::int64_t& out);
Status get_opt_i64(const json::Json& v, std::optional<std::int64_t>& out);
Status get_string_list(const json::Json& v, std::vector<std::string>& out);
Status get_variants(const json::Json& v, std::vector<Variant>& out);

}  // namespace till::record_fields
