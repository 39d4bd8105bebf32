/*
 * Runs the draft functions against the fixture's database. One test walks the size and shape
 * limits at their exact edges, the other mixes saved rows with rows inserted by plain SQL, which
 * bypass the save checks, to show what a load leaves out.
 */
#include "store/drafts.h"

#include <gtest/gtest.h>

#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using json::Json;
using testing::StoreFixture;

class DraftsTest : public StoreFixture {};

// Builds a list of count ones: 3 gives [1,1,1] and 0 gives [].
std::string lines_of(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += i ? ",1" : "1";
  return out + "]";
}

// An array text of exactly n bytes: ["xxxx..."].
std::string array_of_bytes(std::size_t n) { return "[\"" + std::string(n - 4, 'x') + "\"]"; }

TEST_F(DraftsTest, Limits) {
  std::string cyrillic40;
  // The table id limit counts bytes: 40 letters of two UTF-8 bytes make 80, within the 100
  // allowed.
  for (int i = 0; i < 40; ++i) cyrillic40 += "я";
  struct Case {
    std::string table;
    std::string lines;
    const char* want;  // nullptr: stored
  };
  // The empty id comes with a non-list text and still gets the table error, since the id is
  // checked first. Table T is reused, so the last accepted text replaces the earlier ones.
  const std::vector<Case> cases = {
      {std::string(100, 't'), "[1]", nullptr},
      {cyrillic40, "[1]", nullptr},
      {std::string(101, 't'), "[1]", "Черновик стола: неверный стол"},
      {"", "{}", "Черновик стола: неверный стол"},
      {"T", "  \n" + array_of_bytes(262144) + "\t ", nullptr},
      {"T", array_of_bytes(262145), "Черновик стола слишком большой"},
      {"T", lines_of(500), nullptr},
      {"T", lines_of(501), "Черновик стола: слишком много позиций"},
      {"T", "{\"a\":1}", "Черновик стола: нужен список позиций"},
      {"T", "\"[1]\"", "Черновик стола: нужен список позиций"},
      {"T", "[1,", "Черновик стола: нужен список позиций"},
      {"T", "[2, [3], \"x\"]", nullptr},
  };
  for (const auto& c : cases) {
    auto st = save_table_draft(*till_, c.table, c.lines);
    if (c.want == nullptr) {
      EXPECT_TRUE(st.ok()) << c.table.size() << " " << c.lines.size() << " " << st.error();
    } else {
      ASSERT_FALSE(st.ok()) << c.table.size() << " " << c.lines.size();
      EXPECT_EQ(st.error(), c.want);
    }
  }
  // Stored as sent (trimmed), never re-formatted.
  EXPECT_EQ(one("SELECT lines FROM table_drafts WHERE table_id = 'T'")["lines"], "[2, [3], \"x\"]");
}

TEST_F(DraftsTest, LoadSkipsUnusableRowsAndEmptyListDeletes) {
  EXPECT_EQ(table_drafts_to_json_text(load_table_drafts(*db_).value()), "{}");
  ASSERT_TRUE(save_table_draft(*till_, "b", "[ {\"key\":1} ]").ok());
  ASSERT_TRUE(save_table_draft(*till_, "a", "[2]").ok());
  // Row e keeps its leading space in the output below, because loading does not trim.
  exec(
      "INSERT INTO table_drafts VALUES ('c', '{\"x\":1}', 0), ('d', 'broken', 0), ('e', ' [3]', "
      "0)");
  EXPECT_EQ(table_drafts_to_json_text(load_table_drafts(*db_).value()),
            "{\"a\":[2],\"b\":[ {\"key\":1} ],\"e\": [3]}");
  ASSERT_TRUE(save_table_draft(*till_, "a", " [] ").ok());
  // Deleting a draft that was never stored counts as success.
  ASSERT_TRUE(save_table_draft(*till_, "never", "[]").ok());
  EXPECT_EQ(rows("SELECT * FROM table_drafts WHERE table_id IN ('a', 'never')").size(), 0u);
  // Rows b, c, d and e remain: loading skips c and d but does not delete them.
  EXPECT_EQ(rows("SELECT * FROM table_drafts").size(), 4u);
}

}  // namespace
}  // namespace till::store
