// Overhead of the command bridge per call: a synchronous (window) no-op command, the same with
// three text arguments, and an asynchronous (task) no-op command answered from the task pool, each
// reported as a ratio ("vs_direct") against a direct call of the same no-op body measured first in
// the same run; the task command also against a bare round trip through the task pool ("vs_pool"),
// and the pool round trip against two threads handing a value back and forth ("vs_condvar",
// "vs_atomic_wait").
// Run the whole program (no filter) so that the floors are measured.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

// Floors of a round trip between two threads, with no pool: a value handed to a second thread
// and handed back, over a mutex and condition variable, and over an atomic wait (a futex on
// Linux). Both sides sleep while they wait, as the pool's workers do.
double g_condvar_ns = 0;
double g_atomic_wait_ns = 0;

void BM_FloorCondvarRoundTrip(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  std::int64_t sent = 0, answered = 0;
  bool done = false;
  std::thread peer([&] {
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      cv.wait(l, [&] { return done || sent != answered; });
      if (done) return;
      answered = sent;
      cv.notify_all();
    }
  });
  auto start = Clock::now();
  for (auto _ : state) {
    std::unique_lock<std::mutex> l(mu);
    ++sent;
    cv.notify_all();
    cv.wait(l, [&] { return answered == sent; });
  }
  g_condvar_ns = report(state, Clock::now() - start);
  {
    std::lock_guard<std::mutex> l(mu);
    done = true;
  }
  cv.notify_all();
  peer.join();
}
BENCHMARK(BM_FloorCondvarRoundTrip)->UseRealTime();

void BM_FloorAtomicWaitRoundTrip(benchmark::State& state) {
  // Odd: a value waits for the peer; even: the peer has answered. -1 ends the peer.
  std::atomic<std::int64_t> turn{0};
  std::thread peer([&] {
    std::int64_t seen = 0;
    for (;;) {
      turn.wait(seen, std::memory_order_acquire);
      seen = turn.load(std::memory_order_acquire);
      if (seen < 0) return;
      if (seen % 2 == 1) {
        turn.store(seen + 1, std::memory_order_release);
        turn.notify_one();
        seen = seen + 1;
      }
    }
  });
  std::int64_t value = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    turn.store(++value, std::memory_order_release);
    turn.notify_one();
    turn.wait(value, std::memory_order_acquire);
    ++value;
  }
  g_atomic_wait_ns = report(state, Clock::now() - start);
  turn.store(-1, std::memory_order_release);
  turn.notify_one();
  peer.join();
}
BENCHMARK(BM_FloorAtomicWaitRoundTrip)->UseRealTime();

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
  if (g_condvar_ns > 0) state.counters["vs_condvar"] = g_pool_ns / g_condvar_ns;
  if (g_atomic_wait_ns > 0) state.counters["vs_atomic_wait"] = g_pool_ns / g_atomic_wait_ns;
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
