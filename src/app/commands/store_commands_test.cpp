// The local store's rows through the dispatcher on a real till.sqlite: what the wiring adds to the
// store's bodies (argument defaults, answer forms, the store's failure texts passed on unchanged)
// and the failure without a database.
#include <gtest/gtest.h>

#include <string>

#include "app/commands/commands_fixture.h"

namespace till::app {
namespace {

class StoreCommands : public testing::CommandsFixture {};

TEST_F(StoreCommands, CallsInOrder) {
  struct Step {
    const char* command;
    std::string args;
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

TEST_F(StoreCommands, AJournalEntryOfTheWrongFormIsRefusedByTheBridge) {
  std::string a = call("journal_put", R"({"entry":{"key":"k1"}})");
  EXPECT_EQ(a.rfind("!\"invalid args `entry` for command `journal_put`", 0), 0u) << a;
}

class StoreCommandsWithoutDb : public testing::NoDbFixture {};

TEST_F(StoreCommandsWithoutDb, FailAtOnce) {
  for (const char* command : {"ldb_meta_get", "outbox_counts", "table_drafts_load"}) {
    SCOPED_TRACE(command);
    std::string args = command == std::string("ldb_meta_get") ? R"({"key":"a"})" : "{}";
    EXPECT_EQ(call(command, args), "!\"Местная база не открылась\"");
  }
}

}  // namespace
}  // namespace till::app
