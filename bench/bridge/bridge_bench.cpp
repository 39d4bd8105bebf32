// Overhead of the command bridge per call: a synchronous (window) no-op command, the same with
// three text arguments, and an asynchronous (task) no-op command answered from the task pool, each
// reported as a ratio ("vs_direct") against a direct call of the same no-op body measured first in
// the same run; the task command also against a bare round trip through the task pool ("vs_pool").
// Run the whole program (no filter) so that the floors are measured.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "core/thread_pool.h"

namespace {

using namespace till;
using namespace till::app;
using Clock = std::chrono::steady_clock;

double g_direct_ns = 0;  // the floor: one direct call of the body and the responder
double g_pool_ns = 0;    // a second floor for tasks: one bare round trip through the task pool

struct Sink {
  std::atomic<int> answers{0};
  void take(Answer a) {
    benchmark::DoNotOptimize(a.json.data());
    answers.fetch_add(1, std::memory_order_release);
  }
};

// The no-op body in its plainest form: answers null.
__attribute__((noinline)) void direct_noop(const Responder& respond) {
  respond(Answer{true, "null"});
}

struct Bridge {
  ThreadPool tasks{2, "bench-tasks"};
  ThreadPool blocking{1, "bench-blocking"};
  AppHandle app{tasks, blocking};
  CommandTable table;
  Dispatcher dispatcher{app, table};
  Bridge() {
    auto noop = [](Invocation& inv) { inv.reply.ok_null(); };
    table.wire("window_fullscreen_default", noop);  // window
    table.wire("log_write", noop);                  // window, three text inputs
    table.wire("system_printers", noop);            // task+pool placement, answered by the task
  }
  ~Bridge() {
    tasks.stop();
    blocking.stop();
  }
};

Call make_call(const char* name, const char* args) {
  Call c;
  c.command = name;
  c.args_json = args;
  c.origin = "app://localhost/";
  c.main_frame = true;
  return c;
}

double report(benchmark::State& state, Clock::duration elapsed) {
  double per_call = std::chrono::duration<double, std::nano>(elapsed).count() /
                    static_cast<double>(state.iterations());
  state.counters["ns_per_call"] = per_call;
  if (g_direct_ns > 0) state.counters["vs_direct"] = per_call / g_direct_ns;
  return per_call;
}

void BM_DirectCall(benchmark::State& state) {
  Sink sink;
  Responder respond = [&sink](Answer a) { sink.take(std::move(a)); };
  auto start = Clock::now();
  for (auto _ : state) direct_noop(respond);
  auto elapsed = Clock::now() - start;
  g_direct_ns = 0;
  g_direct_ns = report(state, elapsed);
}
// Registered first: the floor of the benchmarks after it.
BENCHMARK(BM_DirectCall);

// The task pool alone: post the body, wait for its answer.
void BM_PoolRoundTrip(benchmark::State& state) {
  ThreadPool tasks{2, "bench-tasks"};
  Sink sink;
  Responder respond = [&sink](Answer a) { sink.take(std::move(a)); };
  int expected = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    tasks.post([&respond] { direct_noop(respond); });
    ++expected;
    while (sink.answers.load(std::memory_order_acquire) < expected) std::this_thread::yield();
  }
  g_pool_ns = report(state, Clock::now() - start);
  tasks.stop();
}
BENCHMARK(BM_PoolRoundTrip)->UseRealTime();

void BM_DispatchWindowNoop(benchmark::State& state) {
  Bridge b;
  Sink sink;
  auto start = Clock::now();
  for (auto _ : state) {
    b.dispatcher.dispatch(make_call("window_fullscreen_default", "{}"),
                          [&sink](Answer a) { sink.take(std::move(a)); });
  }
  report(state, Clock::now() - start);
}
BENCHMARK(BM_DispatchWindowNoop);

void BM_DispatchWindowThreeTexts(benchmark::State& state) {
  Bridge b;
  Sink sink;
  auto start = Clock::now();
  for (auto _ : state) {
    b.dispatcher.dispatch(
        make_call("log_write", R"({"level":"INFO","source":"web","message":"screen shown"})"),
        [&sink](Answer a) { sink.take(std::move(a)); });
  }
  report(state, Clock::now() - start);
}
BENCHMARK(BM_DispatchWindowThreeTexts);

// One call at a time: dispatch, then wait until the task pool has answered.
void BM_DispatchTaskNoop(benchmark::State& state) {
  Bridge b;
  Sink sink;
  int expected = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    b.dispatcher.dispatch(make_call("system_printers", "{}"),
                          [&sink](Answer a) { sink.take(std::move(a)); });
    ++expected;
    while (sink.answers.load(std::memory_order_acquire) < expected) std::this_thread::yield();
  }
  double per_call = report(state, Clock::now() - start);
  if (g_pool_ns > 0) state.counters["vs_pool"] = per_call / g_pool_ns;
}
BENCHMARK(BM_DispatchTaskNoop)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
