/*
 * Turns JSON text into in-memory values and back, and adds helpers that look up, compare and
 * convert values and word type errors. One recursive-descent reader serves both value types: it
 * moves a single position through the text, and the first fault travels back up as false until it
 * becomes the failure message. One compact and one indented writer share the same quoting, scalar
 * and number layouts, so a value looks alike in each format. The canonical writers also share a
 * buffer kept per thread, the one piece of changing state that outlives a call.
 */
#include "json/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/utf8.h"

namespace till::json {
namespace {

// ---------------------------------------------------------------------------------------------
// Reader

template <class J>
class Reader {
 public:
  // Keeps a view of the text and a reference to the options, copying neither, so both must outlive
  // the reader. The parse functions use it within one expression.
  Reader(std::string_view text, const ReadOptions& options) : s_(text), opt_(options) {}

  // Good for one call per reader, as the position and the error text are not reset.
  Result<J> run() {
    // A skipped mark still counts in later error columns: a fault in the byte right after it is
    // reported at column 4.
    if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
      if (opt_.refuse_bom) return failure("byte-order mark at the start of the text", 0);
      i_ = 3;
    }
    J value;
    if (!parse_value(value, 0)) return fail(std::move(error_));
    // Space may follow the value, but nothing else may: "1 2" fails at the 2.
    skip_ws();
    if (i_ < s_.size()) return failure("trailing characters", i_);
    return value;
  }

 private:
  Failure<std::string> failure(std::string_view what, std::size_t pos) {
    set_error(what, pos);
    return fail(std::move(error_));
  }

