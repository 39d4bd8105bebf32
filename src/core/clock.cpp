/*
 * Provides the real clocks, with wall time and monotonic time read from separate standard clocks,
 * so setting the system time does not disturb measured waits.
 */
#include "core/clock.h"

#include <chrono>

namespace till {
namespace {

class SystemClock : public Clock {
 public:
  std::int64_t now_millis() const override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : ms;
  }
  std::int64_t monotonic_millis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

const Clock& system_clock() {
  // Built on the first call, which the language makes safe between threads, and shared by later
  // callers.
  static const SystemClock clock;
  return clock;
}

std::int64_t now_millis() { return system_clock().now_millis(); }

}  // namespace till
