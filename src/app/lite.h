// Lite mode: whether the till runs lighter (no visual effects, optionally no menu photos). The
// settings choose auto, on or off; in auto the decision comes from the machine (processors and
// memory) and from the page's recent performance buckets (the meta value "lite_perf"). LiteNow is
// the managed state holding the current decision for the whole run; any thread may read or store
// it (its lock is held only to copy the three fields). The functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/system_info.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "json/json.h"

namespace till::app {

enum class LiteMode { Auto, On, Off };

// Stored as one byte; 255 stands for an absent reason.
enum class LiteReason : std::uint8_t {
  Manual = 0,
  Cores = 1,
  Memory = 2,
  SlowScreens = 3,
  LongTasks = 4,
};

struct LiteDecision {
  bool on = false;
  LiteMode mode = LiteMode::Off;
  std::optional<LiteReason> reason;

  // {"on", "mode", "reason"}: mode "auto" | "on" | "off", reason its text or null.
  json::OrderedJson to_json() const;
  bool operator==(const LiteDecision&) const = default;
};

const char* lite_mode_text(LiteMode mode);
const char* lite_reason_text(LiteReason reason);

// Exactly "on" gives On, exactly "off" gives Off; any other text and nothing give Auto.
LiteMode lite_mode_from_text(std::optional<std::string_view> text);

struct PerfSums {
  std::uint64_t screens = 0;
  std::uint64_t slow = 0;
  std::uint64_t long_tasks = 0;
};

// Sums the buckets of "lite_perf" with now - 3 600 000 < at <= now + 60 000. Nothing, or a text
// that is not a JSON array of buckets {at, screens, slow, long}, sums to zero.
PerfSums sum_recent_perf_buckets(std::optional<std::string_view> lite_perf, std::int64_t now_ms);

// The decision for a mode: On and Off ignore the machine; Auto takes the first rule that holds:
// cores < 3, memoryMb < 4097, more than 4 screens and more than half of them slow, 21 or more long
// tasks; otherwise off. now_ms is the wall clock, 0 before the epoch.
LiteDecision decide_lite_mode(LiteMode mode, const SystemInfo& system,
                              std::optional<std::string_view> lite_perf, std::int64_t now_ms);

// The managed state. Starts as {on false, mode off, reason absent}.
class LiteNow {
 public:
  // The current decision, or the poisoned-lock text.
  Result<LiteDecision> load();
  // Stores a decision; false (and nothing changes) when the lock is poisoned.
  bool store(const LiteDecision& decision);
  PoisonableMutex& mutex() { return mu_; }

 private:
  PoisonableMutex mu_;
  LiteDecision decision_;  // guarded by mu_
};

}  // namespace till::app
