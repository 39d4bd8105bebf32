// ThreadPool: a fixed set of worker threads running queued units in order of arrival. The program
// has two: the task pool (asynchronous commands and short tasks) and the blocking pool (database,
// settings, credential-store and spooler work). A unit either completes with its result or "does
// not complete": it threw, or the pool stopped before running it. Exceptions never leave a unit.
// Any thread may submit; stop() and the destructor must not be called from a pool thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace till {

class ThreadPool {
 public:
  // How long an idle worker watches the queue before it sleeps: a unit posted within this time
  // after the last one finished starts without a wake-up through the kernel.
  static constexpr std::chrono::microseconds kDefaultSpin{20};

  ThreadPool(std::size_t threads, std::string name, std::chrono::microseconds spin = kDefaultSpin);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs fn on a pool thread and drops the handle at once; what it throws is swallowed.
  // Returns false when the pool is stopped (fn is then destroyed without running).
  bool post(std::function<void()> fn);

  // Runs fn on a pool thread. The future holds fn's result, or nullopt when the unit did not
  // complete (fn threw, or the pool stopped before it ran).
  template <class F, class R = std::invoke_result_t<F&>>
  std::future<std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>> submit(F fn) {
    using V = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto unit = std::make_shared<Unit<V>>();
    auto fut = unit->promise.get_future();
    auto task = [unit, fn = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          unit->settle(std::optional<V>(true));
        } else {
          unit->settle(std::optional<V>(fn()));
        }
      } catch (...) {
        unit->settle(std::nullopt);
      }
    };
    if (!post(std::move(task))) unit->settle(std::nullopt);
    return fut;
  }

  // Runs fn on a pool thread and waits for it: the result, or nullopt when it did not complete.
  template <class F>
  auto run(F fn) {
    return submit(std::move(fn)).get();
  }

  // Stops taking units, drops the queued ones (they do not complete) and joins the threads.
  void stop();
  std::size_t size() const { return threads_.size(); }

 private:
  template <class V>
  struct Unit {
    std::promise<std::optional<V>> promise;
    bool settled = false;
    void settle(std::optional<V> v) {
      if (settled) return;
      settled = true;
      promise.set_value(std::move(v));
    }
    // A unit dropped without running still answers its caller.
    ~Unit() {
      if (!settled) promise.set_value(std::nullopt);
    }
  };

  void worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t sleepers_ = 0;  // workers waiting on cv_ (under mu_)
  // Workers between their last unit and their next look at the queue under mu_: each of them
  // takes a queued unit without being woken, so post() wakes a sleeper only for the units beyond
  // their number.
  std::atomic<std::size_t> watching_{0};
  // Mirrors of queue_.size() and stopping_ for the idle watch, written under mu_ and read
  // without it; a stale read only shortens or lengthens the watch.
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> stop_seen_{false};
  std::chrono::microseconds spin_;
  std::vector<std::thread> threads_;
  std::string name_;
};

}  // namespace till
