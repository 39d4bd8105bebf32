/*
 * Reads typed values out of a result row, giving an empty optional when the column is missing or
 * has an unusable type. Integer reads hand text columns to the strict decimal parser. JSON reads
 * go through the text accessor first, so a numeric column parses too.
 */
#include "localdb/sql_row.h"

#include <cmath>
#include <limits>

namespace till::localdb {

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t acc = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Checked before the multiply, since signed overflow is undefined. The division truncates
    // toward zero: with acc at -922337203685477580, d = 8 passes and gives exactly kMin, while d =
    // 9 makes the bound -922337203685477579 and is rejected.
    if (acc < (kMin + d) / 10) return std::nullopt;
    acc = acc * 10 - d;
  }
  if (negative) return acc;
  // kMin has no positive counterpart, so negating it would overflow.
  if (acc == kMin) return std::nullopt;
  return -acc;
}

std::optional<std::int64_t> row_i64(const SqlRow& row, std::string_view name) {
  const json::Json* v = json::find_key(row, name);
  if (v == nullptr) return std::nullopt;
  // Must precede the is_number_integer test, which also holds for unsigned values.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    // As a double this literal rounds to 2^63, so >= stops every value too large for the cast.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  if (v->is_string()) return parse_decimal_i64(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::string> row_text(const SqlRow& row, std::string_view name) {
  const json::Json* v = json::find_key(row, name);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return json::write_canonical(*v);
  return std::nullopt;
}

std::optional<json::Json> row_json(const SqlRow& row, std::string_view name) {
  auto text = row_text(row, name);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace till::localdb
