/*
 * Runs the settings commands and the functions under them against real files below the bases that
 * FakeHome supplies. The fixture's paths match what settings_folder() resolves to, so a test can
 * place a file, call the code and compare the bytes left on disk. The recording effects only
 * append a label to calls, which shows what ran and in what order. Failures come from real
 * obstacles, such as a folder standing where a file should go.
 */
#include "settings/config_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "settings/folders.h"
#include "settings/test_env.h"

namespace till {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::put;
using testing::slurp;

class SettingsFile : public ::testing::Test {
 protected:
  // Members are built in declaration order: folder needs home, and file and broken need folder.
  FakeHome home;
  fs::path folder = home.data() / "kz.velmor.revor";
  fs::path file = folder / "config.json";
  fs::path broken = folder / "config.broken.json";
  SettingsLock lock;
  std::vector<std::string> calls;
  // The lambdas fill ConfigEffects by position. Swapping the first two would still compile, since
  // both take a bool.
  ConfigEffects effects{
      [this](bool on) { calls.push_back(on ? "fullscreen on" : "fullscreen off"); },
      [this](bool kk) { calls.push_back(kk ? "kazakh" : "russian"); },
      [this] { calls.push_back("wake print loop"); },
      [this] { calls.push_back("refresh photos"); },
  };

  void write_file(const std::string& text) {
    fs::create_directories(folder);
    put(file, text);
  }
  static AppConfig with(std::optional<bool> fullscreen, std::optional<std::string> language) {
    AppConfig c;
    c.fullscreen = fullscreen;
    c.language = std::move(language);
    return c;
  }
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  auto got = config_get(lock);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, config_to_json(AppConfig{}));
  EXPECT_FALSE(fs::exists(home.data()));
  EXPECT_EQ(load_settings(), AppConfig{});
}

