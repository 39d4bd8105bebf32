/*
 * Exercises the meta values and the order mirror against the fixture's database, mostly as tables
 * of cases run through one loop. States that the store's own functions would not produce, such as
 * pending operations, broken views or malformed cursors, are put in place with direct SQL, and the
 * outcome is read back through the store or with a plain query. Many loops reuse one order id or
 * key, so they delete or replace the row between cases.
 */
#include "store/mirror.h"

#include <gtest/gtest.h>

#include "store/meta.h"
#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using json::Json;
using testing::server_order;
using testing::StoreFixture;

Json parse(const std::string& text) {
  // On a parse failure the expectation is recorded and a null value is returned, so the calling
  // test runs on to its own checks.
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// ---- meta values ------------------------------------------------------------------------------

class MetaTest : public StoreFixture {};

TEST_F(MetaTest, KeysTheWindowMayNotWriteRefuseTheWholeCall) {
  struct Case {
    std::string key;
    bool ok;
  };
  // The limit counts bytes, so these 101 letters are refused although a count of characters would
  // let them pass.
  std::string cyrillic;
  for (int i = 0; i < 101; ++i) cyrillic += "ж";  // 202 bytes
  const std::vector<Case> cases = {{std::string(200, 'k'), true},
                                   {std::string(201, 'k'), false},
                                   {cyrillic, false},
                                   {"orders_stream_cursor", false},
                                   {"", true}};
  for (const auto& c : cases) {
    // Entries are processed in key order and device_id sorts before each refused key here. A
    // version that checked while writing would already have stored device_id when it met the bad
    // key.
    auto st = set_meta_entries(*db_, {{"device_id", "d1"}, {c.key, "v"}});
    EXPECT_EQ(st.ok(), c.ok) << c.key.size();
    if (!c.ok) {
      EXPECT_EQ(st.error(), "Эти данные местной базы пишет только приложение");
    }
    // The harmless neighbour shows what happened to the call as a whole: present when the key was
    // accepted, absent when it was refused.
    auto stored = read_meta_value(*db_, "device_id");
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->has_value(), c.ok);
    exec("DELETE FROM meta");
  }
}

TEST_F(MetaTest, NullKeepsTheRowAndLeavesTheBootMap) {
  // An empty set of entries succeeds and adds no row.
  ASSERT_TRUE(set_meta_entries(*db_, {}).ok());
  EXPECT_TRUE(rows("SELECT * FROM meta").empty());
  ASSERT_TRUE(set_meta_entries(*db_, {{"device_id", "d1"}, {"till_code", "7"}}).ok());
  // Setting till_code to nothing overwrites its "7" with NULL but keeps the row, which is why four
  // rows are counted below.
  ASSERT_TRUE(set_meta_entries(*db_, {{"till_code", std::nullopt}, {"device_id", "d2"}}).ok());
  exec("INSERT INTO meta VALUES ('orders_stream_cursor', '{\"at\":1,\"cursor\":\"5\"}')");
  exec("INSERT INTO meta VALUES ('server_offset_ms', 250)");

  // The four are device_id, till_code, orders_stream_cursor and server_offset_ms.
  EXPECT_EQ(rows("SELECT * FROM meta").size(), 4u);
  // A NULL value and a key that has no row, as with "never" below, read the same.
  EXPECT_EQ(read_meta_value(*db_, "till_code").value(), std::nullopt);
  EXPECT_EQ(read_meta_value(*db_, "device_id").value(), "d2");
  // Inserted as the number 250, it comes back as text.
  EXPECT_EQ(read_meta_value(*db_, "server_offset_ms").value(), "250");
  EXPECT_EQ(read_meta_value(*db_, "never").value(), std::nullopt);
  // Reading the cursor is allowed, listing it for the boot snapshot is not.
  EXPECT_EQ(read_meta_value(*db_, "orders_stream_cursor").value(), "{\"at\":1,\"cursor\":\"5\"}");
  auto all = load_all_meta(*db_);
  ASSERT_TRUE(all.ok());
  // Two of the four rows are missing: till_code for its NULL value and the cursor by its key.
  EXPECT_EQ(*all,
            (std::map<std::string, std::string>{{"device_id", "d2"}, {"server_offset_ms", "250"}}));
}

