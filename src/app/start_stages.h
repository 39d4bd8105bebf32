// StartStages: how long each step of the start took, gathered from the threads that run the steps
// (the setup thread, the blocking pool, the window's thread) and written as one INFO line with
// source "start" once every step has reported and the window has been shown, or at the latest
// when `flush` is called (the late-show moment), steps that never reported shown as "-". Times
// are monotonic milliseconds; the line gives each step's length and its span since the start of
// the process. One per process (`start_stages()`); any thread may report.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace till::app {

enum class StartStage : std::size_t {
  Settings,
  Store,
  Keyring,
  Passes,
  PhotoKeys,
  SystemInfo,
  WebProcess,
  FirstCommit,
};
inline constexpr std::size_t kStartStageCount = 8;

class StartStages {
 public:
  using Writer = std::function<void(const std::string&)>;
  // `origin_ms`: the process start on the monotonic clock; `write` receives the line once.
  StartStages(std::int64_t origin_ms, Writer write);

  // A step that ran from `begin_ms` to `end_ms`; a step's first report counts.
  void record(StartStage stage, std::int64_t begin_ms, std::int64_t end_ms);
  // The window became visible; the first report counts.
  void shown(std::int64_t at_ms);
  // Writes the line now with what has reported, unless it was written already.
  void flush();

  // The line for these figures (a step without a figure is "-").
  struct Span {
    std::int64_t begin_ms = 0;
    std::int64_t end_ms = 0;
  };
  static std::string format(const std::array<std::optional<Span>, kStartStageCount>& stages,
                            std::optional<std::int64_t> shown_ms);

 private:
  void write_if_complete(std::unique_lock<std::mutex>& lock, bool force);

  std::mutex mu_;
  std::int64_t origin_ms_;
  Writer write_;
  std::array<std::optional<Span>, kStartStageCount> stages_{};
  std::optional<std::int64_t> shown_ms_;
  bool written_ = false;
};

// The process's recorder: its origin is the process start stamp (or the moment of the first call
// when no stamp was set) and it writes to the log.
StartStages& start_stages();

// The monotonic clock in milliseconds, the clock of StartStages.
std::int64_t stage_clock_ms();

}  // namespace till::app
