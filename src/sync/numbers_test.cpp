// Order-number blocks against the fake cloud over TLS and a real till.sqlite: the block answer's
// rules, the requested count, failures, the one-at-a-time refill, takes lowest first and the
// refill threshold.
#include "sync/numbers.h"

#include <gtest/gtest.h>

#include "store/numbers.h"
#include "sync/testing/sync_fixture.h"

namespace till::sync {
namespace {

using json::Json;

// A bad element costs just itself, while a missing or mistyped field, or a list with no usable
// number, costs the whole block; nullopt in a case stands for that refusal.
TEST(NumberBlockAnswer, KeepsWholeNumbersOfAtLeastOne) {
  struct Case {
    const char* body;
    std::optional<std::vector<std::int64_t>> numbers;
  } cases[] = {
      {R"({"businessDay":"d","blockId":"b","numbers":[3,"x",0,-2,4.5,5]})",
       std::vector<std::int64_t>{3, 5}},
      {R"({"businessDay":"d","blockId":"b","numbers":[]})", std::nullopt},
      {R"({"businessDay":"d","blockId":"b","numbers":[0,-1,"7"]})", std::nullopt},
      {R"({"businessDay":"d","numbers":[1]})", std::nullopt},
      {R"({"businessDay":1,"blockId":"b","numbers":[1]})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto block = read_number_block(json::parse(c.body).value());
    EXPECT_EQ(block.has_value(), c.numbers.has_value());
    if (block && c.numbers) {
      EXPECT_EQ(block->numbers, *c.numbers);
    }
  }
}

class Numbers : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    make_engine(testing::fast_config(), false);
  }
  // The bodies of the number requests in the cloud's log, in log order, so a test can check both
  // that a refill was sent and what it asked for.
  std::vector<Json> number_requests() {
    std::vector<Json> out;
    for (const auto& r : cloud.requests()) {
      if (r.path == "/device-sync/numbers") out.push_back(json::parse(r.body).value());
    }
    return out;
  }
  std::int64_t held(const std::string& day) { return store::count_number_block(*db, day).value(); }
};

// The two refills ask for 0 and 25 numbers and are sent as 1 and 20, so the day holds 1 and then 1
// + 20 = 21: the result counts the whole day, not the last block.
TEST_F(Numbers, RefillsClampTheCountAndStoreTheBlockOfItsDay) {
  ASSERT_TRUE(store::store_number_block(*store, "2026-03-01", {900, 901}, "old").ok());
  cloud.sync().set_business_day("2026-03-02");
  auto r = refill_number_block(*engine, 0);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, std::make_pair(std::string("2026-03-02"), std::int64_t{1}));
  r = refill_number_block(*engine, 25);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->second, 21);
  EXPECT_EQ(number_requests().at(0)["count"], 1);
  EXPECT_EQ(number_requests().at(1)["count"], 20);
  EXPECT_EQ(held("2026-03-01"), 0);  // an earlier day's numbers go
  // Success must release the flag as well, or each later refill would be refused as busy.
  EXPECT_FALSE(engine->refilling.load());
}

// An error status is reported by its number whatever the body says, while a 200 with an unusable
// body gets the bad-answer text. The flag is checked after each failure because the early returns
// must release it too.
TEST_F(Numbers, RefillFailuresSayWhy) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {409, R"({"code":"x"})", "HTTP 409"},
      {200, R"({"businessDay":"d","blockId":"b","numbers":[]})",
       "Неверный ответ сервера: HTTP 200"},
      {200, "not json", "Неверный ответ сервера: HTTP 200"},
      {502, "", "HTTP 502"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    cloud.script("POST", "/device-sync/numbers", fake_cloud::reply(c.status, c.body));
    auto r = refill_number_block(*engine, 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
    EXPECT_FALSE(engine->refilling.load());
  }
  // Setting the flag by hand stands in for a second caller, which makes the refusal testable
  // without timing two threads.
  engine->refilling.store(true);  // a refill under way
  auto busy = refill_number_block(*engine, 10);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Номера уже запрашиваются");
  EXPECT_TRUE(engine->refilling.load());  // still the running refill's
}

// The first case stores its numbers out of order to show that the lowest, 101, goes first. With
// nothing held the count is 0, so a threshold of 0 starts no refill and a threshold of 1 does.
TEST_F(Numbers, TakesGoLowestFirstAndRefillBelowTheThreshold) {
  const std::string day = "2026-01-01";
  struct Case {
    std::vector<std::int64_t> held;
    std::optional<std::int64_t> refill_at;
    std::optional<std::int64_t> taken;
    bool refills;
  } cases[] = {
      {{103, 101, 102, 104, 105}, 5, 101, true},        // 4 left
      {{101, 102, 103, 104, 105, 106}, 5, 101, false},  // 5 left
      {{101, 102}, std::nullopt, 101, false},
      {{}, 0, std::nullopt, false},
      {{}, 1, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held.size());
    // The cases share one day, so numbers left or refilled by the case before would change the
    // count.
    ASSERT_TRUE(localdb::run_statements(*db, {{"DELETE FROM number_blocks", {}}}).ok());
    if (!c.held.empty()) {
      ASSERT_TRUE(store::store_number_block(*store, day, c.held, "b").ok());
    }
    cloud.clear_log();
    auto taken = take_number(*store, engine, day, c.refill_at);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(*taken, c.taken);
    if (c.refills) {
      // Waiting for the flag to clear as well as for the request lets the refill finish storing
      // before the next case deletes the rows.
      EXPECT_TRUE(eventually([&] { return !number_requests().empty() && !engine->refilling; }));
    } else {
      // That no request comes can only be seen by giving a wrongly started task some time to send
      // one.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(number_requests().empty());
    }
  }
}

TEST_F(Numbers, ATakenNumberIsHandedOutWhenTheCountFails) {
  const std::string day = "2026-01-01";
  ASSERT_TRUE(store::store_number_block(*store, day, {7, 8}, "b").ok());
  auto failing = [](localdb::SharedDb&, const std::string&) -> Result<std::int64_t> {
    return fail(std::string("Ошибка местной базы: disk I/O error"));
  };
  // One number is left after the take, below the threshold of 5, so a working count would have
  // started a refill; the empty log below shows that the failed count prevented it.
  auto taken = take_number(*store, engine, day, 5, failing);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(*taken, 7);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(number_requests().empty());  // no refill on an unknown count
  EXPECT_EQ(held(day), 1);
}

}  // namespace
}  // namespace till::sync
