/*
 * Keeps one process-wide start time, read from both clocks by the first setter and unchanged
 * afterwards; readers get nothing until it is complete.
 */
#include "shell/start_stamp.h"

#include <atomic>
#include <mutex>

namespace till::shell {

namespace {
std::once_flag g_once;
StartStamp g_stamp;
std::atomic<bool> g_set{false};
}  // namespace

const StartStamp& set_start_stamp() {
  std::call_once(g_once, [] {
    g_stamp.instant = std::chrono::steady_clock::now();
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    g_stamp.started_at_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    // Stored last, so a reader whose acquire load sees true also sees both fields written.
    g_set.store(true, std::memory_order_release);
  });
  return g_stamp;
}

std::optional<StartStamp> start_stamp() {
  if (!g_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_stamp;
}

}  // namespace till::shell
