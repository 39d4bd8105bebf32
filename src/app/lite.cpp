/*
 * Turns a mode, the machine's figures and the page's performance text into one decision, and holds
 * a decision behind a lock. decide_lite_mode sums the buckets first, then runs its rules from top
 * to bottom and returns at the first match. The two halves are not linked here: a caller has to
 * pass the decision to LiteNow::store before load can return it.
 */
#include "app/lite.h"

namespace till::app {

const char* lite_mode_text(LiteMode mode) {
  switch (mode) {
    case LiteMode::Auto:
      return "auto";
    case LiteMode::On:
      return "on";
    case LiteMode::Off:
      return "off";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "auto";
}

const char* lite_reason_text(LiteReason reason) {
  switch (reason) {
    case LiteReason::Manual:
      return "manual";
    case LiteReason::Cores:
      return "cores";
    case LiteReason::Memory:
      return "memory";
    case LiteReason::SlowScreens:
      return "slowScreens";
    case LiteReason::LongTasks:
      return "longTasks";
  }
  return "manual";
}

json::OrderedJson LiteDecision::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["on"] = on;
  o["mode"] = lite_mode_text(mode);
  // The key is written even without a reason, as null, so the object has the same three members in
  // each case.
  o["reason"] = reason ? json::OrderedJson(lite_reason_text(*reason)) : json::OrderedJson();
  return o;
}

LiteMode lite_mode_from_text(std::optional<std::string_view> text) {
  if (text && *text == "on") return LiteMode::On;
  if (text && *text == "off") return LiteMode::Off;
  return LiteMode::Auto;
}

namespace {

struct Bucket {
  std::int64_t at;
  std::uint64_t screens, slow, long_tasks;
};

// A missing key and a value that unsigned_number refuses both give nothing, so the caller rejects
// either with one check.
std::optional<std::uint64_t> member_u64(const json::Json& obj, std::string_view key) {
  const json::Json* v = json::find_key(obj, key);
  if (!v) return std::nullopt;
  return json::unsigned_number(*v);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Tests before adding, because the unsigned sum itself would wrap. With b = 5, an a above
  // UINT64_MAX - 5 gives UINT64_MAX.
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

PerfSums sum_recent_perf_buckets(std::optional<std::string_view> lite_perf, std::int64_t now_ms) {
  PerfSums sums;
  if (!lite_perf) return sums;
  auto parsed = json::parse(*lite_perf);
  if (!parsed || !parsed->is_array()) return sums;
  std::vector<Bucket> buckets;
  for (const auto& el : *parsed) {
    // Adding up waits for the second loop, so sums is still zero at each early return. One
    // malformed bucket therefore discards the whole list, even if its time lies outside the
    // window.
    if (!el.is_object()) return sums;
    const json::Json* at = json::find_key(el, "at");
    auto at_ms = at ? json::whole_number(*at) : std::nullopt;
    auto screens = member_u64(el, "screens");
    auto slow = member_u64(el, "slow");
    auto long_tasks = member_u64(el, "long");
    if (!at_ms || !screens || !slow || !long_tasks) return sums;  // not a list of buckets
    buckets.push_back({*at_ms, *screens, *slow, *long_tasks});
  }
  // Wide arithmetic: `at` may be anywhere in the signed range.
  const __int128 now = now_ms;
  for (const auto& b : buckets) {
    const __int128 at = b.at;
    if (now - 3'600'000 < at && at <= now + 60'000) {
      sums.screens = saturating_add(sums.screens, b.screens);
      sums.slow = saturating_add(sums.slow, b.slow);
      sums.long_tasks = saturating_add(sums.long_tasks, b.long_tasks);
    }
  }
  return sums;
}

LiteDecision decide_lite_mode(LiteMode mode, const SystemInfo& system,
                              std::optional<std::string_view> lite_perf, std::int64_t now_ms) {
  if (now_ms < 0) now_ms = 0;
  PerfSums sums = sum_recent_perf_buckets(lite_perf, now_ms);
  if (mode == LiteMode::On) return {true, LiteMode::On, LiteReason::Manual};
  if (mode == LiteMode::Off) return {false, LiteMode::Off, std::nullopt};
  auto on = [](LiteReason r) { return LiteDecision{true, LiteMode::Auto, r}; };
  // An unknown figure skips its rule instead of counting as zero, so a machine that reports
  // nothing is judged by its buckets alone.
  if (system.cores && *system.cores < 3) return on(LiteReason::Cores);
  if (system.memory_mb && *system.memory_mb < 4097) return on(LiteReason::Memory);
  // 2 * slow > screens, written without the doubling so that it cannot overflow.
  if (sums.screens > 4 && sums.slow > sums.screens / 2) return on(LiteReason::SlowScreens);
  if (sums.long_tasks >= 21) return on(LiteReason::LongTasks);
  return {false, LiteMode::Auto, std::nullopt};
}

Result<LiteDecision> LiteNow::load() {
  // The guard lives until the function returns, so decision_ is copied while the lock is held.
  auto g = mu_.lock();
  if (!g) return fail(std::move(g).error());
  return decision_;
}

bool LiteNow::store(const LiteDecision& decision) {
  auto g = mu_.lock();
  if (!g) return false;
  decision_ = decision;
  return true;
}

}  // namespace till::app
