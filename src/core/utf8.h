// UTF-8 helpers for texts that cross the bridge, the log and printers. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace till {

// True when bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at bytes[pos] (1 for ASCII), or 0 when the
// sequence there is ill-formed or cut short.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// True when a well-formed two-byte sequence (U+0080 to U+07FF, Cyrillic among them) starts at
// bytes[pos]: the scanners' fast path, which leaves every other sequence to the full check.
inline bool is_two_byte_sequence(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  return lead >= 0xC2 && lead <= 0xDF && pos + 1 < bytes.size() &&
         (static_cast<unsigned char>(bytes[pos + 1]) & 0xC0) == 0x80;
}

// Decodes bytes as UTF-8, replacing each ill-formed sequence with U+FFFD (maximal subparts, as
// the Unicode standard recommends), and returns well-formed UTF-8.
std::string utf8_lossy(std::string_view bytes);

// Decodes well-formed UTF-8 into code points; stops at the first ill-formed byte.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Removes leading and trailing Unicode White_Space.
std::string trim_white_space(std::string_view text);

// Counts of well-formed UTF-8 text: characters (code points) and UTF-16 code units.
std::size_t utf8_char_count(std::string_view text);
std::size_t utf16_unit_count(std::string_view text);

// The longest prefix of at most max_chars characters.
std::string utf8_prefix_chars(std::string_view text, std::size_t max_chars);

}  // namespace till