  // Records the first fault with its position: line and column of the byte at pos (1-based), or
  // of the last byte when the text ended early.
  bool set_error(std::string_view what, std::size_t pos) {
    // Lines are counted from the start of the text here, so that normal reading pays nothing for
    // positions; the scan runs once, for the fault that ends the parse.
    std::size_t line = 1, line_start = 0;
    const std::size_t end = std::min(pos, s_.size());
    for (std::size_t k = 0; k < end; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    const std::size_t column = pos < s_.size() ? pos - line_start + 1 : s_.size() - line_start;
    error_ = fmt::format("{} at line {} column {}", what, line, column);
    // The constant false lets a caller record the fault and leave in one return statement.
    return false;
  }

  bool eof() const { return i_ >= s_.size(); }
  // Must not be called at the end of the text; callers test eof() first or already know that a
  // byte is there.
  unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }

  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      // These four are the white space of the JSON grammar; other Unicode spaces are refused as an
      // unexpected character.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  // The depth is the number of arrays and objects around this value, 0 at the top. On false, out
  // may be partly filled and must be discarded.
  bool parse_value(J& out, std::size_t depth) {
    skip_ws();
    if (eof()) return set_error("EOF while parsing a value", i_);
    switch (peek()) {
      case 'n':
        if (!literal("null")) return false;
        out = nullptr;
        return true;
      case 't':
        if (!literal("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = false;
        return true;
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '[':
        return parse_array(out, depth);
      case '{':
        return parse_object(out, depth);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return set_error("expected value", i_);
    }
  }

  // Checks the word byte by byte so that the error shows where it went wrong: "nul" is a text that
  // ended early, "nulx" fails at the x. What follows the word is the caller's to check.
  bool literal(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (i_ + k >= s_.size()) return set_error("EOF while parsing a value", s_.size());
      if (s_[i_ + k] != word[k]) return set_error("expected ident", i_ + k);
    }
    i_ += word.size();
    return true;
  }

  // Bounds the recursion, and with it the stack a nested text can use. With max_depth 1, "[1]" is
  // read, but in "[[1]]" the inner array has depth 1 and is refused.
  bool enter(std::size_t depth) {
    if (depth >= opt_.max_depth) return set_error("recursion limit exceeded", i_);
    return true;
  }

  bool parse_array(J& out, std::size_t depth) {
    if (!enter(depth)) return false;
    ++i_;  // [
    out = J::array();
    skip_ws();
    // The empty array is settled before the loop, so a closing bracket met after a comma can only
    // be a trailing comma.
    if (!eof() && peek() == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      J element;
      if (!parse_value(element, depth + 1)) return false;
      out.push_back(std::move(element));
      skip_ws();
      if (eof()) return set_error("EOF while parsing a list", i_);
      if (peek() == ',') {
        ++i_;
        skip_ws();
        // Reported at the bracket rather than at the comma. A text that ends after the comma falls
        // through to the next parse_value, which reports the early end.
        if (!eof() && peek() == ']') return set_error("trailing comma", i_);
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return true;
      }
      return set_error("expected `,` or `]`", i_);
    }
  }

  bool parse_object(J& out, std::size_t depth) {
    if (!enter(depth)) return false;
    ++i_;  // {
    out = J::object();
    // Refers to the object inside out, so out must not be assigned again while members are being
    // added.
    auto& members = out.template get_ref<typename J::object_t&>();
    skip_ws();
    if (!eof() && peek() == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (eof()) return set_error("EOF while parsing an object", i_);
      if (peek() != '"') return set_error("key must be a string", i_);
      // Kept so that a duplicate is reported at its opening quotation mark, since the position has
      // moved past the key by then.
      const std::size_t key_pos = i_;
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (eof()) return set_error("EOF while parsing an object", i_);
      if (peek() != ':') return set_error("expected `:`", i_);
      ++i_;
      // A hinted insertion returns an iterator but not whether it added anything; the change in
      // size tells that for both containers.
      const std::size_t before = members.size();
      // Canonical texts list members in ascending key order, so the end is the usual place of a
      // new key in a sorted map; the hint costs nothing when it is wrong.
      auto slot = insert_member(members, std::move(key));
      const bool inserted = members.size() != before;
      if (!inserted && opt_.refuse_duplicate_keys) {
        // Refused before the value is read. The name comes from the slot because key has been
        // given away by std::move.
        return set_error(duplicate_field(slot->first), key_pos);
      }
      // A repeated key (when allowed) overwrites the earlier value: the last one wins.
      if (!parse_value(slot->second, depth + 1)) return false;
      skip_ws();
      if (eof()) return set_error("EOF while parsing an object", i_);
      if (peek() == ',') {
        ++i_;
        skip_ws();
        if (!eof() && peek() == '}') return set_error("trailing comma", i_);
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return true;
      }
      return set_error("expected `,` or `}`", i_);
    }
  }

  template <class Members>
  static typename Members::iterator insert_member(Members& members, std::string&& key) {
    // The two containers differ in their emplace: one takes a hint and returns an iterator, the
    // other returns a pair. The null J() is a placeholder that parse_object then fills in place.
    if constexpr (std::is_same_v<J, Json>) {
      return members.emplace_hint(members.end(), std::move(key), J());
    } else {
      return members.emplace(std::move(key), J()).first;
    }
  }

  // Accepts both letter cases; -1 marks a character that is not a hex digit.
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u" at i_ (which points at the 'u').
  bool hex4(char32_t& unit) {
    // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14, then 14 * 16 + 9
    // = 233, which is U+00E9.
    unit = 0;
    for (int k = 1; k <= 4; ++k) {
      if (i_ + k >= s_.size()) return set_error("EOF while parsing a string", s_.size());
      const int h = hex_value(s_[i_ + k]);
      if (h < 0) return set_error("invalid escape", i_ + k);
      unit = unit * 16 + static_cast<char32_t>(h);
    }
    // Passes the 'u' and its four digits. The position moves only on success.
    i_ += 5;
    return true;
  }

  // Length of the well-formed UTF-8 sequence at i_, or 0.
  std::size_t utf8_sequence() const { return utf8_sequence_length(s_, i_); }

  // Expects i_ at the opening quotation mark and leaves it just past the closing one. Text is
  // appended to out, so callers pass an empty string. Ordinary bytes are gathered into runs and
  // copied together; the run stops at a quotation mark, an escape, a control byte or a sequence
  // that needs the full check.
  bool parse_string(std::string& out) {
    ++i_;  // opening quotation mark
    for (;;) {
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        const unsigned char c = peek();
        if (c >= 0x80) {
          // A well-formed two-byte sequence stays in the run; anything else is checked below.
          if (!is_two_byte_sequence(s_, i_)) break;
          i_ += 2;
          continue;
        }
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      // The run may be empty, for example between two escapes in a row.
      out.append(s_.substr(run, i_ - run));
      if (eof()) return set_error("EOF while parsing a string", i_);
      const unsigned char c = peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      // A control byte, line breaks included, must be written as an escape inside a string; a raw
      // one is refused.
      if (c < 0x20)
        return set_error("control character (\\u0000-\\u001F) found while parsing a string", i_);
      if (c >= 0x80) {
        // Three- and four-byte sequences come here, as does every ill-formed one. The euro sign,
        // E2 82 AC, gives a length of 3 and is copied unchanged; the loop then starts a new run.
        const std::size_t n = utf8_sequence();
        if (n == 0) return set_error("invalid UTF-8", i_);
        out.append(s_.substr(i_, n));
        i_ += n;
        continue;
      }
      // Escape.
      ++i_;
      if (eof()) return set_error("EOF while parsing a string", i_);
      switch (s_[i_]) {
        case '"':
          out.push_back('"');
          ++i_;
          break;
        case '\\':
          out.push_back('\\');
          ++i_;
          break;
        case '/':
          out.push_back('/');
          ++i_;
          break;
        case 'b':
          out.push_back('\b');
          ++i_;
          break;
        case 'f':
          out.push_back('\f');
          ++i_;
          break;
        case 'n':
          out.push_back('\n');
          ++i_;
          break;
        case 'r':
          out.push_back('\r');
          ++i_;
          break;
        case 't':
          out.push_back('\t');
          ++i_;
          break;
        case 'u': {
          // Position of the 'u' of the first escape. Surrogate errors point here even after hex4
          // has moved on.
          const std::size_t at = i_;
          char32_t unit;
          if (!hex4(unit)) return false;
          // A trailing surrogate has no meaning without a leading one before it, so it cannot open
          // a pair.
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return set_error("lone trailing surrogate in hex escape", at);
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              return set_error("lone leading surrogate in hex escape", at);
            }
            // Steps over the backslash, as hex4 expects to start at the 'u'.
            ++i_;
            char32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              return set_error("lone leading surrogate in hex escape", at);
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          // No surrogate gets this far, which matters because append_utf8 encodes whatever it is
          // given without checking.
          append_utf8(out, unit);
          break;
        }
        default:
          return set_error("invalid escape", i_);
      }
    }
  }