// ---- server orders ----------------------------------------------------------------------------

TEST(CheckServerOrder, RequiredMembersAndFilledPayment) {
  struct Case {
    std::string order;
    std::string want;  // "" = refused
  };
  // The first three orders pass: payment filled from the total, payment filled without one, and
  // explicit nulls left alone. The rest each break one requirement, among them a number one above
  // the signed 64-bit maximum and a value that is not an object.
  const std::vector<Case> cases = {
      {R"({"id":"a","locationId":"L","number":5,"status":"open","type":"t","total":900})",
       R"({"id":"a","locationId":"L","number":5,"payment":{"due":900,"method":null,"paid":0,"status":"unpaid"},"payments":[],"status":"open","total":900,"type":"t"})"},
      {R"({"id":"a","locationId":"L","number":5,"status":"open","type":"t"})",
       R"({"id":"a","locationId":"L","number":5,"payment":{"due":0,"method":null,"paid":0,"status":"unpaid"},"payments":[],"status":"open","type":"t"})"},
      {R"({"id":"a","locationId":"L","number":5,"status":"open","type":"t","payment":null,"payments":null})",
       R"({"id":"a","locationId":"L","number":5,"payment":null,"payments":null,"status":"open","type":"t"})"},
      {R"({"id":"a","locationId":"L","number":5.0,"status":"open","type":"t"})", ""},
      {R"({"id":"a","locationId":"L","number":"5","status":"open","type":"t"})", ""},
      {R"({"id":"a","locationId":"L","number":9223372036854775808,"status":"open","type":"t"})",
       ""},
      {R"({"id":"a","locationId":"L","status":"open","type":"t"})", ""},
      {R"({"id":1,"locationId":"L","number":5,"status":"open","type":"t"})", ""},
      {R"({"id":"a","locationId":"L","number":5,"status":"open"})", ""},
      {R"([1])", ""},
  };
  for (const auto& c : cases) {
    auto got = check_server_order(parse(c.order));
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.order;
    } else {
      ASSERT_TRUE(got.has_value()) << c.order;
      // Comparing canonical text fixes the order of members, so added members appear in their
      // sorted place rather than at the end.
      EXPECT_EQ(json::write_canonical(*got), c.want);
    }
  }
}

class MirrorTest : public StoreFixture {};

