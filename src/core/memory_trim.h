// MemoryTrimmer: gives the C library allocator's free memory back to the system at a fixed
// interval, on a thread of its own. The till's work moves between many threads (the pools, the
// loops, the window's thread), and each allocates from an area of its own that keeps what was
// freed in it: over a day of orders the process held about 0.25 MiB more per order while what it
// actually used stayed under 10 MB. A trim every few seconds keeps the resident size at what is in
// use; it costs a walk over the free blocks (well under a millisecond at the till's sizes).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace till {

// Caps the number of the allocator's areas (by default it makes up to eight per processor, and a
// thread keeps the area it first used). The till's threads spread their short-lived memory over
// every area they touched, and each area holds freed pages apart from the others: with four the
// trimmer keeps the process flat over a day; tcache keeps small allocations free of the areas'
// locks. Call at the start of the program, before the threads start.
void limit_allocator_areas(int areas = 4);

class MemoryTrimmer {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{10000};

  // Calls `trim` (malloc_trim(0) unless given) every `interval` until destroyed.
  explicit MemoryTrimmer(std::chrono::milliseconds interval = kDefaultInterval,
                         std::function<void()> trim = {});
  // Stops the thread at once, also in the middle of a wait.
  ~MemoryTrimmer();
  MemoryTrimmer(const MemoryTrimmer&) = delete;
  MemoryTrimmer& operator=(const MemoryTrimmer&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace till