  // Consumes a run of decimal digits and fails if there is none, which is how "-", "1." and "1e"
  // are refused.
  bool digits(std::size_t& count) {
    count = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      ++i_;
      ++count;
    }
    return count > 0;
  }

  // Walks the literal by the JSON grammar first and converts it afterwards, so forms that the
  // conversion would take but JSON forbids do not pass. Integers keep their exact value where 64
  // bits can hold it; the rest become doubles.
  bool parse_number(J& out) {
    const std::size_t start = i_;
    const bool negative = peek() == '-';
    if (negative) ++i_;
    if (eof()) return set_error("EOF while parsing a value", i_);
    std::size_t n;
    // A leading zero stands alone. In "012" the number ends after the 0, and the caller then
    // refuses the 1.
    if (peek() == '0') {
      ++i_;
    } else if (!digits(n)) {
      return set_error("invalid number", i_);
    }
    const std::size_t int_end = i_;
    // The spelling decides the type, not the value: 100 is an integer, while 100.0 and 1e2 are
    // doubles.
    bool integral = true;
    if (!eof() && peek() == '.') {
      integral = false;
      ++i_;
      if (!digits(n)) return set_error(eof() ? "EOF while parsing a value" : "invalid number", i_);
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (!digits(n)) return set_error(eof() ? "EOF while parsing a value" : "invalid number", i_);
    }
    const std::string_view lit = s_.substr(start, i_ - start);

    if (integral) {
      // The digits without the sign, read as unsigned, so that one conversion covers both the
      // signed and the unsigned range.
      const std::string_view mag_text =
          s_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
      std::uint64_t mag = 0;
      const auto r = std::from_chars(mag_text.data(), mag_text.data() + mag_text.size(), mag);
      if (r.ec == std::errc()) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        // Up to 2^63 - 1 the value is held as signed, above that as unsigned. 9223372036854775807
        // is therefore signed and 9223372036854775808 unsigned.
        if (!negative) {
          if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(mag);
          } else {
            out = mag;
          }
          return true;
        }
        if (mag == 0) {
          out = -0.0;  // the literal -0 is the double -0.0
          return true;
        }
        if (mag <= kMinMagnitude) {
          out = static_cast<std::int64_t>(0 - mag);  // two's complement; -2^63 included
          return true;
        }
      }
      // Out of the 64-bit ranges: held as a double.
    }
    // Reached by fractions, exponents and integers too large for 64 bits, such as
    // 18446744073709551616, which may lose precision here.
    double d = 0;
    const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
    // The conversion gives the same code for too large and too small and leaves d unset, so the
    // literal itself must tell them apart: 1e400 is an error, 1e-400 becomes zero with its sign
    // kept.
    if (r.ec == std::errc::result_out_of_range) {
      if (!underflows(lit)) return set_error("number out of range", start);
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != lit.data() + lit.size()) {
      return set_error("invalid number", start);
    }
    out = d;
    return true;
  }

  // True when a literal that the number conversion found out of range is too small rather than
  // too large (its decimal exponent is negative).
  static bool underflows(std::string_view lit) {
    std::size_t k = lit[0] == '-' ? 1 : 0;
    long long position = 0;  // decimal exponent of the first non-zero digit, before 'e'
    bool seen = false, in_fraction = false;
    long long int_digits = 0, leading_fraction_zeros = 0;
    for (; k < lit.size() && lit[k] != 'e' && lit[k] != 'E'; ++k) {
      if (lit[k] == '.') {
        in_fraction = true;
        continue;
      }
      if (!in_fraction) {
        // Zeros ahead of the first non-zero digit do not count towards the magnitude, so the 0 of
        // "0.5" is not an integer digit.
        if (seen || lit[k] != '0') {
          seen = true;
          ++int_digits;
        }
      } else if (!seen) {
        if (lit[k] == '0') {
          ++leading_fraction_zeros;
        } else {
          seen = true;
        }
      }
    }
    // "123e-400" has three integer digits, so its position is 2, and 2 - 400 is negative: too
    // small. "0.001e400" has two leading fraction zeros, so its position is -3, and -3 + 400 is
    // positive: too large.
    position = int_digits > 0 ? int_digits - 1 : -(leading_fraction_zeros + 1);
    long long exponent = 0;
    if (k < lit.size()) {
      ++k;
      bool neg = false;
      if (lit[k] == '+' || lit[k] == '-') neg = lit[k++] == '-';
      for (; k < lit.size(); ++k) {
        // Stops taking in digits once the exponent reaches a billion, which keeps a very long
        // exponent from overflowing the variable.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (lit[k] - '0');
      }
      if (neg) exponent = -exponent;
    }
    return position + exponent < 0;
  }

  // Not owned; the caller's text.
  std::string_view s_;
  const ReadOptions& opt_;
  // Index of the next unread byte, equal to s_.size() at the end.
  std::size_t i_ = 0;
  // Filled by set_error and moved out by run() or failure().
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Writers

