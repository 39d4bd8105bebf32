#include "store/ref_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using json::Json;
using testing::StoreFixture;

class RefCacheTest : public StoreFixture {};

TEST_F(RefCacheTest, KindsAreCheckedBeforeTheDatabase) {
  for (const auto& kind : kRefKinds) {
    EXPECT_EQ(load_ref_entry(*db_, std::string(kind)).value(), std::nullopt) << kind;
  }
  for (const char* bad : {"Menu", "menu ", "", "orders"}) {
    EXPECT_EQ(load_ref_entry(*db_, bad).error(), "Неизвестный вид данных местной базы") << bad;
    EXPECT_EQ(store_ref_entry(*till_, bad, "{}", 1).error(), "Неизвестный вид данных местной базы");
  }
  EXPECT_TRUE(rows("SELECT * FROM ref_cache").empty());
}

TEST_F(RefCacheTest, PayloadTextComesBackAsSent) {
  const std::string text = "{ \"b\" : [1,  2], \"a\": 1.50 }";
  ASSERT_TRUE(store_ref_entry(*till_, "delivery_zones", text, -3).ok());
  auto loaded = load_ref_entry(*db_, "delivery_zones");
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(write_cached_payload(**loaded), "{\"payload\":" + text + ",\"fetchedAt\":-3}");

  exec("UPDATE ref_cache SET payload = 'oops'");
  auto broken = load_ref_entry(*db_, "delivery_zones");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("Неверные данные местной базы: ", 0), 0u);
}

TEST_F(RefCacheTest, UnchangedPayloadOnlyMovesTheTime) {
  ASSERT_TRUE(store_ref_entry(*till_, "menu", "[1]", 10).ok());
  // Edit the stored text behind the store's back: a time-only update leaves it as it is.
  exec("UPDATE ref_cache SET payload = '[1] '");
  ASSERT_TRUE(store_ref_entry(*till_, "menu", "[1]", 20).ok());
  Json row = one("SELECT fetched_at, payload FROM ref_cache");
  EXPECT_EQ(row["fetched_at"], 20);
  EXPECT_EQ(row["payload"], "[1] ");
  // The row vanished: the whole row is written again.
  exec("DELETE FROM ref_cache");
  ASSERT_TRUE(store_ref_entry(*till_, "menu", "[1]", 30).ok());
  EXPECT_EQ(one("SELECT fetched_at, payload FROM ref_cache"),
            (Json{{"fetched_at", 30}, {"payload", "[1]"}}));
  // After a restart the first store writes the whole row.
  exec("UPDATE ref_cache SET payload = '[1] '");
  reopen();
  ASSERT_TRUE(store_ref_entry(*till_, "menu", "[1]", 40).ok());
  EXPECT_EQ(one("SELECT payload FROM ref_cache")["payload"], "[1]");
}

TEST_F(RefCacheTest, FailedWriteForgetsTheRememberedPayload) {
  ASSERT_TRUE(store_ref_entry(*till_, "floor", "[1]", 1).ok());
  raw_exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF payload ON ref_cache BEGIN SELECT RAISE(ABORT, "
      "'no'); END");
  EXPECT_FALSE(store_ref_entry(*till_, "floor", "[2]", 2).ok());
  raw_exec("DROP TRIGGER refuse");
  exec("DELETE FROM ref_cache");
  exec("INSERT INTO ref_cache VALUES ('floor', 3, '[3]')");
  // "[1]" is no longer taken for the stored payload: it is written in full.
  ASSERT_TRUE(store_ref_entry(*till_, "floor", "[1]", 4).ok());
  EXPECT_EQ(one("SELECT payload FROM ref_cache")["payload"], "[1]");
}

// Concurrent stores of one kind: whatever their interleaving, a later store of a payload must
// leave exactly that payload in the row.
TEST_F(RefCacheTest, ConcurrentStoresOfOneKindStayInStep) {
  const std::vector<std::string> payloads = {"[\"a\"]", "[\"b\"]", "[\"c\"]"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 40; ++i) {
        const auto& p = payloads[rng() % payloads.size()];
        EXPECT_TRUE(store_ref_entry(*till_, "staff", p, i).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& p : payloads) {
    ASSERT_TRUE(store_ref_entry(*till_, "staff", p, 100).ok());
    EXPECT_EQ(load_ref_entry(*db_, "staff").value()->payload, p);
  }
}

// A second store of the kind that falls between the first one's row write and its update of the
// in-memory copy: the copy must not end up naming the payload whose row was overwritten.
TEST_F(RefCacheTest, StoreBetweenAnotherStoresWriteAndCopy) {
  std::future<void> second;
  bool once = true;
  till_->after_ref_row_written = [&] {
    if (!once) return;
    once = false;
    second = std::async(std::launch::async,
                        [&] { EXPECT_TRUE(store_ref_entry(*till_, "roster", "[\"B\"]", 2).ok()); });
    // Give the second store the chance to run to its end here (it cannot while stores of one
    // kind are serialised; it then runs after this one).
    second.wait_for(std::chrono::milliseconds(200));
  };
  ASSERT_TRUE(store_ref_entry(*till_, "roster", "[\"A\"]", 1).ok());
  second.wait();
  till_->after_ref_row_written = nullptr;
  ASSERT_TRUE(store_ref_entry(*till_, "roster", "[\"A\"]", 3).ok());
  EXPECT_EQ(load_ref_entry(*db_, "roster").value()->payload, "[\"A\"]");
}

}  // namespace
}  // namespace till::store
