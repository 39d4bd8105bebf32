// PoisonableMutex: a mutex whose guard, when released while an exception unwinds through its
// holder, marks the mutex broken. Later lockers are refused with kPoisonedText instead of seeing
// data that a failed holder may have left half-changed. Any thread may use it.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"

namespace till {

inline constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : m_(o.m_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {
      o.m_ = nullptr;
    }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) m_->poisoned_ = true;
    }
    // Releases the lock early (without poisoning it).
    void unlock() {
      if (lock_.owns_lock()) lock_.unlock();
    }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex* m, std::unique_lock<std::mutex> lock)
        : m_(m), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Takes the lock; a poisoned mutex answers kPoisonedText and stays unlocked.
  Result<Guard> lock() {
    std::unique_lock<std::mutex> l(mu_);
    if (poisoned_) return fail(kPoisonedText);
    return Guard(this, std::move(l));
  }

  // Takes the lock unless another holder has it or it is poisoned.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> l(mu_, std::try_to_lock);
    if (!l.owns_lock() || poisoned_) return std::nullopt;
    return Guard(this, std::move(l));
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> l(mu_);
    return poisoned_;
  }
  // Marks the mutex broken without a holder; for owners that detect a failure by other means.
  void poison() {
    std::lock_guard<std::mutex> l(mu_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mu_;
  bool poisoned_ = false;  // written only while mu_ is held
};

}  // namespace till