TEST_F(MirrorTest, ServerColumnsFromTheOrder) {
  struct Case {
    Json order;
    int closed;
    Json table_id;
  };
  std::vector<Case> cases;
  for (const char* s : {"picked_up", "cancelled"})
    cases.push_back({server_order("o", 1, "L", s), 1, Json()});
  // Near misses in case, wording and trailing space must all leave the order open.
  for (const char* s : {"Cancelled", "done", "cancelled "})
    cases.push_back({server_order("o", 1, "L", s), 0, Json()});
  Json with_table = server_order("o", 1);
  with_table["table"] = {{"id", "T4"}, {"name", "4"}};
  cases.push_back({with_table, 0, Json("T4")});
  // A table that carries no id gives a NULL table_id, the same as no table at all.
  Json table_without_id = server_order("o", 1);
  table_without_id["table"] = {{"name", "4"}};
  cases.push_back({table_without_id, 0, Json()});
  for (const auto& c : cases) {
    ASSERT_TRUE(put_server_order(*db_, c.order, 42).ok());
    Json row = one("SELECT closed, table_id, updated_at, pending_ops FROM orders_mirror");
    EXPECT_EQ(row["closed"], c.closed) << c.order;
    EXPECT_EQ(row["table_id"], c.table_id) << c.order;
    EXPECT_EQ(row["updated_at"], 42);
    // Each case has the same order id, so the row goes before the next one and every case tests an
    // insert.
    exec("DELETE FROM orders_mirror");
  }
  auto bad = put_server_order(*db_, Json::object({{"id", "x"}}), 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Неверный заказ");
}

TEST_F(MirrorTest, RowWithPendingOperationsKeepsItsView) {
  ASSERT_TRUE(put_server_order(*db_, server_order("o", 1), 1).ok());
  // Imitates unsent operations: a count above zero and a local view that differs from anything the
  // server sends.
  exec("UPDATE orders_mirror SET pending_ops = 2, view = '{\"mine\":true}'");
  // Number, location, status and revision all differ from the first order, so a column left out of
  // the update would show.
  Json newer = server_order("o", 2, "L2", "cancelled");
  newer["revision"] = 3;
  ASSERT_TRUE(put_server_order(*db_, newer, 50).ok());
  Json row = one("SELECT * FROM orders_mirror");
  EXPECT_EQ(row["view"], "{\"mine\":true}");
  EXPECT_EQ(row["pending_ops"], 2);
  EXPECT_EQ(row["status"], "cancelled");
  EXPECT_EQ(row["closed"], 1);
  EXPECT_EQ(row["location_id"], "L2");
  EXPECT_EQ(row["number"], 2);
  EXPECT_EQ(row["server_revision"], 3);
  EXPECT_EQ(row["updated_at"], 50);
  // The snapshot follows the server even though the view above did not, so a later rebuild has the
  // current server state to start from.
  EXPECT_EQ(parse(row["server_snapshot"].get<std::string>())["status"], "cancelled");
}

TEST_F(MirrorTest, StreamRevisionGuardAndCursorInOneTransaction) {
  struct Case {
    Json stored_revision;  // null: stored without a revision
    Json new_revision;     // null: the new order has none
    bool updated;
  };
  // Only a lower revision is turned away: 6 against 7 changes nothing, while an equal 7 is written
  // again. A missing revision on either side cannot be compared and lets the order in.
  const std::vector<Case> cases = {
      {7, 6, false}, {7, 7, true}, {7, 8, true}, {7, Json(), true}, {Json(), 1, true}};
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    Json first = server_order("o", 1, "L", "open");
    if (!c.stored_revision.is_null()) first["revision"] = c.stored_revision;
    ASSERT_TRUE(put_server_order(*db_, first, 10).ok());
    Json next = server_order("o", 1, "L", "served");
    if (!c.new_revision.is_null()) next["revision"] = c.new_revision;
    // The cursor runs from 101 to 105 over the cases. The meta row is not cleared between them, so
    // a cursor that failed to move would still show the previous number.
    ASSERT_TRUE(put_stream_order(*db_, next, std::to_string(100 + n), 20).ok());
    Json row = one("SELECT status, updated_at FROM orders_mirror");
    EXPECT_EQ(row["status"], c.updated ? "served" : "open") << n;
    // The time tells a skipped update from a repeated one: it stays 10 when the guard held the row
    // back and becomes 20 otherwise.
    EXPECT_EQ(row["updated_at"], c.updated ? 20 : 10) << n;
    // A stale event still moves the cursor on.
    EXPECT_EQ(read_meta_value(*db_, "orders_stream_cursor").value(),
              "{\"at\":20,\"cursor\":\"" + std::to_string(100 + n) + "\"}");
    exec("DELETE FROM orders_mirror");
  }
  // A refused order writes no cursor either.
  exec("DELETE FROM meta");
  EXPECT_EQ(put_stream_order(*db_, Json("x"), "1", 1).error(), "Неверный заказ");
  EXPECT_TRUE(rows("SELECT * FROM meta").empty());
  // New row whatever its revision; a failing order statement takes the cursor with it.
  raw_exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON orders_mirror BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The trigger aborts the insert of the order, the first statement of the batch, and the empty
  // meta table below shows that no cursor was kept.
  EXPECT_FALSE(put_stream_order(*db_, server_order("n", 1), "9", 1).ok());
  EXPECT_TRUE(rows("SELECT * FROM meta").empty());
}

