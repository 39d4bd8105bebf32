/*
 * Checks the counter and the reserved-number pool against a store that the fixture provides,
 * reading the tables directly where the return value alone would not show what was stored. The
 * tests cover single-threaded sequences, four threads competing for numbers, and the answers after
 * numbers_lock is poisoned.
 */
#include "store/numbers.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using json::Json;
using testing::StoreFixture;

class NumbersTest : public StoreFixture {};

TEST_F(NumbersTest, CounterSteps) {
  struct Step {
    std::string day;
    std::int64_t max;
    std::optional<std::int64_t> want;
  };
  // The steps share one store, so their order matters. After two steps on 2024-05-01, max 2 is
  // refused and max 3 then gives 3, which shows that a refusal uses up no value. The empty day
  // counts like any other key.
  const std::vector<Step> steps = {{"2024-05-01", 0, std::nullopt},
                                   {"2024-05-01", 999, 1},
                                   {"2024-05-01", 999, 2},
                                   {"2024-05-02", 999, 1},
                                   {"2024-05-01", 2, std::nullopt},
                                   {"2024-05-01", 3, 3},
                                   {"", 5, 1},
                                   {"2024-05-03", -1, std::nullopt}};
  for (const auto& s : steps) {
    auto got = next_local_counter(*till_, s.day, s.max);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, s.want) << s.day << " " << s.max;
  }
  // The refused step with max -1 must not leave a row behind for its day.
  EXPECT_TRUE(rows("SELECT * FROM local_counters WHERE business_day = '2024-05-03'").empty());
  EXPECT_EQ(one("SELECT last_n FROM local_counters WHERE business_day = '2024-05-01'")["last_n"],
            3);
  // The stored value is 3, so the step after reopening gives 4: the count comes from the table.
  reopen();
  EXPECT_EQ(next_local_counter(*till_, "2024-05-01", 999).value(), 4);
}

// Four threads take 25 steps each. A hundred distinct values with 100 as the largest means neither
// repeats nor gaps. Each thread appends only to its own vector, so the results need no lock.
TEST_F(NumbersTest, ConcurrentCounterStepsNeverRepeat) {
  std::vector<std::thread> threads;
  std::vector<std::vector<std::int64_t>> got(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) got[t].push_back(next_local_counter(*till_, "d", 999)->value());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), 100u);
  EXPECT_EQ(*all.rbegin(), 100);
}

TEST_F(NumbersTest, BlocksStoreTakeAndCount) {
  EXPECT_EQ(count_number_block(*db_, "2024-05-01").value(), 0);
  ASSERT_TRUE(store_number_block(*till_, "2024-05-01", {5, 3, 4}, "b1").ok());
  // Number 4 already belongs to b1, so only 6 is added and the pool holds 3, 4, 5 and 6.
  ASSERT_TRUE(store_number_block(*till_, "2024-05-01", {4, 6}, "b2").ok());
  EXPECT_EQ(one("SELECT block_id FROM number_blocks WHERE number = 4")["block_id"], "b1");
  EXPECT_EQ(count_number_block(*db_, "2024-05-01").value(), 4);
  for (std::int64_t want : {3, 4, 5})
    EXPECT_EQ(take_block_number(*till_, "2024-05-01").value(), want);
  EXPECT_EQ(count_number_block(*db_, "2024-05-01").value(), 1);

  // A newer day drops the earlier one; an older day deletes nothing newer.
  ASSERT_TRUE(store_number_block(*till_, "2024-05-02", {1}, "b3").ok());
  EXPECT_EQ(count_number_block(*db_, "2024-05-01").value(), 0);
  // Only days before 2024-04-30 are deleted here, so the 1 of 2024-05-02 stays, and the 9 is
  // stored beside it.
  ASSERT_TRUE(store_number_block(*till_, "2024-04-30", {9}, "b4").ok());
  EXPECT_EQ(count_number_block(*db_, "2024-05-02").value(), 1);
  // An empty block still clears earlier days: both the 9 and the 1 go.
  ASSERT_TRUE(store_number_block(*till_, "2024-05-03", {}, "b5").ok());
  EXPECT_TRUE(rows("SELECT * FROM number_blocks").empty());
  EXPECT_EQ(take_block_number(*till_, "2024-05-03").value(), std::nullopt);
}

// Eighty takes compete for 60 numbers, so the pool runs dry while threads are still asking, and
// empty answers are skipped.
TEST_F(NumbersTest, ConcurrentTakesNeverAnswerTheSameNumber) {
  std::vector<std::int64_t> numbers;
  for (int i = 1; i <= 60; ++i) numbers.push_back(i);
  ASSERT_TRUE(store_number_block(*till_, "d", numbers, "b").ok());
  std::vector<std::vector<std::int64_t>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto n = take_block_number(*till_, "d");
        if (n.ok() && n->has_value()) got[t].push_back(**n);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> all;
  std::size_t total = 0;
  for (const auto& g : got) {
    all.insert(g.begin(), g.end());
    total += g.size();
  }
  // The total shows that every number was handed out; the equal size of the set shows that none
  // was handed out twice.
  EXPECT_EQ(total, 60u);
  EXPECT_EQ(all.size(), 60u);
}

// The exception unwinds through the held guard, which poisons the lock. Later calls that need the
// lock must answer its error, while counting, which never takes it, still works.
TEST_F(NumbersTest, PoisonedNumbersLock) {
  try {
    auto g = till_->numbers_lock.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(next_local_counter(*till_, "d", 9).error(),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(take_block_number(*till_, "d").error(), "poisoned lock: another task failed inside");
  // The outbox side is not affected.
  EXPECT_TRUE(count_number_block(*db_, "d").ok());
}

}  // namespace
}  // namespace till::store
