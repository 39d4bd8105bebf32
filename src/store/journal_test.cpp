/*
 * Runs the journal's write and lookup against the fixture's database, reading the raw row back to
 * see what the upsert changed, and exercises the JSON reader separately with plain values and no
 * database.
 */
#include "store/journal.h"

#include <gtest/gtest.h>

#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using json::Json;
using testing::StoreFixture;

class JournalTest : public StoreFixture {};

// The same key is written twice. The conflict clause leaves order_id out, so the null of the first
// write stays even though the second brings "A", while time, printers and ok are replaced.
TEST_F(JournalTest, LaterEntryWinsButKeepsTheFirstOrder) {
  EXPECT_FALSE(is_journal_printed(*db_, "kitchen:A:1").value());
  ASSERT_TRUE(put_print_journal_entry(*till_, {"kitchen:A:1", std::nullopt, 10, {}, true}).ok());
  EXPECT_EQ(one("SELECT * FROM print_journal"), (Json{{"key", "kitchen:A:1"},
                                                      {"order_id", nullptr},
                                                      {"printed_at", 10},
                                                      {"printers", "[]"},
                                                      {"ok", 1}}));
  EXPECT_TRUE(is_journal_printed(*db_, "kitchen:A:1").value());

  ASSERT_TRUE(put_print_journal_entry(*till_, {"kitchen:A:1", "A", 20, {"p1", "p2"}, false}).ok());
  EXPECT_EQ(one("SELECT * FROM print_journal"), (Json{{"key", "kitchen:A:1"},
                                                      {"order_id", nullptr},
                                                      {"printed_at", 20},
                                                      {"printers", "[\"p1\",\"p2\"]"},
                                                      {"ok", 0}}));
  // The lookup follows the latest result: the failed second print turns the earlier true back to
  // false.
  EXPECT_FALSE(is_journal_printed(*db_, "kitchen:A:1").value());
}

TEST(PrintEntryFromJson, ByNameOrByOrder) {
  auto by_name = print_entry_from_json(Json{
      {"key", "k"}, {"orderId", nullptr}, {"printedAt", 5}, {"printers", {"p"}}, {"ok", true}});
  ASSERT_TRUE(by_name.ok()) << by_name.error();
  EXPECT_EQ(by_name->key, "k");
  EXPECT_EQ(by_name->order_id, std::nullopt);
  auto by_order = print_entry_from_json(Json::array({"k", "A", 5, Json::array(), false}));
  ASSERT_TRUE(by_order.ok()) << by_order.error();
  EXPECT_EQ(by_order->order_id, "A");
  EXPECT_FALSE(by_order->ok);
  EXPECT_EQ(print_entry_from_json(Json{{"key", "k"}}).error(), "missing field `printedAt`");
  // The other fields are valid and orderId may be absent, so the refusal can come only from the
  // fraction in 1.5.
  EXPECT_FALSE(
      print_entry_from_json(
          Json{{"key", "k"}, {"printedAt", 1.5}, {"printers", Json::array()}, {"ok", true}})
          .ok());
}

}  // namespace
}  // namespace till::store