TEST_F(MirrorTest, StreamCursorReading) {
  struct Case {
    std::string stored;
    bool usable;
  };
  // Eighteen digits are the longest cursor accepted and nineteen are refused. The order of the
  // members does not matter and a negative time is allowed, but the time must be whole and the
  // cursor must be text made of digits.
  const std::vector<Case> cases = {
      {R"({"at":5,"cursor":"123"})", true},
      {R"({"cursor":"123","at":-5})", true},
      {R"({"at":5,"cursor":"123456789012345678"})", true},
      {R"({"at":5,"cursor":"1234567890123456789"})", false},
      {R"({"at":5.5,"cursor":"1"})", false},
      {R"({"at":5,"cursor":""})", false},
      {R"({"at":5,"cursor":"12a"})", false},
      {R"({"at":5,"cursor":12})", false},
      {"not json", false},
  };
  // With no row stored, the answer is nothing rather than an error.
  EXPECT_EQ(read_orders_stream_cursor(*db_).value(), std::nullopt);
  for (const auto& c : cases) {
    exec("INSERT OR REPLACE INTO meta VALUES ('orders_stream_cursor', ?)", {Json(c.stored)});
    auto got = read_orders_stream_cursor(*db_);
    // Even text that is not JSON gives a successful read without a cursor, so a damaged value does
    // not stop the caller with an error.
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->has_value(), c.usable) << c.stored;
  }
}

TEST_F(MirrorTest, LocationListStoreAndLoad) {
  // Never stored: null, even with single orders of the location present.
  ASSERT_TRUE(put_server_order(*db_, server_order("single", 9), 1).ok());
  // The order is there, but no fetch time has been recorded for the location, and that alone
  // decides.
  EXPECT_EQ(load_location_orders(*db_, "L1").value(), std::nullopt);

  // A row with unsent operations survives and keeps its view; one of another location is kept.
  ASSERT_TRUE(put_server_order(*db_, server_order("mine", 3), 1).ok());
  exec(
      "UPDATE orders_mirror SET pending_ops = 1, view = '{\"id\":\"mine\",\"local\":1}' WHERE id = "
      "'mine'");
  ASSERT_TRUE(put_server_order(*db_, server_order("other", 1, "L2"), 1).ok());

  // The list is deliberately out of number order, and its last entry lacks number, status and
  // type, so it is dropped without failing the call.
  Json orders = Json::array({server_order("b", 20), server_order("a", 10), server_order("mine", 3),
                             Json{{"id", "nonumber"}, {"locationId", "L1"}}});
  ASSERT_TRUE(store_location_orders(*db_, "L1", orders, 77).ok());
  auto loaded = load_location_orders(*db_, "L1");
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->fetched_at, 77);
  Json list = parse((*loaded)->payload);
  // Three remain, sorted by number: "mine" at 3, "a" at 10 and "b" at 20.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["local"], 1);  // "mine", number 3
  EXPECT_EQ(list[1]["id"], "a");
  EXPECT_EQ(list[2]["id"], "b");
  // "single" was not in the list and had no unsent operations, so it was deleted; "other" belongs
  // to L2, which the delete does not touch.
  EXPECT_EQ(one("SELECT count(*) AS n FROM orders_mirror WHERE id = 'single'")["n"], 0);
  EXPECT_EQ(one("SELECT count(*) AS n FROM orders_mirror WHERE id = 'other'")["n"], 1);

  // An empty list removes every row without unsent operations and records the time.
  ASSERT_TRUE(store_location_orders(*db_, "L1", Json::array(), 88).ok());
  loaded = load_location_orders(*db_, "L1");
  // Only "mine" is left, held by its pending count.
  EXPECT_EQ(parse((*loaded)->payload).size(), 1u);
  // With the count back at zero, the next empty list may remove that row too.
  exec("UPDATE orders_mirror SET pending_ops = 0");
  ASSERT_TRUE(store_location_orders(*db_, "L1", Json::array(), 89).ok());
  // A list stored empty reads as an empty array with its time, unlike the missing result at the
  // start of the test.
  EXPECT_EQ(write_cached_payload(*load_location_orders(*db_, "L1").value()),
            "{\"payload\":[],\"fetchedAt\":89}");

  // A leading sign is accepted. Text that is not a decimal number, is empty or does not fit 64
  // bits gives 0 instead of failing the read.
  for (auto [text, want] : std::vector<std::pair<std::string, std::int64_t>>{
           {"+17", 17}, {"12a", 0}, {"", 0}, {"99999999999999999999", 0}, {"-3", -3}}) {
    exec("UPDATE meta SET value = ? WHERE key = 'orders_fetched_at:L1'", {Json(text)});
    EXPECT_EQ(load_location_orders(*db_, "L1").value()->fetched_at, want) << text;
  }
}

