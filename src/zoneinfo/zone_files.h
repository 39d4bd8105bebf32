// The system's time-zone files for the page. The web engine carries its own zone rules, which can
// be older than the system's; the page formats every time with rules read from these files.
// Pure file reads; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace till::zoneinfo {

// Where the system keeps its zone files and names its own zone; tests point them elsewhere.
struct ZoneSources {
  std::filesystem::path zone_dir = "/usr/share/zoneinfo";
  std::optional<std::string> tz_env;              // the TZ variable, when set
  std::filesystem::path timezone_file = "/etc/timezone";
  std::filesystem::path localtime_link = "/etc/localtime";
};

// The sources of this process: TZDIR and TZ from the environment, the system's files otherwise.
ZoneSources system_zone_sources();

// An IANA zone name as the page may ask for it: one to four segments of letters, digits, "_",
// "+" and "-", joined by "/", at most 64 characters. Nothing else reaches the file system.
bool valid_zone_name(std::string_view name);

// The computer's zone: TZ when it names a zone (a leading ":" dropped), else the first line of
// /etc/timezone, else the zone the /etc/localtime link points to, else "UTC".
std::string system_zone_name(const ZoneSources& sources);

// The bytes of a zone's compiled file (at most 256 KiB, beginning with "TZif"). Fails with
// "Часовой пояс не найден: " followed by the name.
Result<std::string> read_zone_file(const ZoneSources& sources, std::string_view name);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace till::zoneinfo
