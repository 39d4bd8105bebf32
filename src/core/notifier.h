// Notifier: wakes one waiting loop. A notify() while nobody waits is stored (one wake-up at most),
// so a wake-up is never lost; notify() never blocks. Waits end early when the stop token fires.
// Any thread may notify; normally one loop waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace till {

class Notifier {
 public:
  void notify() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stored_ = true;
    }
    cv_.notify_all();
  }

  // Waits until notified (true) or until the timeout passes (false). Consumes the stored wake-up.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu_);
    bool woke = cv_.wait_for(l, timeout, [&] { return stored_; });
    stored_ = false;
    return woke;
  }

  // As wait_for, but also ends (false) as soon as stop is requested.
  bool wait_for(std::stop_token stop, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu_);
    bool woke = cv_.wait_for(l, stop, timeout, [&] { return stored_; });
    bool was = stored_;
    stored_ = false;
    return woke && was;
  }

  void wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return stored_; });
    stored_ = false;
  }

  // Drops a stored wake-up without waiting.
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    stored_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool stored_ = false;
};

}  // namespace till