enum class Order { kSorted, kInsertion };

// The most a thread's writing buffer keeps between calls (see write_with_scratch).
constexpr std::size_t kScratchKeep = std::size_t{1} << 20;

// The bytes a quoted string writes as they stand: everything but the quotation mark, the
// reverse solidus and the controls below U+0020.
inline bool plain_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// Flattened (the string appends inlined): the writers spend most of their time here, and the
// compiler otherwise calls out for every character appended.
[[gnu::flatten]] void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts (every key, ids, statuses) are plain ASCII: valid UTF-8 with nothing to escape,
  // written in one append after one look at each byte.
  std::size_t plain = 0;
  // Stops at the first byte that is not ASCII or needs an escape. Nothing has been written yet, so
  // the slower path below can start from the beginning.
  while (plain < s.size()) {
    const auto c = static_cast<unsigned char>(s[plain]);
    if (c >= 0x80 || !plain_byte(c)) break;
    ++plain;
  }
  if (plain == s.size()) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  // Declared outside the condition because s may be pointed at it and is read until the end of the
  // function. Ill-formed input is written with U+FFFD in place of the bad bytes, so the output
  // stays valid UTF-8.
  std::string repaired;
  if (!is_valid_utf8(s)) {
    repaired = utf8_lossy(s);
    s = repaired;
  }
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run of bytes that need no escape in one append.
    const std::size_t run = i;
    while (i < s.size() && plain_byte(static_cast<unsigned char>(s[i]))) ++i;
    // Bytes from 0x80 up count as plain, so text that is not ASCII is copied as it stands instead
    // of being escaped.
    if (i > run) out.append(s.data() + run, i - run);
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