// A list asked for before the till stored an order (its operation taken by the server while the
// list was on its way, or a newer view from the stream) does not drop or replace that order; rows
// older than the ask follow the list as before.
TEST_F(MirrorTest, LocationListAskedBeforeARowWasWrittenLeavesThatRow) {
  // The list below is asked for at 50 and stored at 70, so rows written at 10 are older than the
  // request and those written at 60 are newer.
  ASSERT_TRUE(put_server_order(*db_, server_order("stale", 1), 10).ok());
  ASSERT_TRUE(put_server_order(*db_, server_order("older", 2), 10).ok());
  ASSERT_TRUE(put_server_order(*db_, server_order("sent", 3), 60).ok());   // done after the ask
  ASSERT_TRUE(put_server_order(*db_, server_order("newer", 4), 60).ok());  // newer view after it
  // Gives the stored view a mark the list does not have, so a replacement would be noticed. The
  // update time stays 60.
  exec("UPDATE orders_mirror SET view = '{\"id\":\"newer\",\"fresh\":1}' WHERE id = 'newer'");

  Json list = Json::array({server_order("older", 2), server_order("newer", 4)});
  // Marks the list's version of "older", to show that its view was taken from the list.
  list[0]["seen"] = 1;
  ASSERT_TRUE(store_location_orders(*db_, "L1", list, 70, 50).ok());
  auto view = [&](const std::string& id) {
    auto v = load_order_view(*db_, id);
    EXPECT_TRUE(v.ok());
    return v.ok() ? v.value() : std::nullopt;
  };
  EXPECT_EQ(view("stale"), std::nullopt);   // older than the ask and not in the list
  EXPECT_EQ((*view("older"))["seen"], 1);   // older than the ask: the list's view
  EXPECT_TRUE(view("sent").has_value());    // written after the ask: kept
  EXPECT_EQ((*view("newer"))["fresh"], 1);  // written after the ask: not replaced
  // The recorded time is that of storing, 70, not that of asking, 50.
  EXPECT_EQ(load_location_orders(*db_, "L1").value()->fetched_at, 70);
}

TEST_F(MirrorTest, SingleOrderReadsAndBrokenViews) {
  EXPECT_EQ(load_order_entry(*db_, "none").value(), std::nullopt);
  EXPECT_EQ(load_order_view(*db_, "none").value(), std::nullopt);
  ASSERT_TRUE(put_server_order(*db_, server_order("o", 1), 123).ok());
  auto entry = load_order_entry(*db_, "o");
  ASSERT_TRUE(entry.ok() && entry->has_value());
  EXPECT_EQ((*entry)->fetched_at, 123);
  std::string written = write_cached_payload(**entry);
  // Searching backwards from position 0 tests for a prefix. The payload must begin as an object,
  // which shows that the view text is embedded as it is and not quoted as a string.
  EXPECT_EQ(written.rfind("{\"payload\":{\"id\":\"o\"", 0), 0u) << written;

  exec("UPDATE orders_mirror SET view = '{broken'");
  auto broken = load_order_entry(*db_, "o");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("Неверные данные местной базы: ", 0), 0u);
  // The same broken row that fails load_order_entry yields nothing here, because this read treats
  // an unparsable view as absent.
  EXPECT_EQ(load_order_view(*db_, "o").value(), std::nullopt);
  // Records a fetch time for L2 while the order is still elsewhere. The order is then moved there,
  // so the load gets past the time check and reaches the broken view.
  ASSERT_TRUE(store_location_orders(*db_, "L2", Json::array(), 1).ok());
  exec("UPDATE orders_mirror SET location_id = 'L2'");
  EXPECT_FALSE(load_location_orders(*db_, "L2").ok());
  // The payload is written verbatim, so the text null appears as a JSON null.
  EXPECT_EQ(write_cached_payload({"null", 5}), "{\"payload\":null,\"fetchedAt\":5}");
}

}  // namespace
}  // namespace till::store
