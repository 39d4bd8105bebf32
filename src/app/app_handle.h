// AppHandle: the application handle that commands, tasks and units reach the program through:
// the registry of managed states, the shell (absent in headless runs), the two thread pools, the
// clocks and the start stamp. Built once at start-up and shared for the whole run.
//
// StateRegistry: managed states found by their C++ type. Each subsystem registers its own state
// object (one per type for the whole run) and, for states that commands name as inputs, the
// command key it answers to ("state", "keys", "streams", "bootState", "till", "net", "db",
// "photos", "printing"). A state whose subsystem is not built simply is not registered; a command
// that names it then answers the "state not managed" failure. Any thread may look states up;
// registration happens at start-up and setup, but is safe from any thread too.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "core/clock.h"
#include "core/thread_pool.h"

namespace till::app {

class ShellHost;

// Command keys of the managed states (the names that appear in the "state not managed" text).
namespace state_key {
inline constexpr std::string_view kState = "state";          // AppState
inline constexpr std::string_view kKeys = "keys";            // PassKeys
inline constexpr std::string_view kStreams = "streams";      // Streams
inline constexpr std::string_view kBootState = "bootState";  // Boot
inline constexpr std::string_view kTill = "till";            // Till
inline constexpr std::string_view kNet = "net";              // NetState
inline constexpr std::string_view kDb = "db";                // DbState
inline constexpr std::string_view kPhotos = "photos";        // PhotoCache
inline constexpr std::string_view kPrinting = "printing";    // Printing
}  // namespace state_key

class StateRegistry {
 public:
  // A registered state, type-erased; `type` tells which T it holds.
  struct Entry {
    std::shared_ptr<void> ptr;
    std::type_index type = typeid(void);
  };

  // Registers the state of type T once; a later registration of the same type (or the same key)
  // is refused and answers false, leaving the first in place. `key`, when given, is the command
  // key this state answers to.
  template <class T>
  bool manage(std::shared_ptr<T> state, std::string_view key = {}) {
    if (!state) return false;
    std::unique_lock<std::shared_mutex> l(mu_);
    std::type_index type(typeid(T));
    if (by_type_.count(type) || (!key.empty() && by_key_.count(std::string(key)))) return false;
    Entry e{std::static_pointer_cast<void>(std::move(state)), type};
    by_type_.emplace(type, e);
    if (!key.empty()) by_key_.emplace(std::string(key), e);
    return true;
  }

  // The registered state of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock<std::shared_mutex> l(mu_);
    auto it = by_type_.find(std::type_index(typeid(T)));
    if (it == by_type_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second.ptr);
  }

  // The state registered under a command key, or nothing.
  std::optional<Entry> find_key(std::string_view key) const {
    std::shared_lock<std::shared_mutex> l(mu_);
    auto it = by_key_.find(std::string(key));
    if (it == by_key_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::type_index, Entry> by_type_;
  std::map<std::string, Entry, std::less<>> by_key_;
};

// The moment the program started: a monotonic reading for elapsed times and the wall-clock
// milliseconds since the Unix epoch (0 before the epoch).
struct StartStamp {
  std::int64_t instant_mono_ms = 0;
  std::uint64_t started_at_ms = 0;
  static StartStamp now(const Clock& clock);
};

// Process-wide once-only cell written at the very start of the program; later sets are ignored.
void set_process_start(const StartStamp& stamp);
std::optional<StartStamp> process_start();

class AppHandle {
 public:
  // `tasks` runs asynchronous commands; `blocking` runs units of blocking work. Both outlive the
  // handle. The start stamp is the process cell when it was set, else taken now.
  AppHandle(ThreadPool& tasks, ThreadPool& blocking, const Clock& clock = system_clock());
  AppHandle(ThreadPool& tasks, ThreadPool& blocking, const Clock& clock, StartStamp start);
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }

  // Shorthand for states().get<T>().
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

  // The shell; nullptr in headless runs and before the shell has set itself. Set once at start-up,
  // before the first command arrives.
  ShellHost* shell() const { return shell_.load(std::memory_order_acquire); }
  void set_shell(ShellHost* shell) { shell_.store(shell, std::memory_order_release); }

  ThreadPool& tasks() const { return tasks_; }
  ThreadPool& blocking() const { return blocking_; }
  const Clock& clock() const { return clock_; }
  const StartStamp& start_stamp() const { return start_; }

 private:
  ThreadPool& tasks_;
  ThreadPool& blocking_;
  const Clock& clock_;
  StartStamp start_;
  StateRegistry states_;
  std::atomic<ShellHost*> shell_{nullptr};
};

}  // namespace till::app
