/*
 * Keeps one start stamp for the process, which handles built without a stamp of their own take
 * when it is set.
 */
#include "app/app_handle.h"

#include <mutex>

namespace till::app {

StartStamp StartStamp::now(const Clock& clock) {
  StartStamp s;
  s.instant_mono_ms = clock.monotonic_millis();
  std::int64_t wall = clock.now_millis();
  // A negative reading would wrap to a huge unsigned number in the cast, so -5 gives 0.
  s.started_at_ms = wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
  return s;
}

namespace {
std::once_flag g_start_once;
std::atomic<bool> g_start_set{false};
StartStamp g_start;
}  // namespace

void set_process_start(const StartStamp& stamp) {
  std::call_once(g_start_once, [&] {
    g_start = stamp;
    // Stored after the stamp is written: a reader whose acquire load sees true also sees the whole
    // stamp, without a lock.
    g_start_set.store(true, std::memory_order_release);
  });
}

std::optional<StartStamp> process_start() {
  if (!g_start_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_start;
}

// The argument of value_or is evaluated first, so the clock is read even when the cell is set.
AppHandle::AppHandle(ThreadPool& tasks, ThreadPool& blocking, const Clock& clock)
    : AppHandle(tasks, blocking, clock, process_start().value_or(StartStamp::now(clock))) {}

AppHandle::AppHandle(ThreadPool& tasks, ThreadPool& blocking, const Clock& clock, StartStamp start)
    : tasks_(tasks), blocking_(blocking), clock_(clock), start_(start) {}

}  // namespace till::app
