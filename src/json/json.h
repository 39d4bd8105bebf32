// The one JSON module of the till: a strict reader, the canonical writer (compact, members in
// ascending byte order, the number text and escaping that signing relies on), the record writers
// (members in insertion order, compact and pretty) and the comparison helpers shared by the
// reducer and the command bridge. Pure functions with no shared state; any thread may call them.
//
// Values are nlohmann values. `Json` keeps object members in a std::map, so they are always in
// ascending byte order of their keys; `OrderedJson` keeps insertion order and is used for records
// whose members have a declared order. Json(ordered) and OrderedJson(sorted) convert between the
// two and keep every number's kind.
//
// How the reader holds numbers:
// - a literal without fraction or exponent that fits the signed 64-bit range is an integer
//   (nlohmann's number_integer, std::int64_t);
// - a non-negative such literal above 9223372036854775807 that fits the unsigned 64-bit range is
//   held as number_unsigned (std::uint64_t); both kinds count as integers for json_equal;
// - every other number, and the literal -0, is a double (number_float); -0 is the double -0.0.
//
// Do not use nlohmann's own parse(), dump() or operator== for data: parse() reads -0 as the
// integer 0 and keeps the last of duplicate keys, dump() writes 1e16 as "1e+16" and 0.00001 as
// "1e-05", and == says 1 equals 1.0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace till::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct ReadOptions {
  // Refuse an object holding the same key twice ("duplicate field `k`"); otherwise the last
  // occurrence wins (in an OrderedJson it keeps the position of the first).
  bool refuse_duplicate_keys = false;
  // Refuse a UTF-8 byte-order mark at the start of the text; otherwise it is skipped.
  bool refuse_bom = false;
  // Arrays and objects nested deeper than this are refused.
  std::size_t max_depth = 128;
};

// Reads one JSON text: the value, then only space, tab, line feed and carriage return. The text
// must be well-formed UTF-8. The failure is the reader's description of the first fault, ending
// with " at line L column C" (1-based line, 1-based byte column; column 0 at the very start).
Result<Json> parse(std::string_view text, const ReadOptions& options = {});
Result<OrderedJson> parse_ordered(std::string_view text, const ReadOptions& options = {});

// Canonical text: compact, members in ascending byte order of their keys at every depth, numbers
// and strings as number_text() and quote() write them. Cannot fail: a double that is not finite
// is written as null, a string holding ill-formed UTF-8 has each bad sequence replaced by U+FFFD.
// This is also the compact text of every held value (stored payloads, views, command answers).
std::string write_canonical(const Json& v);
// The same for an ordered value: members are sorted by key bytes at every depth.
std::string write_canonical(const OrderedJson& v);

// Record writers: members in the value's insertion order, numbers and strings as above.
// write_record is compact; write_record_pretty is the settings-file form: one member or element
// per line, two spaces per level, "key": value, empty arrays and objects as [] and {}, no line
// break after the final bracket.
std::string write_record(const OrderedJson& v);
std::string write_record_pretty(const OrderedJson& v);

// A JSON string literal: quotation marks around s; " and \ escaped with a reverse solidus; \b \t
// \n \f \r for those controls; other characters below U+0020 as \u00xx (lower-case hex); every
// other character (the solidus and non-ASCII included) as its UTF-8 bytes.
std::string quote(std::string_view s);

// The text of a double: the shortest decimal that reads back as the same double; magnitudes from
// 1e-5 up to below 1e16 without exponent, a whole value keeping ".0" (2.0, -0.0, 0.00001);
// others as digits, "e", exponent without "+" (1e-6, 1.5e-7, 1e16, 1.2345e20). Not finite: null.
std::string number_text(double d);

// True when the reader (with max_depth) takes the canonical text of v: no array or object in it
// lies max_depth levels deep. The canonical text of such a value reads back as a value whose
// canonical text is the same.
bool within_read_depth(const Json& v, std::size_t max_depth = ReadOptions{}.max_depth);

// JSON equality: same type and same value; an integer never equals a double (1 and 1.0 differ);
// signed and unsigned integers compare by value; strings byte for byte; arrays in order; objects
// by their key sets and equal values.
bool json_equal(const Json& a, const Json& b);

// The member of an object under key, or nullptr when v is not an object or has no such member.
const Json* find_key(const Json& v, std::string_view key);

// Key equality: the value under key_a in a and the value under key_b in b are equal when both
// are absent, unequal when one is absent, otherwise by json_equal.
bool key_equal(const Json& a, std::string_view key_a, const Json& b, std::string_view key_b);

// A deep copy of the member under key; null when absent (or when v is not an object).
Json json_or_null(const Json& v, std::string_view key);

// Strict whole-number reading for arguments and records: an integer in the signed 64-bit range;
// nullopt for anything else (doubles such as 2.0, unsigned above INT64_MAX, other types).
std::optional<std::int64_t> whole_number(const Json& v);
// The same for the unsigned 64-bit range (a negative integer gives nullopt).
std::optional<std::uint64_t> unsigned_number(const Json& v);

// Lenient whole-number reading of the reducer (nullptr = absent): an integer keeps its value, an
// unsigned integer above INT64_MAX becomes INT64_MAX, a double is truncated toward zero and
// clamped to the signed 64-bit range (NaN gives 0), anything else gives 0.
std::int64_t json_whole_number(const Json* v);

// The reader's own reasons for values of the wrong kind, for record and argument readers:
//   invalid_type(5, "a string")      -> "invalid type: integer `5`, expected a string"
//   invalid_value(70000, "u16")      -> "invalid value: integer `70000`, expected u16"
//   invalid_length(15, "fewer elements in array") -> "invalid length 15, expected fewer ..."
//   missing_field("name")            -> "missing field `name`"
//   duplicate_field("name")          -> "duplicate field `name`"
//   unknown_variant("CP866", {"cp866", "cp1251"})
//                                    -> "unknown variant `CP866`, expected `cp866` or `cp1251`"
// describe(v) names a value as these texts do: null, boolean `true`, integer `5`, floating point
// `1.5`, string "abc", sequence, map.
std::string describe(const Json& v);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view found,
                            std::initializer_list<std::string_view> expected);

}  // namespace till::json
