/*
 * Checks the exact bytes built for a printer, the decoding back to text and the lines of the test
 * page. Byte results are compared as spaced hex, so a failure shows readable values instead of raw
 * controls. The test page is checked by line index, which shifts with the optional station lines,
 * so the same printer record is changed step by step to cover each layout.
 */
#include "spool/escpos.h"

#include <gtest/gtest.h>

#include "spool/printer_checks.h"

namespace till {
namespace {

// Goes through unsigned char because a plain char may be negative from 0x80 up, and shifting it
// would index outside the digit string.
std::string hex(std::string_view b) {
  std::string out;
  for (char c : b) {
    if (!out.empty()) out.push_back(' ');
    static const char* d = "0123456789ABCDEF";
    auto u = static_cast<unsigned char>(c);
    out.push_back(d[u >> 4]);
    out.push_back(d[u & 15]);
  }
  return out;
}

// Table 17 appears as 11 in hex. Two empty lines still give two line feeds, 0A 0A, since a line
// feed follows each line whatever its content.
TEST(Escpos, EmptyDocumentFramesWithAndWithoutCut) {
  EXPECT_EQ(hex(build_escpos_bytes({}, Codepage::Cp866, 17, true)),
            "1B 40 1B 74 11 1B 64 04 1D 56 42 00");
  EXPECT_EQ(hex(build_escpos_bytes({}, Codepage::Cp866, 17, false)), "1B 40 1B 74 11 1B 64 04");
  EXPECT_EQ(hex(build_escpos_bytes({"", ""}, Codepage::Cp1251, 0, false)),
            "1B 40 1B 74 00 0A 0A 1B 64 04");
}

TEST(Escpos, CodeTableNumber) {
  PrinterConfig p;
  p.codepage = Codepage::Cp866;
  EXPECT_EQ(printer_code_table(p), 17);
  p.codepage = Codepage::Cp1251;
  EXPECT_EQ(printer_code_table(p), 46);
  p.codepage_table = 0;  // an explicit 0 is a real table number
  EXPECT_EQ(printer_code_table(p), 0);
  // Five bytes make ten digits and four spaces, hence the 14 characters compared.
  EXPECT_EQ(hex(build_escpos_bytes({}, p.codepage, printer_code_table(p), false)).substr(0, 14),
            "1B 40 1B 74 00");
}

TEST(Escpos, EncodesAndReplaces) {
  struct Case {
    const char* text;
    Codepage page;
    const char* bytes;
  };
  // The same text is often listed for both pages, because a character kept by one may be replaced
  // in the other: the opening guillemet is AB in cp1251 but a plain quote, 22, in cp866. The text
  // with an escape byte is split into two literals, as the following "d" would otherwise be read
  // as another hex digit.
  const Case cases[] = {
      {"₸", Codepage::Cp866, "E2 A3"},
      {"₸", Codepage::Cp1251, "F2 E3"},
      {"€", Codepage::Cp866, "3F"},
      {"€", Codepage::Cp1251, "88"},
      {"a\tb\rc\x1b"
       "d\u0085e\x7f",
       Codepage::Cp866, "61 62 63 64 65"},
      {"«Кухня»", Codepage::Cp866, "22 8A E3 E5 AD EF 22"},
      {"«Кухня»", Codepage::Cp1251, "AB CA F3 F5 ED FF BB"},
      {"Қазақша", Codepage::Cp866, "8A A0 A7 A0 AA E8 A0"},
      {"2×3 – 1…", Codepage::Cp866, "32 78 33 20 2D 20 31 2E 2E 2E"},
      {"– …", Codepage::Cp1251, "96 20 85"},
      {"\u00a0№", Codepage::Cp866, "FF FC"},
      {"\u00a0№", Codepage::Cp1251, "A0 B9"},
      {"😀中", Codepage::Cp866, "3F 3F"},
      {"Үү Ұұ Іі", Codepage::Cp866, "93 E3 20 93 E3 20 49 69"},
      {"Іі", Codepage::Cp1251, "B2 B3"},
      {"\xff", Codepage::Cp866, "3F"},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(encode_for_printer(c.text, c.page)), c.bytes) << c.text;
  }
}

TEST(Escpos, DecodesBothPages) {
  EXPECT_EQ(decode_codepage("\xE2\xA3", Codepage::Cp866), "тг");
  EXPECT_EQ(decode_codepage("\xF2\xE3\x88", Codepage::Cp1251), "тг€");
}

TEST(TestPage, WidthAtLeast24WithRuler) {
  PrinterConfig p;
  p.name = "Кухня";
  p.width = 16;
  p.host = " 10.0.0.5 ";
  // Without stations the page has 13 lines and the connection is at index 3; the width 16 is
  // raised to 24.
  auto lines = build_test_page_lines(p, std::nullopt);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], std::string(24, '='));
  EXPECT_EQ(lines[1], "ПРОВЕРКА ПЕЧАТИ");
  EXPECT_EQ(lines[2], "Принтер: Кухня");
  EXPECT_EQ(lines[3], "Подключение: сеть 10.0.0.5:9100");
  EXPECT_EQ(lines[4], "Кодировка: Cp866, таблица 17");
  EXPECT_EQ(lines[6], "Ширина: 24 символов");
  EXPECT_EQ(lines[7], std::string(24, '-'));
  EXPECT_EQ(lines[11], "123456789012345678901234");
  EXPECT_EQ(lines[12], std::string(24, '='));

  p.width = 48;
  p.connection = Connection::System;
  p.system_name = " POS-80 ";
  p.codepage = Codepage::Cp1251;
  // An empty list differs from no list: it adds the stations line with a dash, and the default
  // line follows because kitchen_default is still true.
  lines = build_test_page_lines(p, std::vector<std::string>{});
  EXPECT_EQ(lines[0].size(), 48u);
  EXPECT_EQ(lines[3], "Цеха: —");
  EXPECT_EQ(lines[4], "По умолчанию: да (остальные цеха)");
  EXPECT_EQ(lines[5], "Подключение: система, POS-80");
  EXPECT_EQ(lines[6], "Кодировка: Cp1251, таблица 46");

  // Without the default line, the connection moves up from index 5 to 4.
  p.kitchen_default = false;
  lines = build_test_page_lines(p, std::vector<std::string>{"Гриль", "Бар"});
  EXPECT_EQ(lines[3], "Цеха: Гриль, Бар");
  EXPECT_EQ(lines[4], "Подключение: система, POS-80");
}

}  // namespace
}  // namespace till
