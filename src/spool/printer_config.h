// The printer settings that printing reads (one printer of config.json). Stand-in until the
// settings records land in src/settings: the names and defaults are those of the settings file,
// and this header will then only re-export them. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  std::uint8_t width = 48;
  bool cut = true;
  std::vector<std::string> stations;
  bool kitchen_default = true;
  bool check_paper = false;
};

}  // namespace till
