// Writes 100 000 log lines through the log (format, mask, fold, lock, folder check, size check,
// roll-over, open, append, close per line) and the same bytes with plain write(2) on one open
// file, the floor. Prints lines per second of both and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "applog/applog.h"

namespace {

namespace fs = std::filesystem;
constexpr int kLines = 100'000;

fs::path make_temp() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer: a local
  // std::string, not a literal.
  std::string tmpl = (fs::temp_directory_path() / "applog-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

std::string message(int i) {
  // The text varies with i but stays short: i = 1234 gives a phone ending in 34 and "took 234 ms";
  // {:02} pads 5 to 05.
  return fmt::format("order {} sent to printer-kitchen, phone +7 701 123 45 {:02}, took {} ms", i,
                     i % 100, i % 250);
}

// Lines per second, set by the two benchmarks and read by main. Zero means that the benchmark did
// not run.
double g_floor_rate = 0, g_log_rate = 0;

void BM_PlainWrite(benchmark::State& state) {
  const fs::path dir = make_temp();
  std::vector<std::string> lines;
  lines.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    // The lines are formatted before the clock starts, one millisecond apart, so the floor times
    // the write calls alone.
    lines.push_back(
        till::format_log_line(1714554187045 + i, till::LogLevel::Info, "print", message(i)));
  }
  for (auto _ : state) {
    // O_TRUNC starts every pass with an empty file; opening and closing stay outside the timed
    // span.
    int fd = ::open((dir / "plain.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    auto start = std::chrono::steady_clock::now();
    for (const auto& line : lines) {
      if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
    }
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    g_floor_rate = kLines / secs;
  }
  state.counters["lines_per_s"] = g_floor_rate;
  fs::remove_all(dir);
}

void BM_AppLog(benchmark::State& state) {
  const fs::path dir = make_temp();
  till::AppLog log(dir / "logs");
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Here message(i) is built inside the timed span, so the log's rate includes that formatting
    // while the floor's does not.
    for (int i = 0; i < kLines; ++i) log.write(till::LogLevel::Info, "print", message(i));
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_log_rate = kLines / secs;
  }
  state.counters["lines_per_s"] = g_log_rate;
  fs::remove_all(dir);
}

BENCHMARK(BM_PlainWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppLog)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A filter can leave one benchmark out; its rate is then 0 and the ratio would divide by it.
  if (g_floor_rate > 0 && g_log_rate > 0) {
    fmt::print("log: {:.0f} lines/s; plain write(2): {:.0f} lines/s; log / floor = {:.3f}\n",
               g_log_rate, g_floor_rate, g_log_rate / g_floor_rate);
  }
  return 0;
}
