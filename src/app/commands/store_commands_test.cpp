// The local store's rows through the dispatcher on a real till.sqlite: what the wiring adds to the
// store's bodies (argument defaults, answer forms, the store's failure texts passed on unchanged)
// and the failure without a database.
#include <gtest/gtest.h>

#include <string>

#include "app/commands/commands_fixture.h"
#include "localdb/runner.h"

namespace till::app {
namespace {

class StoreCommands : public testing::CommandsFixture {};

// The steps share one database and run in the order listed, so a row's answer can rest on the rows
// above it. Key "a" reads null, is set to "1" and then reads "1"; table_drafts_load answers the
// draft that table_drafts_put stored just before.
TEST_F(StoreCommands, CallsInOrder) {
  struct Step {
    const char* command;
    std::string args;
    // The expected reply as text: the JSON of an answer, or "!" followed by the JSON string of a
    // failure.
    std::string answer;
  } steps[] = {
      {"ldb_meta_get", R"({"key":"a"})", "null"},
      {"ldb_meta_set", R"({"entries":{"a":"1","b":null}})", "null"},
      {"ldb_meta_get", R"({"key":"a"})", R"("1")"},
      {"ldb_meta_set", R"({"entries":{"orders_stream_cursor":"9"}})",
       "!\"Эти данные местной базы пишет только приложение\""},
      {"ldb_ref_put", R"({"kind":"floor","payload":{"t":[1]},"at":5})", "null"},
      {"ldb_ref_get", R"({"kind":"floor"})", R"({"payload":{"t":[1]},"fetchedAt":5})"},
      {"ldb_ref_get", R"({"kind":"weather"})", "!\"Неизвестный вид данных местной базы\""},
      {"table_drafts_put", R"({"tableId":"t1","lines":[{"id":"x"}]})", "null"},
      {"table_drafts_load", "{}", R"({"t1":[{"id":"x"}]})"},
      {"numbers_take", R"({"day":"2026-12-14"})", "null"},
      {"ldb_counter_next", R"({"day":"2026-12-14","max":2})", "1"},
      {"journal_put", R"({"entry":{"key":"k1","printedAt":3,"printers":["p"],"ok":true}})", "null"},
      {"journal_printed", R"({"key":"k1"})", "true"},
      {"outbox_counts", "{}", R"({"pending":0,"oldestPendingAt":null,"errors":0,"issues":0})"},
      // Without limit the list takes its default.
      {"outbox_list", R"({"tab":"unsent"})", "[]"},
      {"outbox_view", R"({"orderId":"none"})", "null"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args);
    EXPECT_EQ(call(s.command, s.args), s.answer);
  }
}

TEST_F(StoreCommands, JournalPutThenAsk) {
  // Reads the journal row straight from the database as one "order_id|printed_at|printers|ok"
  // string. The coalesce is needed because joining NULL with || makes the whole result NULL in
  // SQL. A failed query or a missing row gives an empty string.
  auto row = [&](const std::string& key) {
    auto r = localdb::query_rows(
        till->store->db(),
        "SELECT coalesce(order_id, 'NULL') || '|' || printed_at || '|' || printers || '|' || ok "
        "AS r FROM print_journal WHERE key = ?",
        {json::Json(key)});
    EXPECT_TRUE(r.ok());
    return r.ok() && !r->empty() ? r->front()["r"].get<std::string>() : std::string();
  };
  const std::string ask = R"({"key":"kitchen:o:1"})";
  EXPECT_EQ(call("journal_printed", ask), "false");
  EXPECT_EQ(call("journal_put",
                 R"({"entry":{"key":"kitchen:o:1","printedAt":5,"printers":[],"ok":true}})"),
            "null");
  EXPECT_EQ(row("kitchen:o:1"), "NULL|5|[]|1");
  EXPECT_EQ(call("journal_printed", ask), "true");

  // The same entry as an array in place of an object, its values taken by position. It overwrites
  // the row under the same key, and since ok is now false, journal_printed goes back to "false".
  EXPECT_EQ(call("journal_put", R"({"entry":["kitchen:o:1","ord",-7,["p1","p2"],false]})"), "null");
  EXPECT_EQ(row("kitchen:o:1"), R"(NULL|-7|["p1","p2"]|0)");  // order_id stays as it was
  EXPECT_EQ(call("journal_printed", ask), "false");
}

TEST_F(StoreCommands, AUnitThatDoesNotCompleteIsAnInterruptedRequest) {
  // With the pool stopped before the call, the query's unit cannot run, yet the caller must still
  // get an answer rather than wait.
  h.blocking.stop();
  EXPECT_EQ(call("journal_printed", R"({"key":"k"})"), "!\"Запрос к местной базе прерван\"");
}

TEST_F(StoreCommands, AJournalEntryOfTheWrongFormIsRefusedByTheBridge) {
  std::string a = call("journal_put", R"({"entry":{"key":"k1"}})");
  // Compares only the start of the text, up to the command name, so the reason that follows may
  // change without breaking this test.
  EXPECT_EQ(a.rfind("!\"invalid args `entry` for command `journal_put`", 0), 0u) << a;
}

class StoreCommandsWithoutDb : public testing::NoDbFixture {};

// The arguments are all well formed, so the one expected text comes from the absent database and
// not from reading the inputs. Both reading and writing rows are covered.
TEST_F(StoreCommandsWithoutDb, FailAtOnce) {
  struct Case {
    const char* command;
    const char* args;
  } cases[] = {
      {"ldb_meta_get", R"({"key":"a"})"},
      {"outbox_counts", "{}"},
      {"table_drafts_load", "{}"},
      {"journal_printed", R"({"key":"k"})"},
      {"journal_put", R"({"entry":{"key":"k","printedAt":1,"printers":[],"ok":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), "!\"Местная база не открылась\"");
  }
}

}  // namespace
}  // namespace till::app
