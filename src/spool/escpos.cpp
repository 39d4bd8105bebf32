/*
 * Turns UTF-8 text lines into the single bytes of one of two code pages, and such bytes back into
 * UTF-8. Both directions use the same tables, which are built through iconv on first use and only
 * read after that. Encoding goes one code point at a time: controls are dropped, the page itself
 * is tried first, then the replacement list, and a question mark stands in when both fail. The
 * framing function puts the encoded lines between the printer commands.
 */
#include "spool/escpos.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/utf8.h"

namespace till {
namespace {

// Lies above U+10FFFF, so it cannot collide with a real character, not even with NUL, which is a
// valid entry.
constexpr char32_t kNone = 0xFFFFFFFF;

// One code page: byte -> code point and code point (below U+10000) -> byte, both read from iconv.
struct CodeTable {
  std::array<char32_t, 256> decode{};
  // A signed 16-bit entry holds both the bytes 0 to 255 and -1 for "not in this page".
  std::vector<std::int16_t> encode = std::vector<std::int16_t>(0x10000, -1);
};

// If iconv does not know the name, the table stays empty: decoding falls back to the byte's own
// number and encoding yields only question marks, even for ASCII.
CodeTable build_table(const char* iconv_name) {
  CodeTable t;
  iconv_t cd = iconv_open("UTF-32LE", iconv_name);
  for (int b = 0; b < 256; ++b) {
    t.decode[b] = kNone;
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t inleft = 1;
    std::size_t outleft = sizeof(out);
    // Puts the converter back in its initial state, so a byte that failed cannot affect the next
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<std::size_t>(-1) &&
        outleft == sizeof(out) - 4) {
      char32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
      t.decode[b] = cp;
      // The first byte that maps to a code point keeps it, so encoding gives the lowest such byte.
      if (cp < 0x10000 && t.encode[cp] < 0) t.encode[cp] = static_cast<std::int16_t>(b);
    }
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return t;
}

const CodeTable& table_for(Codepage cp) {
  // The first call builds both tables, whichever page it asks for; the language makes that
  // initialisation thread-safe, and later reads need no lock.
  static const CodeTable cp866 = build_table("IBM866");
  static const CodeTable cp1251 = build_table("WINDOWS-1251");
  return cp == Codepage::Cp866 ? cp866 : cp1251;
}

// What replaces a character that the code page lacks; empty when the table has no entry.
std::u32string_view replacement_for(char32_t c) {
  switch (c) {
    case 0x2009:
    case 0x202F:
      return U" ";
    case 0x00AB:
    case 0x00BB:
    case 0x201C:
    case 0x201D:
    case 0x201E:
      return U"\"";
    case 0x2018:
    case 0x2019:
    case 0x201A:
      return U"'";
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return U"-";
    case 0x2026:
      return U"...";
    case 0x00D7:
      return U"x";
    case 0x20B8:
      return U"тг";
    case 0x0406:
      return U"I";
    case 0x0456:
      return U"i";
    case 0x04D8:
      return U"А";
    case 0x04D9:
      return U"а";
    case 0x0492:
      return U"Г";
    case 0x0493:
      return U"г";
    case 0x049A:
      return U"К";
    case 0x049B:
      return U"к";
    case 0x04A2:
      return U"Н";
    case 0x04A3:
      return U"н";
    case 0x04E8:
      return U"О";
    case 0x04E9:
      return U"о";
    case 0x04AE:
    case 0x04B0:
      return U"У";
    case 0x04AF:
    case 0x04B1:
      return U"у";
    case 0x04BA:
      return U"Х";
    case 0x04BB:
      return U"х";
    default:
      return {};
  }
}

// The bound keeps characters such as emoji, above U+FFFF, from indexing past the table.
inline int encode_one(const CodeTable& t, char32_t c) { return c < 0x10000 ? t.encode[c] : -1; }

// Reads one code point of UTF-8 at s[i]; an ill-formed sequence gives U+FFFD and one byte.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Continuation bytes and the overlong leads C0 and C1 get length 0 and count as ill-formed.
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte. For E2 82 B8 it leaves 2, then 0x82, then
  // 0x20B8, the tenge sign.
  char32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_encoded(Bytes& out, std::string_view line, const CodeTable& t) {
  std::size_t i = 0;
  while (i < line.size()) {
    char32_t c = next_code_point(line, i);
    // Dropping controls keeps text from starting a printer command or adding a line feed of its
    // own.
    if (c <= 31 || (c >= 127 && c <= 159)) continue;
    int b = encode_one(t, c);
    if (b >= 0) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    std::u32string_view rep = replacement_for(c);
    if (rep.empty()) {
      out.push_back('?');
      continue;
    }
    // Replacements are encoded through the same page: the tenge sign becomes two letters, E2 A3 in
    // cp866.
    for (char32_t r : rep) {
      int rb = encode_one(t, r);
      out.push_back(rb >= 0 ? static_cast<char>(rb) : '?');
    }
  }
}

}  // namespace

Bytes encode_for_printer(std::string_view line, Codepage codepage) {
  Bytes out;
  out.reserve(line.size());
  append_encoded(out, line, table_for(codepage));
  return out;
}

Bytes build_escpos_bytes(const std::vector<std::string>& lines, Codepage codepage,
                         std::uint8_t table, bool cut) {
  const CodeTable& t = table_for(codepage);
  // The frame takes at most 12 bytes, and no character encodes to more bytes than its UTF-8 form,
  // so this reservation suffices.
  std::size_t total = 16;
  for (const auto& l : lines) total += l.size() + 1;
  Bytes out;
  out.reserve(total);
  out.append("\x1B\x40\x1B\x74", 4);
  out.push_back(static_cast<char>(table));
  for (const auto& l : lines) {
    append_encoded(out, l, t);
    out.push_back('\n');
  }
  out.append("\x1B\x64\x04", 3);
  // The explicit length matters: the command ends in a zero byte, which a plain C string append
  // would lose.
  if (cut) out.append("\x1D\x56\x42\x00", 4);
  return out;
}

std::uint8_t printer_code_table(const PrinterConfig& printer) {
  if (printer.codepage_table) return *printer.codepage_table;
  return printer.codepage == Codepage::Cp866 ? 17 : 46;
}

std::string decode_codepage(std::string_view bytes, Codepage codepage) {
  const CodeTable& t = table_for(codepage);
  std::string out;
  // Two bytes per character fits Cyrillic; it is only an estimate, and the string grows for longer
  // ones.
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    char32_t cp = t.decode[b];
    append_utf8(out, cp == kNone ? static_cast<char32_t>(b) : cp);
  }
  return out;
}

}  // namespace till
