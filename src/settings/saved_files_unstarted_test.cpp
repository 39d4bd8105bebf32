// Saved files and folders while the process-wide log has not been started.
#include <gtest/gtest.h>

#include "applog/applog.h"
#include "settings/saved_files.h"
#include "settings/test_env.h"

namespace till {
namespace {

namespace fs = std::filesystem;

TEST(SavedFilesWithoutLog, RefusedWithTheirTexts) {
  testing::FakeHome home;
  // The log is process-wide, so a start made earlier in this process would invalidate the refusals
  // below; ASSERT ends the test there.
  ASSERT_FALSE(applog_started());
  ManualClock clock{1714554187045};
  // Passed as the launcher: a refused folder must not reach it, and a call fails the test.
  auto never = [](const std::string&) -> Status {
    ADD_FAILURE() << "launched";
    return {};
  };
  EXPECT_EQ(log_save(clock).error(), "Журнал не открыт");
  EXPECT_EQ(file_save("unsent", "x", clock).error(), "Папка для сохранения недоступна");
  EXPECT_EQ(folder_open(Place::Journal, never).error(), "Журнал не открыт");
  EXPECT_EQ(folder_open(Place::Exports, never).error(), "Папка для сохранения недоступна");

  // With a Downloads folder present and configured, only the file save starts to work; saving the
  // log still needs a started log.
  fs::create_directories(home.root() / "Downloads");
  home.set_downloads_line("\"$HOME/Downloads\"");
  EXPECT_EQ(log_save(clock).error(), "Журнал не открыт");
  auto saved = file_save("unsent", "x", clock);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(testing::slurp(*saved), "x");
}

}  // namespace
}  // namespace till
