// ServerClock: the fake server's wall clock, the real clock plus a settable offset. One per
// FakeCloud, shared by every model that stamps a time (operation answers, heartbeats, print
// leases), so a test that moves the server's clock moves it for every route. Thread-safe.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace till::fake_cloud {

class ServerClock {
 public:
  void set_offset_ms(std::int64_t ms) { offset_ms_.store(ms); }

  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           offset_ms_.load();
  }

  // The server's time `add_ms` from now as "YYYY-MM-DDTHH:MM:SS.mmmZ".
  std::string iso(std::int64_t add_ms = 0) const { return iso_at(now_ms() + add_ms); }

  // The time `ms` since 1970 as "YYYY-MM-DDTHH:MM:SS.mmmZ".
  static std::string iso_at(std::int64_t ms) {
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
  }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

}  // namespace till::fake_cloud
