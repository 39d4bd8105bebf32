// PrinterConfig: one receipt or kitchen printer of the till (how bytes reach it, its code page,
// line width, cutting, stations, paper check), with its enums Codepage and Connection and their
// JSON forms. Read from an object or an array, always written as an object with all thirteen
// keys. A plain value, copied wherever it is needed; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"

namespace till {

enum class Codepage { Cp866, Cp1251 };
enum class Connection { Network, System };

struct PrinterConfig {
  std::string id;
  std::string name;
  Connection connection = Connection::Network;
  std::string host;
  std::string system_name;
  std::uint16_t port = 9100;
  Codepage codepage = Codepage::Cp866;
  std::optional<std::uint8_t> codepage_table;
  std::uint8_t width = 0;
  bool cut = true;
  std::vector<std::string> stations;
  bool kitchen_default = true;
  bool check_paper = false;

  bool operator==(const PrinterConfig&) const = default;
};

// "cp866" / "cp1251" and "network" / "system".
std::string_view codepage_text(Codepage codepage);
std::string_view connection_text(Connection connection);

// The text, or an object with exactly that one key and a null value; case-sensitive.
Result<Codepage> codepage_from_json(const json::Json& v);
Result<Connection> connection_from_json(const json::Json& v);

// An array of texts; one element of another type fails the whole list.
Result<std::vector<std::string>> string_list_from_json_array(const json::Json& v);

// Object form (unknown keys skipped; id, name, codepage and width required, in that order) or
// array form (fields in declared order, at most 13). Failures carry the reader's message.
Result<PrinterConfig> printer_config_from_json(const json::Json& v);

// The object form with all thirteen keys in declared order.
json::OrderedJson printer_config_to_json(const PrinterConfig& printer);

}  // namespace till
