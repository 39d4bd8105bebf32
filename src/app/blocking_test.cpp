/*
 * Checks how blocking units report their ends: a result, a thrown error and a drop by a stopped
 * pool each reach the continuation, while a detached unit reports nothing. The first tests drive
 * await_unit and run_detached on one-thread pools, with promises carrying the outcomes back to the
 * test thread. The StoreCommands fixture then wires small command bodies into the harness's table
 * and compares the answers, first with an open store, then with the store gone and the pool
 * stopped.
 */
#include "app/blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/test_support.h"

namespace till::app {
namespace {

using testing::Harness;

struct Store {
  std::atomic<int> units{0};
};

TEST(BlockingUnits, ContinuationGetsTheResultOrWhyItDidNotComplete) {
  ThreadPool pool(1, "t");
  std::promise<UnitOutcome<int>> got;
  await_unit(
      pool, [] { return 7; }, [&](UnitOutcome<int> o) { got.set_value(std::move(o)); });
  auto o = got.get_future().get();
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(*o, 7);

  std::promise<UnitOutcome<int>> threw;
  await_unit(
      pool, []() -> int { throw std::runtime_error("disk"); },
      [&](UnitOutcome<int> o) { threw.set_value(std::move(o)); });
  auto t = threw.get_future().get();
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "the unit failed: disk");

  // A stopped pool refuses the unit, so the task is destroyed unrun and its DropGuard calls the
  // continuation; without that the get below would wait for ever.
  pool.stop();
  std::promise<UnitOutcome<bool>> dropped;
  await_unit(
      pool, [] {}, [&](UnitOutcome<bool> o) { dropped.set_value(std::move(o)); });
  auto d = dropped.get_future().get();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "the unit was dropped before it ran");
}

TEST(BlockingUnits, UnitsMayOwnMoveOnlyInputs) {
  ThreadPool pool(1, "t");
  auto owned = std::make_unique<int>(41);
  std::promise<int> got;
  // The unique_ptr makes the lambda move-only, which std::function cannot hold; await_unit wraps
  // it in a shared pointer, and 41 + 1 comes back as 42.
  await_unit(
      pool, [p = std::move(owned)] { return *p + 1; },
      [&](UnitOutcome<int> o) { got.set_value(o.ok() ? *o : -1); });
  EXPECT_EQ(got.get_future().get(), 42);
}

TEST(BlockingUnits, DetachedUnitRunsToItsEndAfterTheCallerHasGoneOn) {
  ThreadPool pool(1, "t");
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> finished{false};
  EXPECT_TRUE(run_detached(pool, [gate, &finished] {
    gate.wait();
    finished = true;
    throw std::runtime_error("ignored");
  }));
  // The unit cannot get past the gate yet, so this shows that run_detached returned without
  // waiting for it.
  EXPECT_FALSE(finished);
  release.set_value();
  pool.run([] {});  // the pool runs units in order: the detached one has ended
  EXPECT_TRUE(finished);
  pool.stop();
  EXPECT_FALSE(run_detached(pool, [] {}));
}

class StoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    h.app.states().manage(std::make_shared<int>(0), "till");
    h.app.states().manage(std::make_shared<long>(0), "db");
    h.table.wire("outbox_counts", [this](Invocation& inv) {
      local_store_command(inv, store, [](Store& s) {
        ++s.units;
        return answer_value(json::OrderedJson{{"pending", 0}});
      });
    });
    h.table.wire("outbox_purge", [this](Invocation& inv) {
      local_store_command(inv, store, [](Store&) -> Answer { throw std::runtime_error("x"); });
    });
    h.table.wire("pass_list", [this](Invocation& inv) {
      db_state_command(inv, db, "Список пропусков не получен", [](Store& s) {
        ++s.units;
        return answer_failure("Ошибка местной базы: locked");
      });
    });
    h.table.wire("pass_clear", [this](Invocation& inv) {
      // An int is not a std::exception, so this takes the catch-all branch of await_unit; the
      // fixed text hides the description either way.
      db_state_command(inv, db, "Пропуска не удалены", [](Store&) -> Answer { throw 1; });
    });
    h.table.wire("print_test", [](Invocation& inv) {
      answer_from_unit(inv, NotCompleted::prefix("Печать прервана: "),
                       []() -> Answer { throw std::runtime_error("cups"); });
    });
  }
  Harness h;
  std::shared_ptr<Store> store = std::make_shared<Store>();
  // Shares the Store object held by store, so both helpers count into the same units; store must
  // stay declared first because this initializer reads it.
  Result<std::shared_ptr<Store>> db = store;
};

TEST_F(StoreCommands, ChecksBeforeWorkAndTextsOfUnitsThatDidNotComplete) {
  EXPECT_EQ(h.call("outbox_counts").json, R"({"pending":0})");
  EXPECT_EQ(store->units, 1);
  EXPECT_EQ(h.call("outbox_purge").json, json::quote("Запрос к местной базе прерван"));
  // A body's own failure text passes unchanged.
  EXPECT_EQ(h.call("pass_list").json, json::quote("Ошибка местной базы: locked"));
  EXPECT_EQ(h.call("pass_clear").json, json::quote("Пропуска не удалены"));
  EXPECT_EQ(h.call("print_test", R"({"printer":{}})").json,
            json::quote("Печать прервана: the unit failed: cups"));

  // The database did not open: failures at once, no unit handed over.
  store->units = 0;
  // Keeps the counter readable after both handles below are replaced.
  auto kept = store;
  store = nullptr;
  db = fail("Папка данных недоступна: no home");
  h.blocking.stop();  // a unit handed over now could not complete
  EXPECT_EQ(h.call("outbox_counts").json, json::quote("Местная база не открылась"));
  EXPECT_EQ(h.call("pass_list").json, json::quote("Папка данных недоступна: no home"));
  EXPECT_EQ(kept->units, 0);
}

}  // namespace
}  // namespace till::app
