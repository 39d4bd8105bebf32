// StartStamp: the moment the process started, written once at the very beginning of run_app and
// read by the boot snapshot. Any thread; the first setter wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace till::shell {

struct StartStamp {
  std::chrono::steady_clock::time_point instant;
  std::uint64_t started_at_ms = 0;  // wall clock, ms since the epoch; 0 before the epoch
};

// Sets the stamp from the clocks unless it is already set; answers the stamp in force.
const StartStamp& set_start_stamp();
std::optional<StartStamp> start_stamp();

}  // namespace till::shell
