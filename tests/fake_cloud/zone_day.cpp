/*
 * Computes local dates by reading the binary zone file format directly, leaving the process's own
 * time zone setting alone. date_in_zone asks zone_offset_seconds for the offset, which picks the
 * matching entry out of the bytes zone_bytes caches. The cache is the only shared state and has
 * its own mutex.
 */
#include "zone_day.h"

#include <time.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>

#include "zoneinfo/zone_files.h"

namespace till::fake_cloud {

namespace {

// Reads n big-endian bytes. Four-byte values are sign-extended, so FF FF F1 F0 gives -3600 rather
// than a large positive number; callers check the bounds.
std::int64_t be(std::string_view b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// The zone files read so far (an empty text for a zone that cannot be read).
std::string zone_bytes(const std::string& zone) {
  static std::mutex mu;
  static std::map<std::string, std::string> files;
  std::lock_guard<std::mutex> l(mu);
  auto it = files.find(zone);
  if (it == files.end()) {
    // A failed read is cached as well, so that zone is not tried again in this process.
    auto file = zoneinfo::read_zone_file(zoneinfo::system_zone_sources(), zone);
    it = files.emplace(zone, file ? *file : std::string()).first;
  }
  return it->second;
}

}  // namespace

std::int64_t zone_offset_seconds(const std::string& zone, std::int64_t ms) {
  const std::string file = zone_bytes(zone);
  std::string_view b = file;
  auto counts = [&](std::size_t at) {
    struct C {
      std::int64_t isut, isstd, leap, time, type, chars;
    };
    return C{be(b, at + 20, 4), be(b, at + 24, 4), be(b, at + 28, 4),
             be(b, at + 32, 4), be(b, at + 36, 4), be(b, at + 40, 4)};
  };
  // Must precede counts(0), which reads up to byte 43; an empty text ends here with offset 0.
  if (b.size() < 44) return 0;
  std::size_t at = 0;
  std::size_t width = 4;
  auto c = counts(0);
  if (b[4] >= '2') {
    // Skip the 32-bit block to the 64-bit one.
    at = 44 + c.time * 4 + c.time + c.type * 6 + c.chars + c.leap * 8 + c.isstd + c.isut;
    if (b.size() < at + 44) return 0;
    c = counts(at);
    width = 8;
  }
  // After the 44-byte header come transition times, one type index per transition, then 6-byte
  // type records. With at 0, width 4 and two transitions these start at 44, 52 and 54.
  std::size_t times = at + 44;
  std::size_t indices = times + c.time * width;
  std::size_t types = indices + c.time;
  if (b.size() < types + c.type * 6 || c.type == 0) return 0;
  std::int64_t t = ms / 1000;
  // Before the first transition the first type holds; after it, the type of the last one passed.
  std::size_t type = 0;
  for (std::int64_t i = 0; i < c.time; ++i) {
    // Transition times ascend, so the first later one ends the search.
    if (be(b, times + i * width, width) > t) break;
    type = static_cast<unsigned char>(b[indices + i]);
  }
  if (static_cast<std::int64_t>(type) >= c.type) return 0;
  return be(b, types + type * 6, 4);
}

std::string date_in_zone(std::int64_t ms, const std::string& zone) {
  // Shifting first lets gmtime_r produce the local date: 23:30 UTC with offset 7200 becomes 01:30
  // the next day.
  time_t secs = static_cast<time_t>(ms / 1000 + zone_offset_seconds(zone, ms));
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

}  // namespace till::fake_cloud
