/*
 * Decides whether a text is exactly one JSON value, without building a document. One cursor moves
 * forward through the text, and a stack holds the brackets still open. The main loop handles
 * commas and closing brackets and hands the start of each value to a helper that reads a scalar or
 * opens a container. A helper that succeeds leaves the cursor just past what it read; a failure
 * ends the whole check.
 */
#include "store/json_check.h"

#include <charconv>
#include <cstddef>
#include <system_error>
#include <vector>

#include "core/utf8.h"

namespace till::store {

namespace {

// Counts open containers, so a 129th nested one is refused even if empty. It also bounds the
// recursion in value_start.
constexpr std::size_t kMaxDepth = 128;

class Checker {
 public:
  explicit Checker(std::string_view s) : s_(s) {}

  bool run() {
    // Containers still open, innermost last: '[' or '{'.
    std::vector<char> open;
    open.reserve(16);
    skip_ws();
    if (!value_start(open)) return false;
    for (;;) {
      skip_ws();
      // Only white space may follow the outermost value: "1 2" stops here with the cursor at 2 of
      // 3 and is refused.
      if (open.empty()) return i_ == s_.size();
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == ',') {
        ++i_;
        skip_ws();
        // A comma commits to another member, so {"a":1,} fails here on the brace and [1,] fails in
        // number().
        if (open.back() == '{' && !key()) return false;
        if (!value_start(open)) return false;
        continue;
      }
      if ((c == ']' && open.back() == '[') || (c == '}' && open.back() == '{')) {
        ++i_;
        open.pop_back();
        continue;
      }
      return false;
    }
  }

 private:
  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  // A key and its colon, white space after the colon skipped.
  bool key() {
    if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
    skip_ws();
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    ++i_;
    skip_ws();
    return true;
  }

  // One value; an array or object is opened (and closed at once when empty).
  bool value_start(std::vector<char>& open) {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    switch (c) {
      case '"':
        return string();
      case 'n':
        return literal("null");
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case '[':
      case '{': {
        if (open.size() >= kMaxDepth) return false;
        ++i_;
        skip_ws();
        // An empty container is never pushed, so the caller sees it as a finished value, like a
        // scalar.
        if (i_ < s_.size() && s_[i_] == (c == '[' ? ']' : '}')) {
          ++i_;
          return true;
        }
        open.push_back(c);
        if (c == '{') {
          if (!key()) return false;
        }
        // Reading the first element here means that run() meets a comma only after a complete
        // value, so [,1] is refused.
        return value_start(open);  // at most one level deeper per call
      }
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    // Text glued to the word, as in nullx, passes here and is refused by run(), which expects a
    // comma, a closing bracket or the end.
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  static bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  bool hex4(unsigned& unit) {
    // The cursor stands on the 'u', so that byte and four digits must remain.
    if (i_ + 5 > s_.size()) return false;
    unit = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
      const char c = s_[i_ + k];
      if (!is_hex(c)) return false;
      // Setting bit 0x20 folds upper case to lower: 'A' and 'a' both give 10.
      unit = unit * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    i_ += 5;
    return true;
  }

  // Length of the well-formed UTF-8 sequence at i_, or 0.
  std::size_t utf8_sequence() const { return utf8_sequence_length(s_, i_); }

  bool string() {
    ++i_;  // opening quotation mark
    for (;;) {
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c >= 0x80) {
          // A well-formed two-byte sequence stays in the run; anything else is checked below.
          if (!is_two_byte_sequence(s_, i_)) break;
          i_ += 2;
          continue;
        }
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // Raw control bytes, line breaks and tabs included, are valid only as escapes.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = utf8_sequence();
        if (n == 0) return false;
        i_ += n;
        continue;
      }
      ++i_;  // reverse solidus
      if (i_ >= s_.size()) return false;
      switch (s_[i_]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++i_;
          break;
        case 'u': {
          unsigned unit;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
            // Moves from the backslash to the 'u', where hex4 expects the cursor.
            ++i_;
            unsigned low;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          }
          break;
        }
        default:
          return false;
      }
    }
  }

  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool number() {
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    // A leading zero ends the integer part, so in 01 the 1 is left over and the caller refuses it.
    if (s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    // Integers of up to 19 digits always fit; longer ones become doubles, which can overflow.
    const std::size_t ndigits = i_ - start - (s_[start] == '-' ? 1 : 0);
    if (integral && ndigits <= 19) return true;
    // The reader refuses doubles out of range: leave such literals to it.
    double d = 0;
    // A literal such as 1e999 is out of range for a double and is refused, though its grammar is
    // right.
    const auto r = std::from_chars(s_.data() + start, s_.data() + i_, d);
    return r.ec == std::errc() && r.ptr == s_.data() + i_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

// The text is viewed, not copied, and must stay valid during the call; an empty text gives false.
bool quick_json_check(std::string_view text) { return Checker(text).run(); }

}  // namespace till::store
