/*
 * Checks when gaining focus puts the window back into full screen, and how that setting is read
 * from disk. The first test runs a table of window states and settings against a fake host that
 * counts full-screen requests. The second points the data home at a temporary folder and reads the
 * setting before and after a config is saved there.
 */
#include "shell/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "settings/config_file.h"

namespace till::shell {
namespace {

// A window that only records what it was asked.
class FakeHost : public app::ShellHost {
 public:
  std::optional<bool> minimized = false, fullscreen = false;
  int fullscreen_calls = 0;
  void show_window() override {}
  void hide_window() override {}
  void minimize_window() override {}
  Status set_fullscreen(bool on) override {
    ++fullscreen_calls;
    fullscreen = on;
    return {};
  }
  std::optional<bool> is_minimized() override { return minimized; }
  std::optional<bool> is_fullscreen() override { return fullscreen; }
  void quit(int) override {}
  std::optional<std::string> webview_version() override { return std::nullopt; }
  std::shared_ptr<ChannelSender> channel(std::uint64_t) override { return nullptr; }
  void emit(std::string_view, std::string) override {}
  void emit_reporting(std::string_view, std::string, EventLost) override {}
};

TEST(FullscreenOnFocusTest, OnlyAWindowedVisibleWindowFollowsTheSetting) {
  using Setting = std::optional<std::optional<bool>>;
  struct Case {
    std::optional<bool> minimized, fullscreen;
    // Two levels: the outer one is empty when no setting could be had, the inner one when the
    // setting is null. So Setting() expects no call, while Setting(std::optional<bool>()) expects
    // one.
    Setting setting;
    bool expect_call;
  } cases[] = {
      {false, false, Setting(std::optional<bool>(true)), true},
      {false, false, Setting(std::optional<bool>()), true},  // null means full screen
      {false, false, Setting(std::optional<bool>(false)), false},
      {false, false, Setting(), false},  // no settings folder
      {true, false, Setting(std::optional<bool>(true)), false},
      {false, true, Setting(std::optional<bool>(true)), false},
      {std::nullopt, false, Setting(std::optional<bool>(true)), false},  // failed query
      {false, std::nullopt, Setting(std::optional<bool>(true)), false},
  };
  for (const auto& c : cases) {
    // A new host for each row, so the call count starts at 0.
    FakeHost host;
    host.minimized = c.minimized;
    host.fullscreen = c.fullscreen;
    reapply_fullscreen_on_focus(host, [&] { return c.setting; });
    EXPECT_EQ(host.fullscreen_calls, c.expect_call ? 1 : 0);
    if (c.expect_call) {
      // Rows that expect a call start with false here, so true can only come from
      // set_fullscreen(true).
      EXPECT_EQ(host.fullscreen, std::optional<bool>(true));
    }
  }
}

TEST(FullscreenSettingTest, ReadsConfigJsonOfTheDataFolder) {
  auto base = std::filesystem::temp_directory_path() / ("till-setup-" + std::to_string(::getpid()));
  // A leftover folder from a process with the same id could hold a config.json, and the first
  // check needs none.
  std::filesystem::remove_all(base);
  ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  // read_fullscreen_setting takes no path, so this name must match the folder it looks for under
  // the data home.
  auto folder = base / "kz.velmor.revor";
  std::filesystem::create_directories(folder);
  // No config.json: the default record, whose fullscreen is null.
  EXPECT_EQ(read_fullscreen_setting(), std::make_optional(std::optional<bool>()));
  AppConfig config = load_config(folder);
  config.fullscreen = false;
  ASSERT_TRUE(save_config(folder, config));
  EXPECT_EQ(read_fullscreen_setting(), std::optional<std::optional<bool>>(false));
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace till::shell
