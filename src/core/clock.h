// Clocks: the wall clock (milliseconds since 1970 for stamps) and the monotonic clock (for waits
// and ages). Code that stamps or measures takes a Clock& so tests can set the time; system_clock()
// is the real one. Any thread may read a clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace till {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch; 0 when the system clock is before 1970.
  virtual std::int64_t now_millis() const = 0;
  // Milliseconds on a clock that never goes back; its origin is arbitrary.
  virtual std::int64_t monotonic_millis() const = 0;
};

// The real clocks.
const Clock& system_clock();

// Convenience for the real wall clock.
std::int64_t now_millis();

// A clock that tests set and advance by hand.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::int64_t now = 0, std::int64_t mono = 0) : now_(now), mono_(mono) {}
  std::int64_t now_millis() const override { return now_.load(); }
  std::int64_t monotonic_millis() const override { return mono_.load(); }
  void set_now(std::int64_t ms) { now_.store(ms); }
  // Moves both clocks forward.
  void advance(std::int64_t ms) {
    now_.fetch_add(ms);
    mono_.fetch_add(ms);
  }

 private:
  std::atomic<std::int64_t> now_;
  std::atomic<std::int64_t> mono_;
};

}  // namespace till
