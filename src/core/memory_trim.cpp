/*
 * Limits how much freed heap the process holds, through glibc's mallopt and a thread that trims
 * between waits its stop token can cut short.
 */
#include "core/memory_trim.h"

#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace till {

void limit_allocator_areas(int areas) { mallopt(M_ARENA_MAX, areas); }

MemoryTrimmer::MemoryTrimmer(std::chrono::milliseconds interval, std::function<void()> trim) {
  if (!trim) trim = [] { malloc_trim(0); };
  thread_ = std::jthread([interval, trim = std::move(trim)](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "memory-trim");
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(mu);
    // The predicate is always false, so timeout and stop both enter the body; the check there
    // tells them apart.
    while (!cv.wait_for(lock, stop, interval, [] { return false; })) {
      if (stop.stop_requested()) return;
      trim();
    }
  });
}

MemoryTrimmer::~MemoryTrimmer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace till