template <class Int>
void append_integer(std::string& out, Int v) {
  // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters each, so
  // the conversion cannot run out of room. No terminator is written; r.ptr marks the end.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Handles whatever is neither an array nor an object. Integers and doubles take separate paths so
// that a double keeps its fraction or exponent and reads back as a double.
template <class J>
void append_scalar(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      append_integer(out, v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      append_integer(out, v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      out += number_text(v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      append_quoted(out, v.template get_ref<const std::string&>());
      break;
    default:  // null, and binary or discarded values, which no reader produces
      out += "null";
  }
}

// Writes without any spaces and calls itself once per level of nesting. The order is handed down,
// so it holds for inner objects as well; it matters only for objects that are not Json.
template <class J>
[[gnu::flatten]] void write_compact(std::string& out, const J& v, Order order) {
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write_compact(out, e, order);
    }
    out.push_back(']');
  } else if (v.is_object()) {
    const auto& members = v.template get_ref<const typename J::object_t&>();
    if constexpr (std::is_same_v<J, Json>) {
      // A Json object is a std::map ordered by the key bytes: already in canonical order, and its
      // insertion order is that same order.
      out.push_back('{');
      bool first = true;
      for (const auto& m : members) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, m.first);
        out.push_back(':');
        write_compact(out, m.second, order);
      }
      out.push_back('}');
      return;
    }
    // Sorting moves pointers, not members, so v stays untouched and nothing is copied. For
    // {"b":1,"a":2} the sorted order gives {"a":2,"b":1} and insertion order gives the text
    // unchanged.
    std::vector<const typename J::object_t::value_type*> items;
    items.reserve(members.size());
    for (const auto& m : members) items.push_back(&m);
    if (order == Order::kSorted) {
      // std::string compares as unsigned bytes; a std::map is already in this order.
      std::stable_sort(items.begin(), items.end(),
                       [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    out.push_back('{');
    bool first = true;
    for (const auto* m : items) {
      if (!first) out.push_back(',');
      first = false;
      append_quoted(out, m->first);
      out.push_back(':');
      write_compact(out, m->second, order);
    }
    out.push_back('}');
  } else {
    append_scalar(out, v);
  }
}

// The indent is that of the line on which the value starts; its contents go two spaces deeper and
// the closing bracket returns to it. No line break follows the last bracket.
void write_pretty(std::string& out, const OrderedJson& v, std::size_t indent) {
  const auto newline = [&](std::size_t level) {
    out.push_back('\n');
    out.append(level, ' ');
  };
  if (v.is_array()) {
    // Without this case an empty array would be spread over two lines, as the line break before
    // the closing bracket is unconditional.
    if (v.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      newline(indent + 2);
      write_pretty(out, e, indent + 2);
    }
    newline(indent);
    out.push_back(']');
  } else if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : v.items()) {
      if (!first) out.push_back(',');
      first = false;
      newline(indent + 2);
      append_quoted(out, key);
      out += ": ";
      write_pretty(out, value, indent + 2);
    }
    newline(indent);
    out.push_back('}');
  } else {
    append_scalar(out, v);
  }
}

