/*
 * Gathers timing reports under one mutex and turns them into a single line for the writer. A first
 * report is stored relative to the origin and then passed to write_if_complete, which either
 * returns at once or formats and writes. flush takes the same path but skips the completeness
 * check.
 */
#include "app/start_stages.h"

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/texts.h"
#include "applog/applog.h"
#include "core/clock.h"

namespace till::app {

namespace {

// Indexed by the numeric value of StartStage, so the order here must follow the enum.
constexpr std::array<const char*, kStartStageCount> kStageNames = {
    "settings",   "store open and schema", "keyring",     "passes",
    "photo keys", "system information",    "web process", "first commit",
};

}  // namespace

StartStages::StartStages(std::int64_t origin_ms, Writer write)
    : origin_ms_(origin_ms), write_(std::move(write)) {}

void StartStages::record(StartStage stage, std::int64_t begin_ms, std::int64_t end_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  auto& slot = stages_[static_cast<std::size_t>(stage)];
  if (slot) return;
  slot = Span{begin_ms - origin_ms_, end_ms - origin_ms_};
  write_if_complete(lock, false);
}

void StartStages::shown(std::int64_t at_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (shown_ms_) return;
  shown_ms_ = at_ms - origin_ms_;
  write_if_complete(lock, false);
}

void StartStages::flush() {
  std::unique_lock<std::mutex> lock(mu_);
  write_if_complete(lock, true);
}

// Must be entered with the lock held. On the writing path it returns with the lock released, so
// callers must not touch shared members afterwards. Setting written_ before the unlock stops
// another thread from writing a second line while the writer runs.
void StartStages::write_if_complete(std::unique_lock<std::mutex>& lock, bool force) {
  if (written_) return;
  if (!force) {
    if (!shown_ms_) return;
    for (const auto& s : stages_)
      if (!s) return;
  }
  written_ = true;
  std::string line = format(stages_, shown_ms_);
  Writer write = write_;
  lock.unlock();  // the log is written without holding the recorder
  if (write) write(line);
}

std::string StartStages::format(const std::array<std::optional<Span>, kStartStageCount>& stages,
                                std::optional<std::int64_t> shown_ms) {
  // Numbers stand apart (no run of digits joined by blanks, brackets or hyphens), or the log's
  // masking would take them for a card number.
  std::string out = "start stages (length, [from..to] since the start):";
  for (std::size_t i = 0; i < kStartStageCount; ++i) {
    out += i == 0 ? " " : ", ";
    out += kStageNames[i];
    if (const auto& s = stages[i]) {
      // With an origin of 1000, a step from 1011 to 1041 is stored as 11 and 41 and prints " 30 ms
      // [11..41]".
      out += fmt::format(" {} ms [{}..{}]", s->end_ms - s->begin_ms, s->begin_ms, s->end_ms);
    } else {
      out += " -";
    }
  }
  out += shown_ms ? fmt::format("; window shown at {} ms", *shown_ms) : "; window not shown";
  return out;
}

std::int64_t stage_clock_ms() { return system_clock().monotonic_millis(); }

StartStages& start_stages() {
  // Built on the first call, even when several threads race for it.
  static StartStages stages(
      process_start() ? process_start()->instant_mono_ms : stage_clock_ms(),
      [](const std::string& line) { write_log(LogLevel::Info, texts::kStartLogSource, line); });
  return stages;
}

}  // namespace till::app
