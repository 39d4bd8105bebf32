// journal_printed and journal_put on the local store's database file.
#include "print_queue/journal_commands.h"

#include <gtest/gtest.h>

#include "store/testing/store_fixture.h"

namespace till {
namespace {

// Builds entries through the JSON reader and reads rows back with plain SQL, so a test can check
// the table independently of journal_printed.
class JournalCommandsTest : public store::testing::StoreFixture {
 protected:
  store::PrintEntry entry(const char* text) {
    auto e = store::print_entry_from_json(*json::parse(text));
    EXPECT_TRUE(e.ok());
    return *e;
  }
  std::string row(const std::string& key) {
    // In SQL, joining NULL to text gives NULL, so without coalesce a missing order_id would blank
    // the whole line.
    auto r = rows(
        "SELECT coalesce(order_id, 'NULL') || '|' || printed_at || '|' || printers || "
        "'|' || ok AS r FROM print_journal WHERE key = ?",
        {json::Json(key)});
    return r.empty() ? std::string() : r.front()["r"].get<std::string>();
  }
  ThreadPool blocking_{1, "blocking"};
};

TEST_F(JournalCommandsTest, PutThenAsk) {
  EXPECT_FALSE(*journal_printed(till_, blocking_, "kitchen:o:1"));
  ASSERT_TRUE(journal_put(till_, blocking_,
                          entry(R"({"key":"kitchen:o:1","printedAt":5,"printers":[],"ok":true})"))
                  .ok());
  EXPECT_EQ(row("kitchen:o:1"), "NULL|5|[]|1");
  EXPECT_TRUE(*journal_printed(till_, blocking_, "kitchen:o:1"));

  // The array form hits the same key. printed_at, printers and ok are replaced, and with ok now
  // false the key stops counting as printed.
  ASSERT_TRUE(
      journal_put(till_, blocking_, entry(R"(["kitchen:o:1","ord",-7,["p1","p2"],false])")).ok());
  EXPECT_EQ(row("kitchen:o:1"), R"(NULL|-7|["p1","p2"]|0)");  // order_id stays as it was
  EXPECT_FALSE(*journal_printed(till_, blocking_, "kitchen:o:1"));
}

// A null store and a stopped pool both come back as error text in the result.
TEST_F(JournalCommandsTest, WithoutADatabaseOrPool) {
  std::shared_ptr<store::TillStore> none;
  EXPECT_EQ(journal_printed(none, blocking_, "k").error(), "Местная база не открылась");
  EXPECT_EQ(journal_put(none, blocking_, store::PrintEntry{}).error(), "Местная база не открылась");
  ThreadPool stopped(1, "stopped");
  // Stopped before the call, so the lookup cannot run.
  stopped.stop();
  EXPECT_EQ(journal_printed(till_, stopped, "k").error(), "Запрос к местной базе прерван");
}

}  // namespace
}  // namespace till