// Compares by kind first: the integer 1 and the double 1.0 are different. Among doubles the usual
// rules hold, so 0.0 equals -0.0 and NaN equals nothing.
bool equal_numbers(const Json& a, const Json& b) {
  using T = nlohmann::json::value_t;
  const bool a_float = a.type() == T::number_float, b_float = b.type() == T::number_float;
  if (a_float || b_float) {
    return a_float && b_float && a.get<double>() == b.get<double>();
  }
  // Both integers, each signed or unsigned: compare by value.
  const bool a_neg = a.type() == T::number_integer && a.get<std::int64_t>() < 0;
  const bool b_neg = b.type() == T::number_integer && b.get<std::int64_t>() < 0;
  // Negatives are settled before the unsigned comparison, where -1 would turn into
  // 18446744073709551615 and match that number.
  if (a_neg || b_neg) {
    return a_neg && b_neg && a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

}  // namespace

Result<Json> parse(std::string_view text, const ReadOptions& options) {
  return Reader<Json>(text, options).run();
}

// Same grammar, limits and error texts as parse; just the type of the value built differs.
Result<OrderedJson> parse_ordered(std::string_view text, const ReadOptions& options) {
  return Reader<OrderedJson>(text, options).run();
}

namespace {

// Writes into a buffer this thread keeps from one call to the next and hands out an exact copy.
// A large value (a rebuilt order's view runs to hundreds of kilobytes) is then written without
// being copied into ever larger buffers as it grows, and without the fresh pages each of those
// costs; a small one costs one allocation instead of several. The buffer is given back when a
// value larger than a megabyte has grown it, so no thread holds more than that between calls.
template <class Write>
std::string write_with_scratch(Write write) {
  // One buffer per thread needs no lock. The write callback must not come back into this function
  // on the same thread, since the inner call would clear what the outer one has written.
  thread_local std::string scratch;
  scratch.clear();
  write(scratch);
  // Copied, not moved, so that the buffer's memory stays here for the next call and the result is
  // sized to its content.
  std::string out(scratch);
  // Swapping with an empty string releases the memory; clear() would keep the capacity.
  if (scratch.capacity() > kScratchKeep) std::string().swap(scratch);
  return out;
}

}  // namespace

std::string write_canonical(const Json& v) {
  return write_with_scratch([&](std::string& out) { write_compact(out, v, Order::kSorted); });
}

// Sorting the members at each level gives the same bytes as the Json overload for the same
// content, whatever order they were added in.
std::string write_canonical(const OrderedJson& v) {
  return write_with_scratch([&](std::string& out) { write_compact(out, v, Order::kSorted); });
}

// Members stay in the order the value holds them, so two records with equal content can differ in
// their bytes.
std::string write_record(const OrderedJson& v) {
  std::string out;
  write_compact(out, v, Order::kInsertion);
  return out;
}

std::string write_record_pretty(const OrderedJson& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  // Room for the text and its two quotation marks; escapes make the string grow further.
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

std::string number_text(double d) {
  // JSON has no spelling for NaN or the infinities, so they are written as null and do not read
  // back as numbers.
  if (!std::isfinite(d)) return "null";
  // Zero is written apart to keep its sign. The ".0" makes the reader take it as a double again.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+20", then laid out anew.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  std::size_t k = 0;
  if (sci[k] == '-') {
    out.push_back('-');
    ++k;
  }
  // Splits the scientific form into bare digits and an exponent: "-1.2345e+20" leaves the digits
  // 12345 and the exponent 20, with the sign already written.
  std::string digits;
  for (; k < sci.size() && sci[k] != 'e'; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  ++k;  // 'e'
  const bool negative_exponent = sci[k] == '-';
  // The scientific form has a sign after the 'e' even when the exponent is positive, so one
  // character can be skipped in either case.
  ++k;  // sign
  int exponent = 0;
  for (; k < sci.size(); ++k) exponent = exponent * 10 + (sci[k] - '0');
  if (negative_exponent) exponent = -exponent;

  const auto n = static_cast<int>(digits.size());
  // Plain decimals are used from 1e-5 up to just below 1e16: 1e15 is written as 1000000000000000.0
  // and 1e16 as 1e16, 0.00001 as 0.00001 and 0.000001 as 1e-6.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      // Number of digits before the point. 1234.5 has the digits 12345 and the exponent 3, so four
      // go before the point. 1500 has just 15, so two zeros fill it up and ".0" marks it as a
      // double.
      const int int_len = exponent + 1;
      if (n <= int_len) {
        out += digits;
        out.append(static_cast<std::size_t>(int_len - n), '0');
        out += ".0";
      } else {
        out.append(digits, 0, static_cast<std::size_t>(int_len));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(int_len));
      }
    } else {
      out += "0.";
      // For 0.025 the digits are 25 and the exponent is -2, so one zero goes between the point and
      // the digits.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    // 1.5e300 becomes 1.5e300, without a plus sign. A single digit gets no point; the 'e' alone
    // makes the reader take it as a double.
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
  }
  return out;
}

namespace {

// Counts depth as the reader does, empty containers included, so a value that passes can be read
// back under the same limit. It stops at the limit, which also bounds its own recursion.
bool within_depth(const Json& v, std::size_t depth, std::size_t max_depth) {
  if (!v.is_structured()) return true;
  if (depth >= max_depth) return false;
  for (const Json& e : v) {
    if (!within_depth(e, depth + 1, max_depth)) return false;
  }
  return true;
}

}  // namespace

// With max_depth 2, [[1]] passes and [[[]]] does not.
bool within_read_depth(const Json& v, std::size_t max_depth) {
  return within_depth(v, 0, max_depth);
}

bool json_equal(const Json& a, const Json& b) {
  // Numbers go first because the same integer may be held as signed in one value and unsigned in
  // the other, which the type check below would call different.
  if (a.is_number() && b.is_number()) return equal_numbers(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (!json_equal(a[k], b[k])) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      const auto& ma = a.get_ref<const Json::object_t&>();
      const auto& mb = b.get_ref<const Json::object_t&>();
      // Equal sizes are also what keeps ib from running past the end in the loop.
      if (ma.size() != mb.size()) return false;
      // Both maps are in key order, so members pair up one by one.
      auto ib = mb.begin();
      for (const auto& [key, value] : ma) {
        if (ib->first != key || !json_equal(value, ib->second)) return false;
        ++ib;
      }
      return true;
    }
    default:
      return a == b;  // null, boolean, string (byte for byte), binary
  }
}

