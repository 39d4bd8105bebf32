#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/memory_trim.h"
#include "core/notifier.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "core/secret.h"
#include "core/thread_pool.h"
#include "core/utf8.h"

namespace till {
namespace {

using namespace std::chrono_literals;

TEST(Result, HoldsValueOrFailureEvenForTextValues) {
  Result<std::string> v = std::string("value");
  Result<std::string> f = fail("broken");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), "value");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "broken");
  Status s = fail(std::string("no"));
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no");
}

TEST(PoisonableMutex, UnwindingHolderPoisonsLaterLockers) {
  PoisonableMutex m;
  {
    auto g = m.lock();
    ASSERT_TRUE(g.ok());
  }
  EXPECT_FALSE(m.poisoned());
  try {
    auto g = m.lock();
    throw std::runtime_error("fail inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  auto again = m.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

TEST(PoisonableMutex, GuardTakenInsideACatchBlockIsNotPoisonedOnNormalRelease) {
  PoisonableMutex m;
  try {
    throw std::runtime_error("x");
  } catch (...) {
    auto g = m.lock();  // taken and released while no new exception unwinds
  }
  EXPECT_FALSE(m.poisoned());
}

TEST(Notifier, StoresOneWakeUpAndNeverBlocksTheSignaller) {
  Notifier n;
  n.notify();
  n.notify();
  EXPECT_TRUE(n.wait_for(0ms));
  EXPECT_FALSE(n.wait_for(1ms));  // the two notifications were folded into one
  std::jthread t([&] { n.notify(); });
  EXPECT_TRUE(n.wait_for(5s));
}

TEST(Notifier, StopTokenEndsTheWait) {
  Notifier n;
  std::stop_source src;
  std::jthread t([&] {
    std::this_thread::sleep_for(5ms);
    src.request_stop();
  });
  // Only the stop can end the wait before its minute is up.
  constexpr auto kWait = std::chrono::milliseconds(60s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(n.wait_for(src.get_token(), kWait));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWait);
}

TEST(MemoryTrimmer, TrimsAgainAndAgainAndStopsInTheMiddleOfAWait) {
  std::atomic<int> trims{0};
  {
    MemoryTrimmer t(1ms, [&] { trims.fetch_add(1); });
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (trims.load() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(trims.load(), 3);
  // A trimmer destroyed while it waits out an hour ends at once and never trims again.
  std::atomic<int> late{0};
  auto start = std::chrono::steady_clock::now();
  {
    MemoryTrimmer t(std::chrono::hours(1), [&] { late.fetch_add(1); });
  }
  EXPECT_EQ(late.load(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // The default trim (the C library's) runs without harm.
  {
    MemoryTrimmer t(1ms);
    std::this_thread::sleep_for(5ms);
  }
}

TEST(ThreadPool, UnitsCompleteOrReportThatTheyDidNot) {
  ThreadPool pool(2, "test-pool");
  EXPECT_EQ(pool.run([] { return 41 + 1; }), std::optional<int>(42));
  EXPECT_EQ(pool.run([]() -> int { throw std::runtime_error("boom"); }), std::nullopt);
  EXPECT_EQ(pool.run([] {}), std::optional<bool>(true));
  // The pool keeps working after a unit threw.
  EXPECT_EQ(pool.run([] { return std::string("ok"); }), std::optional<std::string>("ok"));
}

TEST(ThreadPool, QueuedUnitsDoNotCompleteWhenThePoolStops) {
  ThreadPool pool(1, "test-pool");
  std::atomic<bool> release{false}, started{false};
  auto blocker = pool.submit([&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    return 1;
  });
  auto queued = pool.submit([] { return 2; });
  while (!started) std::this_thread::sleep_for(1ms);
  std::jthread stopper([&] { pool.stop(); });
  // Release the running unit only once the pool refuses new work, so the queued one is dropped.
  while (pool.post([] {})) std::this_thread::sleep_for(1ms);
  release = true;
  stopper.join();
  EXPECT_EQ(blocker.get(), std::optional<int>(1));
  EXPECT_EQ(queued.get(), std::nullopt);
  EXPECT_EQ(pool.run([] { return 3; }), std::nullopt);  // a stopped pool runs nothing
}

// Wake-ups are never lost, with and without the idle watch: every worker of the pool is reached
// when as many units wait for each other as there are workers, units posted by units run while
// their poster waits, and units from many posting threads all run. A lost wake-up leaves a unit
// queued while a worker sleeps; the waits below then time out instead of hanging.
TEST(ThreadPool, WakeUpsAreNeverLost) {
  for (const auto spin :
       {std::chrono::microseconds(0), ThreadPool::kDefaultSpin, std::chrono::microseconds(5000)}) {
    SCOPED_TRACE(spin.count());
    constexpr int kWorkers = 4;
    ThreadPool pool(kWorkers, "test-pool", spin);
    for (int round = 0; round < 200; ++round) {
      // Each unit waits until all have started: only a pool with every worker awake finishes.
      std::atomic<int> started{0};
      std::vector<std::future<std::optional<bool>>> units;
      for (int k = 0; k < kWorkers; ++k) {
        units.push_back(pool.submit([&] {
          started.fetch_add(1);
          const auto deadline = std::chrono::steady_clock::now() + 5s;
          while (started.load() < kWorkers && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
          }
          if (started.load() < kWorkers) throw std::runtime_error("a worker was never woken");
        }));
      }
      for (auto& u : units) ASSERT_EQ(u.get(), std::optional<bool>(true)) << "round " << round;
      // A unit that hands a second unit to the pool and waits for its answer.
      auto outer = pool.submit([&pool] {
        auto inner = pool.submit([] { return 7; });
        if (inner.wait_for(5s) != std::future_status::ready) return -1;
        return *inner.get();
      });
      ASSERT_EQ(outer.get(), std::optional<int>(7)) << "round " << round;
      if (round % 20 == 0) std::this_thread::sleep_for(1ms);  // let the workers fall asleep
    }
    std::atomic<int> ran{0};
    {
      std::vector<std::jthread> posters;
      for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
          for (int k = 0; k < 500; ++k) pool.post([&] { ran.fetch_add(1); });
        });
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ran.load() < 2000 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran.load(), 2000);
  }
}

TEST(Secret, WipeClearsAndCopiesCompare) {
  SecretString s("1234");
  SecretString c = s;
  EXPECT_TRUE(s == c);
  s.wipe();
  EXPECT_TRUE(s.empty());
  SecretBytes b(4);
  b.data()[0] = 7;
  SecretBytes moved = std::move(b);
  EXPECT_EQ(moved.size(), 4u);
  EXPECT_TRUE(b.empty());
}

TEST(Clock, ManualClockAdvancesBoth) {
  ManualClock c(1000, 5);
  c.advance(250);
  EXPECT_EQ(c.now_millis(), 1250);
  EXPECT_EQ(c.monotonic_millis(), 255);
  EXPECT_GT(system_clock().now_millis(), 1'600'000'000'000);
}

TEST(Utf8, LossyDecodingAndCounts) {
  struct Case {
    std::string in, lossy;
    std::size_t chars, utf16;
  } cases[] = {
      {"abc", "abc", 3, 3},
      {"Касса", "Касса", 5, 5},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1, 2},  // emoji: two UTF-16 units
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       3, 3},                              // invalid byte
      {"\xE2\x82", "\xEF\xBF\xBD", 1, 1},  // truncated sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3, 3},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2, 2},                  // overlong
  };
  for (const auto& c : cases) {
    std::string out = utf8_lossy(c.in);
    EXPECT_EQ(out, c.lossy) << c.in;
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_EQ(utf8_char_count(out), c.chars) << c.in;
    EXPECT_EQ(utf16_unit_count(out), c.utf16) << c.in;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\xC2\xA0\xE3\x80\x80"
       "x"
       "\xE2\x80\xAF",
       "x"},  // NBSP, ideographic space, narrow NBSP
      {"\t\n\r\v\f", ""},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not White_Space
      {"", ""},
      // Ill-formed bytes are not white space, and the bytes after them stay.
      {"a \xD1\xD0|", "a \xD1\xD0|"},
      {" \xFF ", "\xFF"},
      {"\x80\x80 ", "\x80\x80"},
      {"x\xE2\x80", "x\xE2\x80"},  // a sequence cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
  EXPECT_EQ(utf8_prefix_chars("Касса", 2), "Ка");
  EXPECT_EQ(utf8_prefix_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace till