TEST_F(SettingsFile, ValidFileIsReadAndLeftAlone) {
  write_file("{}");
  EXPECT_EQ(load_config(folder), AppConfig{});
  EXPECT_EQ(slurp(file), "{}");
  write_file(R"({"serverUrl": "https://x.example", "language": "kk"})");
  EXPECT_EQ(load_settings().server_url, "https://x.example");
  // The compact record starts with {"serverUrl":null. The brace, the 11-character quoted key and
  // the colon fill positions 0 to 12, so null is the 4 characters from 13.
  EXPECT_EQ(*config_get(lock),
            config_to_json(with(std::nullopt, "kk")).replace(13, 4, "\"https://x.example\""));
}

TEST_F(SettingsFile, DamagedFileIsSetAsideAndDefaultsUsed) {
  // In turn: text after a complete object, a byte order mark, a repeated key, a null that is not
  // accepted, an empty file, and bytes that are not valid UTF-8.
  const std::string cases[] = {
      "{} {\"serverUrl\": null}",
      "\xEF\xBB\xBF{}",
      R"({"language": "kk", "language": "ru"})",
      R"({"menuPhotos": null})",
      "",
      "{\"serverUrl\": \"\xC0\xAF\"}",
  };
  for (const auto& text : cases) {
    write_file(text);
    EXPECT_EQ(load_config(folder), AppConfig{}) << text;
    EXPECT_FALSE(fs::exists(file)) << text;
    EXPECT_EQ(slurp(broken), text);  // a later damaged file replaces the earlier one
  }
}

TEST_F(SettingsFile, UnreadableFileIsNotMoved) {
  // A folder can be opened for reading but read() fails on it, so load_config returns before the
  // step that renames damaged files.
  fs::create_directories(file / "inside");
  EXPECT_EQ(load_config(folder), AppConfig{});
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_FALSE(fs::exists(broken));
}

TEST_F(SettingsFile, SetWritesExactlyTheRecordThroughTheTemporaryFile) {
  write_file(R"({"serverUrl": "https://old.example", "oldKey": {"x": 1}})");
  AppConfig c;
  c.server_url = "https://new.example";
  ASSERT_TRUE(config_set(lock, c, effects).ok());
  EXPECT_EQ(slurp(file), config_to_pretty_json(c));
  EXPECT_EQ(slurp(file).find("oldKey"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "config.json.tmp"));
  // The mode comes from creating config.json.tmp with 0600; the rename carries it over, whatever
  // mode the replaced file had.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_EQ(*config_get(lock), config_to_json(c));
}

TEST_F(SettingsFile, SetCreatesTheDataFolderOwnerOnly) {
  ASSERT_TRUE(config_set(lock, AppConfig{}, {}).ok());
  EXPECT_EQ(slurp(file), config_to_pretty_json(AppConfig{}));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
}

TEST_F(SettingsFile, SideEffectsFollowTheSaveInOrder) {
  struct Step {
    std::optional<bool> fullscreen;
    std::optional<std::string> language;
    std::vector<std::string> calls;
  };
  // Each step starts from the file the step before it left, so their order matters. A null
  // fullscreen counts as true: null to false reports off, false to null reports on, true to null
  // reports nothing. KK is not the exact code kk, so it gives russian.
  const Step steps[] = {
      {true, "ru", {"russian", "wake print loop", "refresh photos"}},  // null -> true: unchanged
      {std::nullopt, "kk", {"kazakh", "wake print loop", "refresh photos"}},
      {false, "kk", {"fullscreen off", "kazakh", "wake print loop", "refresh photos"}},
      {std::nullopt, "KK", {"fullscreen on", "russian", "wake print loop", "refresh photos"}},
  };
  for (const auto& step : steps) {
    calls.clear();
    ASSERT_TRUE(config_set(lock, with(step.fullscreen, step.language), effects).ok());
    EXPECT_EQ(calls, step.calls) << step.language.value_or("null");
  }
  // Without a local store or a print loop the missing effects are skipped and the save stands.
  ConfigEffects none;
  ASSERT_TRUE(config_set(lock, with(false, "kk"), none).ok());
  EXPECT_EQ(load_settings(), with(false, "kk"));
}

TEST_F(SettingsFile, FailedSaveKeepsTheOldFileAndAppliesNothing) {
  ASSERT_TRUE(config_set(lock, with(false, "kk"), effects).ok());
  const std::string before = slurp(file);
  calls.clear();

  // The temporary file cannot be written: its name is taken by a folder.
  fs::create_directories(folder / "config.json.tmp" / "x");
  auto tmp_failed = config_set(lock, with(true, "ru"), effects);
  ASSERT_FALSE(tmp_failed.ok());
  EXPECT_EQ(tmp_failed.error(), "Не удалось сохранить настройки: Is a directory");
  EXPECT_EQ(slurp(file), before);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(load_settings(), with(false, "kk"));
  fs::remove_all(folder / "config.json.tmp");

  // The rename cannot replace config.json: a folder with something in it stands there.
  fs::remove(file);
  fs::create_directories(file / "x");
  auto rename_failed = save_config(folder, AppConfig{});
  ASSERT_FALSE(rename_failed.ok());
  EXPECT_EQ(rename_failed.error(), "Не удалось сохранить настройки: Is a directory");
  // A failed rename leaves the finished temporary file behind; the next save truncates and reuses
  // it.
  EXPECT_EQ(slurp(folder / "config.json.tmp"), config_to_pretty_json(AppConfig{}));
}

TEST_F(SettingsFile, FolderThatCannotBeCreatedIsReported) {
  put(home.root() / "blocker", "x");
  // The path still resolves, because only its leading slash is checked; save_config then fails to
  // create a folder below a plain file.
  home.set("XDG_DATA_HOME", home.root() / "blocker");
  auto failed = config_set(lock, AppConfig{}, effects);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Не удалось создать папку настроек: Not a directory");
  EXPECT_TRUE(calls.empty());
}

TEST_F(SettingsFile, PoisonedLockRefusesBothCommands) {
  lock.poison();
  EXPECT_EQ(config_get(lock).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(config_set(lock, AppConfig{}, effects).error(),
            "poisoned lock: another task failed inside");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(calls.empty());
}

TEST_F(SettingsFile, ReaderSettingADamagedFileAsideNeverMovesAFreshSave) {
  AppConfig saved;
  saved.server_url = "https://fresh.example";
  for (int i = 0; i < 100; ++i) {
    write_file("{damaged");
    std::thread reader([this] { (void)load_config(folder); });
    // Neither side takes the SettingsLock, so only the file name mutex orders them. If the reader
    // renames first, the save fills the free name. If the save renames first, the inode the reader
    // remembered no longer matches and it leaves the new file alone.
    ASSERT_TRUE(save_config(folder, saved).ok());
    reader.join();
    ASSERT_EQ(slurp(file), config_to_pretty_json(saved)) << "round " << i;
  }
}

TEST_F(SettingsFile, EffectThatFailsFatallyPoisonsTheLock) {
  // The exception leaves config_set while its guard is held, which poisons the lock even though
  // the settings are already saved.
  ConfigEffects throwing;
  throwing.wake_print_loop = [] { throw std::runtime_error("print loop broke"); };
  EXPECT_THROW((void)config_set(lock, AppConfig{}, throwing), std::runtime_error);
  EXPECT_EQ(config_get(lock).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace till
