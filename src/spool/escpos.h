// Printer bytes: a document's text lines encoded in the printer's single-byte code page (IBM866 or
// windows-1251, through iconv-built tables) with the replacements for characters the page lacks,
// wrapped in the ESC/POS commands every printer gets. Also the decoders the stub printer uses.
// Pure functions; any thread (the tables are built once, thread-safely).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/printer_config.h"

namespace till {

using Bytes = std::string;  // raw printer bytes

// Encodes one line: controls are dropped, characters the page lacks are replaced or become "?".
Bytes encode_for_printer(std::string_view line, Codepage codepage);

// ESC @, ESC t n, every line followed by LF, ESC d 4 and, with cut, GS V 66 0.
Bytes build_escpos_bytes(const std::vector<std::string>& lines, Codepage codepage,
                         std::uint8_t table, bool cut);

// The printer's ESC t number: its explicit codepageTable, else 17 (cp866) or 46 (cp1251).
std::uint8_t printer_code_table(const PrinterConfig& printer);

// Decodes single-byte text of the code page into UTF-8. Every byte decodes (a byte the page leaves
// undefined becomes the control of the same number).
std::string decode_codepage(std::string_view bytes, Codepage codepage);

}  // namespace till
