// Rebuild of one order's view from 500 pending operations (read from their row JSON, replayed,
// the view written as compact text), against the floor of parsing and writing the same
// operations' JSON in the same run. Prints the ratio after the runs (of the medians when the runs
// are repeated), and the ratio measured with the two taken in turns, which a changing machine
// load moves least.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "json/json.h"
#include "reducer/reducer.h"

namespace {

using till::json::Json;

// The JSON texts of 500 outbox rows of one table order: opening, rounds of two lines, payments,
// voids, guest counts, statuses and prechecks.
const std::vector<std::string>& op_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    const std::string display =
        R"("display":{"staffName":"Асель","currency":"KZT","locationName":"Центр"})";
    out.push_back(
        R"({"kind":"table.open","payload":{"order":{"id":"o1","locationId":"loc","tableId":"t1",)"
        R"("number":17,"guestCount":2}},"display":{"staffName":"Асель","currency":"KZT",)"
        R"("locationName":"Центр","tableName":"5","hallName":"Зал","serviceChargePercent":10},)"
        R"("clientTime":1765699200000})");
    for (int i = 1; i < 500; ++i) {
      const std::string head = fmt::format(R"({{"clientTime":{},)", 1765699200000 + i * 1000);
      std::string body;
      switch (i % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
          body = fmt::format(
              R"("kind":"round.send","payload":{{"orderId":"o1","roundId":"r{0}","items":[)"
              R"({{"id":"a{0}","menuItemId":"m1","name":"Лагман","unitPrice":2500,"qty":2,)"
              R"("total":5000,"modifiers":[{{"modifierId":"x","groupName":"Острота","name":"Острый",)"
              R"("priceDelta":0,"qty":1}}]}},{{"id":"b{0}","menuItemId":"m2","name":"Чай",)"
              R"("unitPrice":800,"qty":3,"total":2400,"modifiers":[],"guestNo":2}}],)"
              R"("kitchenPrinted":[{{"stationId":"s1","at":"2026-12-14T08:00:00.000Z"}}]}})",
              i);
          break;
        case 4:
          body = fmt::format(
              R"("kind":"item.void","payload":{{"orderId":"o1","itemId":"b{}","quantity":1,)"
              R"("splitItemId":"v{}","reason":"гость передумал"}})",
              i - 1, i);
          break;
        case 5:
        case 6:
          body = fmt::format(
              R"("kind":"payment.record","payload":{{"orderId":"o1","id":"p{}","method":"cash",)"
              R"("amount":1000,"received":2000,"shiftId":"s1"}})",
              i);
          break;
        case 7:
          body = fmt::format(
              R"("kind":"order.guests","payload":{{"orderId":"o1","guestCount":{}}})", i % 7 + 1);
          break;
        case 8:
          body = R"("kind":"order.status","payload":{"orderId":"o1","status":"cooking"})";
          break;
        default:
          body = R"("kind":"order.precheck","payload":{"orderId":"o1","total":1})";
          break;
      }
      out.push_back(head + body + "," + display + "}");
    }
    return out;
  }();
  return texts;
}

const std::vector<Json>& op_rows() {
  static const std::vector<Json> rows = [] {
    std::vector<Json> out;
    for (const auto& text : op_texts()) out.push_back(*till::json::parse(text));
    return out;
  }();
  return rows;
}

std::size_t parse_and_write_ops() {
  std::size_t bytes = 0;
  for (const auto& text : op_texts()) {
    auto row = till::json::parse(text);
    bytes += till::json::write_canonical(*row).size();
  }
  return bytes;
}

std::string rebuild_order(const till::reducer::KitchenTexts& texts) {
  std::vector<till::reducer::ReplayOpRef> ops;
  ops.reserve(op_rows().size());
  for (const Json& row : op_rows()) ops.push_back(till::reducer::replay_op_ref_from_row(row));
  auto view = till::reducer::replay_borrowed_ops(std::nullopt, ops, texts);
  return till::json::write_canonical(*view);
}

void BM_ParseAndWriteOps(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_and_write_ops());
}
BENCHMARK(BM_ParseAndWriteOps)->Unit(benchmark::kMillisecond);

void BM_RebuildOrder500(benchmark::State& state) {
  const auto texts = till::reducer::make_kitchen_not_printed_notice(false);
  for (auto _ : state) benchmark::DoNotOptimize(rebuild_order(texts));
}
BENCHMARK(BM_RebuildOrder500)->Unit(benchmark::kMillisecond);

// The two in turns, one of each per iteration, so that a machine whose load changes from one
// second to the next weighs on both alike: the median of the per-turn ratios.
double g_turns_ratio = 0;

void BM_RebuildAndFloorInTurns(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto texts = till::reducer::make_kitchen_not_printed_notice(false);
  std::vector<double> ratios, floors, rebuilds;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(parse_and_write_ops());
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(rebuild_order(texts));
    auto t2 = Clock::now();
    const double floor = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double rebuild = std::chrono::duration<double, std::milli>(t2 - t1).count();
    floors.push_back(floor);
    rebuilds.push_back(rebuild);
    ratios.push_back(rebuild / floor);
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  g_turns_ratio = median(ratios);
  state.counters["floor_ms"] = median(floors);
  state.counters["rebuild_ms"] = median(rebuilds);
  state.counters["ratio"] = g_turns_ratio;
}
BENCHMARK(BM_RebuildAndFloorInTurns)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  till::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (auto r = reporter.ratio("BM_RebuildOrder500", "BM_ParseAndWriteOps")) {
    std::printf("rebuild of 500 operations / parse and write of their JSON: %.2f\n", *r);
  }
  if (g_turns_ratio > 0) {
    std::printf("the same, measured in turns (median of the per-turn ratios): %.2f\n",
                g_turns_ratio);
  }
  benchmark::Shutdown();
  return 0;
}
