// RatioReporter: the console reporter of the benchmark programs that also keeps each benchmark's
// real time by name (the median when repetitions ran), so that a program can print its ratio
// against the floor measured in the same run. Used by the benchmark programs' main functions.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace till::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The benchmark's real time in its own time unit; none when it did not run.
  std::optional<double> time_of(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end()) return std::nullopt;
    return it->second;
  }

  // numerator's time / denominator's time, when both ran and the denominator took time.
  std::optional<double> ratio(const std::string& numerator, const std::string& denominator) const {
    auto num = time_of(numerator);
    auto den = time_of(denominator);
    if (!num || !den || *den <= 0) return std::nullopt;
    return *num / *den;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace till::bench