namespace {

// A key looked up in an object. The map's comparator is transparent and orders keys by their
// bytes as unsigned values; comparing through this type keeps that order but compares the few
// bytes of a key in place, where comparing strings calls out to the C library for every node the
// lookup passes (the reducer looks up members of orders, lines and payments all the time).
struct LookupKey {
  // Not owned; the text must last as long as the lookup.
  std::string_view text;
};

// Must agree with the order the map was built in, or lookups would miss keys that are present.
// Bytes compare as unsigned, so 0xD0 comes after 'z'; when one key is a prefix of the other, the
// shorter comes first, as "id" before "ids".
inline int compare_key_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The map compares a stored key with the sought one in both directions, so both operators are
// needed and must be consistent.
inline bool operator<(const std::string& a, LookupKey b) {
  return compare_key_bytes(a, b.text) < 0;
}
inline bool operator<(LookupKey a, const std::string& b) {
  return compare_key_bytes(a.text, b) < 0;
}

}  // namespace

// Returns a pointer into v, valid while v lives and that member is not removed. Null means that
// the key is absent or v is not an object; a member holding JSON null gives a pointer to it.
const Json* find_key(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto& members = v.get_ref<const Json::object_t&>();
  const auto it = members.find(LookupKey{key});
  return it == members.end() ? nullptr : &it->second;
}

