#include "core/thread_pool.h"

#include <pthread.h>

namespace till {

namespace {

// A hint to the processor that this thread is waiting in a loop.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads, std::string name, std::chrono::microseconds spin)
    : spin_(spin), name_(std::move(name)) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { worker(); });
    std::string thread_name = name_.substr(0, 15);
    pthread_setname_np(threads_.back().native_handle(), thread_name.c_str());
  }
}

ThreadPool::~ThreadPool() { stop(); }

bool ThreadPool::post(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(fn));
    queued_.store(queue_.size(), std::memory_order_seq_cst);
    // A watching worker looks at the queue under mu_ after this section, so it finds the unit;
    // a sleeper is woken for every unit beyond the watching workers.
    wake = sleepers_ > 0 && queue_.size() > watching_.load(std::memory_order_seq_cst);
  }
  if (wake) cv_.notify_one();
  return true;
}

void ThreadPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    stop_seen_.store(true, std::memory_order_release);
    dropped.swap(queue_);
    queued_.store(0, std::memory_order_release);
  }
  cv_.notify_all();
  dropped.clear();  // units answer "did not complete" as they are destroyed
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void ThreadPool::worker() {
  std::function<void()> fn;
  for (;;) {
    // The last unit's captured state is released before the worker counts as watching: a
    // destructor that waits for another unit must not keep that unit from waking a sleeper.
    fn = nullptr;
    // Watching from here on: the queue is watched for spin_ before the worker sleeps.
    watching_.fetch_add(1, std::memory_order_seq_cst);
    if (spin_.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + spin_;
      for (unsigned k = 1; queued_.load(std::memory_order_acquire) == 0 &&
                           !stop_seen_.load(std::memory_order_acquire);
           ++k) {
        cpu_relax();
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
      }
    }
    {
      std::unique_lock<std::mutex> l(mu_);
      watching_.fetch_sub(1, std::memory_order_seq_cst);
      if (!stopping_ && queue_.empty()) {
        ++sleepers_;
        cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
        --sleepers_;
      }
      if (stopping_) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
    }
    try {
      fn();
    } catch (...) {
      // A posted unit's failure is its own; the pool keeps running.
    }
  }
}

}  // namespace till
