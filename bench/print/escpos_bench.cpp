// Encoding a 48-column, 100-line kitchen ticket into printer bytes, against the floor of copying
// the same number of bytes into a fresh buffer in the same run. Report the ratio of the two.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "spool/escpos.h"

namespace {

std::vector<std::string> ticket_lines() {
  const std::vector<std::string> pattern = {
      "СТОЛ 12 · Гриль                        12:45",
      "Плов по-узбекски ×2 — «острый»        3 000 ₸",
      "Қазақша: бешбармақ, қымыз, құрт       1 500 ₸",
      "Salad Caesar, no croutons                   1",
      "------------------------------------------------",
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    std::string l = pattern[i % pattern.size()];
    lines.push_back(l);
  }
  return lines;
}

void BM_EncodeTicketCp866(benchmark::State& state) {
  auto lines = ticket_lines();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = till::build_escpos_bytes(lines, till::Codepage::Cp866, 17, true);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeTicketCp866);

void BM_EncodeTicketCp1251(benchmark::State& state) {
  auto lines = ticket_lines();
  for (auto _ : state) {
    auto out = till::build_escpos_bytes(lines, till::Codepage::Cp1251, 46, true);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeTicketCp1251);

// The floor: the encoded bytes copied line by line into a fresh buffer.
void BM_CopySameBytesFloor(benchmark::State& state) {
  auto lines = ticket_lines();
  std::vector<std::string> encoded;
  for (const auto& l : lines) encoded.push_back(till::encode_for_printer(l, till::Codepage::Cp866));
  for (auto _ : state) {
    std::string out;
    out.reserve(16);
    out.append("\x1B\x40\x1B\x74\x11", 5);
    for (const auto& l : encoded) {
      out.append(l);
      out.push_back('\n');
    }
    out.append("\x1B\x64\x04\x1D\x56\x42\x00", 7);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CopySameBytesFloor);

}  // namespace

BENCHMARK_MAIN();
