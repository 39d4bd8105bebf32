/*
 * Turns a time, a level, a source and a message into one line of log text. format_log_line drives
 * the rest: it repairs invalid UTF-8 first, then writes the time and level word, the cleaned
 * source, and the message after masking and folding. The work is done on bytes, with multi-byte
 * characters recognised only where white space or control characters matter. No state is kept
 * between calls.
 */
#include "applog/log_text.h"

#include "core/iso_time.h"
#include "core/utf8.h"

namespace till {
namespace {

constexpr std::string_view kFold = " \xE2\x8F\x8E ";  // space, U+23CE, space
constexpr std::string_view kBearer = "Bearer ";

// Compares against ASCII only, so the result does not depend on the locale and bytes of multi-byte
// characters never count as digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-'; }
bool is_token_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// Length in bytes of the Unicode White_Space character at s[i], or 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Reads past the end give 0, which matches none of the continuation bytes below, so a sequence
  // cut off at the end of the text is not taken for white space.
  auto b = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                               // U+2000..
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

std::string_view log_level_word(LogLevel level) {
  switch (level) {
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Info:
      break;
  }
  return "INFO";
}

LogLevel log_level_from_text(std::string_view text) {
  if (text == "warn") return LogLevel::Warn;
  if (text == "error") return LogLevel::Error;
  return LogLevel::Info;
}

// One pass from left to right. At each position a device token is tried first, then a bearer
// token, then a digit run; each branch moves i past all it consumed, so masked text is not looked
// at again. Digits inside a bearer token thus vanish with it: "Bearer 12345678901 x" gives "Bearer
// *** x".
std::string mask_log_text(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // compare shortens its range at the end of the text, so a tail shorter than the prefix is
    // simply unequal.
    if (s.compare(i, kDeviceTokenPrefix.size(), kDeviceTokenPrefix) == 0) {
      out += kDeviceTokenPrefix;
      out += "***";
      i += kDeviceTokenPrefix.size();
      while (i < n && is_token_char(s[i])) ++i;
      continue;
    }
    if (s.compare(i, kBearer.size(), kBearer) == 0) {
      out += "Bearer ***";
      i += kBearer.size();
      while (i < n && white_space_at(s, i) == 0) ++i;
      continue;
    }
    const char c = s[i];
    if (is_digit(c) || (c == '+' && i + 1 < n && is_digit(s[i + 1]))) {
      const std::size_t start = i;
      std::size_t digits = 0;
      if (c == '+') ++i;
      // One or two separators may stand between digits, and only when a digit follows them. Three
      // end the run, and trailing ones stay in the text: "1234567890--x" becomes "********90--x".
      while (i < n) {
        const char d = s[i];
        if (is_digit(d)) {
          ++digits;
          ++i;
        } else if (is_separator(d) && i + 1 < n && is_digit(s[i + 1])) {
          ++i;
        } else if (is_separator(d) && i + 2 < n && is_separator(s[i + 1]) && is_digit(s[i + 2])) {
          i += 2;
        } else {
          break;
        }
      }
      // Short runs are copied as written, with their plus sign and separators.
      if (digits < 10) {
        out.append(s.substr(start, i - start));
      } else {
        // The run ends with a digit; its last two digits may stand either side of a separator.
        char last[2];
        int found = 0;
        // Walks back from the end and fills last from right to left: for "123456789-0" it takes 0,
        // skips the hyphen and takes 9, giving "90". Ten digits or more guarantee that both places
        // are filled.
        for (std::size_t k = i; k > start && found < 2;) {
          --k;
          if (is_digit(s[k])) last[1 - found++] = s[k];
        }
        out.append(digits - 2, '*');
        out.append(last, 2);
      }
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string fold_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out += kFold;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The C1 controls take two bytes in UTF-8, C2 and then 80 to 9F, and are dropped as a pair; C2 A0,
// the no-break space, is kept. Nothing is masked here.
std::string clean_log_source(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    const auto c = static_cast<unsigned char>(source[i]);
    if (c == '\n' || c == '\r') {
      out += kFold;
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else if (c == 0xC2 && i + 1 < source.size() &&
               static_cast<unsigned char>(source[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(source[i + 1]) <= 0x9F) {
      ++i;  // a C1 control character (U+0080..U+009F)
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string format_log_time(std::int64_t ms) { return format_iso_time(ms); }

std::string format_log_line(std::int64_t ms, LogLevel level, std::string_view source,
                            std::string_view message) {
  // source and message may be pointed at these strings below, so they must live until the line is
  // built. Valid input is used without a copy.
  std::string clean_source, clean_message;
  if (!is_valid_utf8(source)) {
    clean_source = utf8_lossy(source);
    source = clean_source;
  }
  if (!is_valid_utf8(message)) {
    clean_message = utf8_lossy(message);
    message = clean_message;
  }
  std::string line = format_log_time(ms);
  line += ' ';
  line += log_level_word(level);
  line += " [";
  line += clean_log_source(source);
  line += "] ";
  line += fold_line_breaks(mask_log_text(message));
  // Added after folding, so the message cannot bring in another line feed.
  line += '\n';
  return line;
}

}  // namespace till
