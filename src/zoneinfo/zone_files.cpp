/*
 * Finds the computer's time zone, checks zone names, reads compiled zone files and encodes bytes
 * as base64. The environment is read once into a ZoneSources value, which callers pass on to the
 * lookups, so the functions share no state. A name has to pass valid_zone_name() before it is
 * joined to the zone folder or returned as the computer's zone; the fixed fallback "UTC" is the
 * one exception.
 */
#include "zoneinfo/zone_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace till::zoneinfo {

namespace {

constexpr std::size_t kMaxZoneFile = 256 * 1024;

bool zone_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '-';
}

// Only the end is cut, so a line with leading spaces still fails the name check.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

ZoneSources system_zone_sources() {
  ZoneSources s;
  // An empty TZDIR counts as unset, since an empty folder would make zone names relative to the
  // working directory.
  if (const char* dir = std::getenv("TZDIR"); dir && *dir) s.zone_dir = dir;
  if (const char* tz = std::getenv("TZ"); tz) s.tz_env = tz;
  return s;
}

bool valid_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  int segments = 1;
  std::size_t segment_length = 0;
  for (char c : name) {
    if (c == '/') {
      // An empty segment refuses "/etc/passwd" and "Asia//Almaty". A ".." is refused by
      // zone_char(), which has no dot.
      if (segment_length == 0) return false;
      ++segments;
      segment_length = 0;
      continue;
    }
    if (!zone_char(c)) return false;
    ++segment_length;
  }
  return segment_length > 0 && segments <= 4;
}

std::string system_zone_name(const ZoneSources& sources) {
  if (sources.tz_env) {
    std::string tz = *sources.tz_env;
    if (!tz.empty() && tz.front() == ':') tz.erase(0, 1);
    if (valid_zone_name(tz)) return tz;
  }
  if (std::ifstream in(sources.timezone_file); in) {
    std::string line;
    std::getline(in, line);
    line = trimmed(line);
    if (valid_zone_name(line)) return line;
  }
  std::error_code ec;
  // The error code form does not throw when the path is missing or is a regular file; both then
  // end in "UTC".
  auto target = std::filesystem::read_symlink(sources.localtime_link, ec);
  if (!ec) {
    const std::string text = target.generic_string();
    const std::string marker = "zoneinfo/";
    // The last marker counts, and what follows it is the name: "/usr/share/zoneinfo/Europe/Berlin"
    // gives "Europe/Berlin".
    if (auto at = text.rfind(marker); at != std::string::npos) {
      std::string name = text.substr(at + marker.size());
      if (valid_zone_name(name)) return name;
    }
  }
  return "UTC";
}

Result<std::string> read_zone_file(const ZoneSources& sources, std::string_view name) {
  const std::string not_found = "Часовой пояс не найден: " + std::string(name);
  if (!valid_zone_name(name)) return fail(not_found);
  std::ifstream in(sources.zone_dir / std::string(name), std::ios::binary);
  if (!in) return fail(not_found);
  std::string bytes;
  // One byte over the limit is asked for, so a file that is too large shows itself without being
  // read whole.
  bytes.resize(kMaxZoneFile + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // Content shorter than four bytes compares unequal, so an empty file fails here as well.
  if (bytes.size() > kMaxZoneFile || bytes.compare(0, 4, "TZif") != 0) return fail(not_found);
  return bytes;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    const auto c = static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[a >> 2];
    out += kAlphabet[((a & 3) << 4) | (b >> 4)];
    out += kAlphabet[((b & 15) << 2) | (c >> 6)];
    out += kAlphabet[c & 63];
  }
  // One or two bytes are left over. "f" (102) gives index 25, "Z", then index 32, "g", and two
  // padding signs.
  if (i < bytes.size()) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const bool two = i + 1 < bytes.size();
    const auto b = two ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    out += kAlphabet[a >> 2];
    out += kAlphabet[((a & 3) << 4) | (b >> 4)];
    out += two ? kAlphabet[(b & 15) << 2] : '=';
    out += '=';
  }
  return out;
}

}  // namespace till::zoneinfo
