// The ESC/POS encoder over random UTF-8 (and bytes that are not UTF-8) in both code pages. The
// first input byte picks the code page, the cut and the table number; the rest is the document,
// one line per line feed. Checked: a line never carries a control byte (so no text can smuggle a
// printer command), each well-formed line takes one column per printable character except the
// two replacements that are longer (the ellipsis on IBM866 printers, the tenge sign), and the
// document is framed as every printer expects.
#include <vector>

#include "core/utf8.h"
#include "fuzz/check.h"
#include "spool/escpos.h"

using namespace till;

namespace {

// The columns a well-formed line takes under the width rules of the replacement table.
std::size_t expected_columns(std::string_view line, Codepage page) {
  std::size_t columns = 0;
  for (char32_t c : utf8_to_u32(line)) {
    if (c <= 31 || (c >= 127 && c <= 159)) continue;
    if (c == 0x2026 && page == Codepage::Cp866) {
      columns += 3;  // "..."
    } else if (c == 0x20B8) {
      columns += 2;  // "тг"
    } else {
      columns += 1;
    }
  }
  return columns;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Codepage page = (data[0] & 1) ? Codepage::Cp1251 : Codepage::Cp866;
  const bool cut = (data[0] & 2) != 0;
  const auto table = static_cast<std::uint8_t>(data[0] >> 2);
  const std::string_view text = fuzz::as_text(data + 1, size - 1);

  std::vector<std::string> lines;
  std::size_t framed = 5 + 3 + (cut ? 4 : 0);
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::string bytes = encode_for_printer(line, page);
    for (unsigned char b : bytes) FUZZ_CHECK(b >= 0x20 && b != 0x7F, "a control byte in a line");
    if (is_valid_utf8(line)) {
      FUZZ_CHECK(bytes.size() == expected_columns(line, page), "a line breaks its width rules");
    }
    framed += bytes.size() + 1;
    lines.emplace_back(line);
    start = end + 1;
  }

  const std::string doc = build_escpos_bytes(lines, page, table, cut);
  FUZZ_CHECK(doc.size() == framed, "the document's length is not its lines plus the frame");
  FUZZ_CHECK(
      doc.compare(0, 4, "\x1B\x40\x1B\x74") == 0 && static_cast<std::uint8_t>(doc[4]) == table,
      "the document does not start with reset and table");
  const std::string_view tail = cut ? std::string_view("\x1B\x64\x04\x1D\x56\x42\x00", 7)
                                    : std::string_view("\x1B\x64\x04", 3);
  FUZZ_CHECK(std::string_view(doc).substr(doc.size() - tail.size()) == tail,
             "the document does not end with feed and cut");
  // The stub printer's decoder reads every byte the encoder writes.
  FUZZ_CHECK(is_valid_utf8(decode_codepage(doc, page)), "decoded printer bytes are not UTF-8");
  return 0;
}
