// The settings and log rows through the dispatcher: the record as read and written, the effects
// config_set applies through the wiring (full screen on the shell, the store's message language),
// and the failures in the page's words.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/commands/commands_fixture.h"
#include "json/json.h"

namespace till::app {
namespace {

class SettingsCommands : public testing::CommandsFixture {};

// Reads the defaults, writes them back with two fields changed, then checks both the next read and
// what config_effects did beyond the file.
TEST_F(SettingsCommands, ConfigSetIsReadBackAndAppliesItsEffects) {
  // No config.json: the defaults, and nothing is written.
  auto defaults = json::parse(call("config_get"));
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ((*defaults)["language"], json::Json());

  // config_set takes a whole AppConfig record, so the test edits the record it has just read
  // instead of sending the two fields alone.
  json::Json config = *defaults;
  config["language"] = "kk";
  config["fullscreen"] = false;
  EXPECT_EQ(call("config_set", R"({"config":)" + json::write_canonical(config) + "}"), "null");

  auto read = json::parse(call("config_get"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ((*read)["language"], json::Json("kk"));
  EXPECT_EQ((*read)["fullscreen"], json::Json(false));
  EXPECT_TRUE(till->store->kazakh());
  // An exact list, not a search: the two config_get calls must leave the shell untouched, and
  // config_set must switch full screen once.
  EXPECT_EQ(h.shell.ops(), std::vector<std::string>{"fullscreen off"});
}

TEST_F(SettingsCommands, Failures) {
  // answer_prefix holds the start of the expected answer; call shows a failure as "!" followed by
  // the JSON text of the message.
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    std::string answer_prefix;
  } cases[] = {
      {"record of the wrong kind", "config_set", R"({"config":5})",
       "!\"invalid args `config` for command `config_set`"},
      {"a place that is no choice", "folder_open", R"({"place":"desktop"})",
       "!\"invalid args `place` for command `folder_open`"},
      {"log not started", "log_save", "{}", "!\"Журнал не открыт\""},
      {"no save folder", "file_save", R"({"what":"x","content":""})",
       "!\"Папка для сохранения недоступна\""},
  };
  // Taken before the lock is poisoned, since config_get fails from then on. The text serves below
  // as a config_set argument that passes the reader, so the failure there comes from the lock.
  const std::string defaults = call("config_get");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.args).substr(0, c.answer_prefix.size()), c.answer_prefix);
  }
  h.app.state<AppState>()->settings_lock.poison();
  for (const char* command : {"config_get", "config_set"}) {
    SCOPED_TRACE(command);
    std::string args =
        command == std::string("config_get") ? "{}" : R"({"config":)" + defaults + "}";
    EXPECT_EQ(call(command, args), "!\"poisoned lock: another task failed inside\"");
  }
}

TEST_F(SettingsCommands, LogWriteAndFileSave) {
  EXPECT_EQ(call("log_write", R"({"level":"warn","source":"page","message":"m"})"), "null");
  std::filesystem::create_directories(home.root() / "Downloads");
  home.set_downloads_line("\"$HOME/Downloads\"");
  std::string saved = call("file_save", R"({"what":"report","content":"a;b\n"})");
  // A success is a JSON string and so starts with a quote, a failure with "!"; stopping here
  // prints the failure text instead of a parse error.
  ASSERT_EQ(saved.front(), '"') << saved;
  auto path = json::parse(saved);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(std::filesystem::path(path->get<std::string>()).parent_path(),
            home.root() / "Downloads");
}

}  // namespace
}  // namespace till::app