bool key_equal(const Json& a, std::string_view key_a, const Json& b, std::string_view key_b) {
  const Json* va = find_key(a, key_a);
  const Json* vb = find_key(b, key_b);
  // Two absent members are equal; an absent one differs from a present one, even from a present
  // null.
  if (va == nullptr || vb == nullptr) return va == vb;
  return json_equal(*va, *vb);
}

// Returns a copy, nested values included, and makes an absent member look the same as one that
// holds null.
Json json_or_null(const Json& v, std::string_view key) {
  const Json* found = find_key(v, key);
  return found == nullptr ? Json(nullptr) : *found;
}

std::optional<std::int64_t> whole_number(const Json& v) {
  // Tested first because is_number_integer() is true for unsigned values too, and reading a large
  // one as signed would change its value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // Doubles are refused even when whole: 5.0 gives no result.
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// The lenient counterpart of whole_number: it gives a number in every case, clamping what is out
// of range, cutting off fractions and turning an absent or non-numeric value into 0.
std::int64_t json_whole_number(const Json* v) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    // Cuts towards zero: 2.7 becomes 2 and -2.7 becomes -2.
    const double d = std::trunc(v->get<double>());
    if (std::isnan(d)) return 0;
    // The bound is 2^63, which a double holds exactly, unlike 2^63 - 1. Converting a value outside
    // the range would be undefined, so NaN and both ends are settled before the cast. -2^63 itself
    // fits, hence the strict comparison below.
    if (d >= 9223372036854775808.0) return kMax;
    if (d < -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

// Scalars are shown with their value and strings go through quote(), so control characters appear
// escaped. Arrays and objects are named by kind alone, which keeps the message short whatever they
// hold.
std::string describe(const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", number_text(v.get<double>()));
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", quote(v.get_ref<const std::string&>()));
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

// The expected text is inserted as given: the string "x" where "a number" is wanted reads: invalid
// type: string "x", expected a number.
std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

// The reader uses this wording too and adds the line and column to it.
std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

std::string unknown_variant(std::string_view found,
                            std::initializer_list<std::string_view> expected) {
  std::string list;
  // Handled first, as the list built below would be empty and leave the sentence unfinished.
  if (expected.size() == 0) {
    return fmt::format("unknown variant `{}`, there are no variants", found);
  }
  if (expected.size() == 2) {
    list = fmt::format("`{}` or `{}`", *expected.begin(), *(expected.begin() + 1));
  } else {
    // One name stands alone, two are joined by "or" above, and three or more read: one of `a`,
    // `b`, `c`.
    if (expected.size() > 2) list = "one of ";
    bool first = true;
    for (const auto e : expected) {
      if (!first) list += ", ";
      first = false;
      list += fmt::format("`{}`", e);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", found, list);
}

}  // namespace till::json
