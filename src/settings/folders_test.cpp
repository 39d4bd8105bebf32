/*
 * Checks folder lookup, the move of data folders from the former identifier, and the choice of
 * message language. FakeHome supplies the environment and the files, so the lookups run for real
 * and a test changes a variable to steer the next call. The move tests mostly pass their own base
 * folder and compare both the returned notes and what is left on disk.
 */
#include "settings/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/legacy_move.h"
#include "settings/message_language.h"
#include "settings/test_env.h"

namespace till {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::put;
using testing::slurp;

TEST(Folders, FollowTheXdgVariablesAndFallBackToHome) {
  FakeHome home;
  EXPECT_EQ(*data_folder(), home.data() / "kz.velmor.revor");
  EXPECT_EQ(*local_data_folder(), home.cache() / "kz.velmor.revor");
  EXPECT_EQ(*settings_folder(), home.data() / "kz.velmor.revor");
  // A relative value is ignored just like an unset one, so both variables lead to the fallback
  // below the home folder.
  home.set("XDG_DATA_HOME", "relative/ignored");
  home.unset("XDG_CACHE_HOME");
  EXPECT_EQ(*data_folder(), home.root() / ".local/share/kz.velmor.revor");
  EXPECT_EQ(*local_data_folder(), home.root() / ".cache/kz.velmor.revor");
  EXPECT_FALSE(fs::exists(home.root() / ".local"));
}

TEST(Folders, DataFolderIsCreatedOwnerOnly) {
  FakeHome home;
  auto folder = ensure_data_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  struct stat st;
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder that already exists is a success, so callers may repeat the call.
  EXPECT_TRUE(ensure_data_folder().ok());
  put(home.root() / "file", "x");
  home.set("XDG_DATA_HOME", home.root() / "file");
  auto refused = ensure_data_folder();
  ASSERT_FALSE(refused.ok());
  // The message begins with the folder's path, so only the system's reason is searched for.
  EXPECT_NE(refused.error().find("Not a directory"), std::string::npos) << refused.error();
}

TEST(Folders, DownloadsComeFromUserDirs) {
  FakeHome home;
  EXPECT_FALSE(xdg_download_folder().has_value());
  // The values keep the quotes and backslashes of the file's own syntax. In the last one, each
  // escaped quote becomes a plain quote in the path.
  const std::pair<const char*, fs::path> cases[] = {
      {"\"$HOME/Загрузки\"", home.root() / "Загрузки"},
      {"\"/srv/downloads\"", "/srv/downloads"},
      {"\"$HOME\"", home.root()},
      {"\"$HOME/with \\\"quote\\\"\"", home.root() / "with \"quote\""},
  };
  for (const auto& [line, want] : cases) {
    home.set_downloads_line(line);
    ASSERT_TRUE(xdg_download_folder().has_value()) << line;
    EXPECT_EQ(*xdg_download_folder(), want) << line;
  }
  // In turn: a path with neither $HOME nor a leading slash, a different variable name that merely
  // starts with HOME, a value without an opening quote, and one without a closing quote.
  for (const char* ignored : {"\"relative/dir\"", "\"$HOMEX/dir\"", "/no/quotes", "\"/unclosed"}) {
    home.set_downloads_line(ignored);
    EXPECT_FALSE(xdg_download_folder().has_value()) << ignored;
  }
}

class LegacyMove : public ::testing::Test {
 protected:
  FakeHome home;
  fs::path base = home.root() / "base";
  fs::path former = base / "kz.plenix.desktop";
  fs::path current = base / "kz.velmor.revor";
  // Only the base exists at the start; each test creates the former and current folders it needs.
  void SetUp() override { fs::create_directories(base); }
  void make_former() {
    fs::create_directories(former / "photos");
    put(former / "config.json", "{}");
  }
};

TEST_F(LegacyMove, NothingToMoveGivesNoNote) {
  EXPECT_TRUE(move_legacy_data_folders("kz.velmor.revor", {base}).empty());
  // A plain file under the former name is not a data folder and stays where it is.
  put(former, "a file, not a folder");
  EXPECT_TRUE(move_legacy_data_folders("kz.velmor.revor", {base}).empty());
  EXPECT_FALSE(fs::exists(current));
}

TEST_F(LegacyMove, FormerFolderIsMovedAndReplacesAnEmptyCurrentOne) {
  make_former();
  fs::create_directories(current);
  // The base is passed twice but handled once, hence the single note. The empty current folder is
  // removed first to make room for the rename.
  const auto notes = move_legacy_data_folders("kz.velmor.revor", {base, base});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            (MigrationNote{LogLevel::Info,
                           "moved kz.plenix.desktop \u2192 kz.velmor.revor in " + base.string()}));
  EXPECT_FALSE(fs::exists(former));
  EXPECT_EQ(slurp(current / "config.json"), "{}");
  EXPECT_TRUE(fs::is_directory(current / "photos"));
  EXPECT_TRUE(move_legacy_data_folders("kz.velmor.revor", {base}).empty());
}

TEST_F(LegacyMove, BothExistLeavesBothUntouched) {
  make_former();
  fs::create_directories(current);
  put(current / "till.sqlite", "current");
  const MigrationNote warn{LogLevel::Warn, base.string() +
                                               " has both kz.plenix.desktop and kz.velmor.revor;"
                                               " the old folder is left as it is"};
  EXPECT_EQ(move_legacy_data_folders("kz.velmor.revor", {base}), std::vector<MigrationNote>{warn});
  EXPECT_EQ(slurp(former / "config.json"), "{}");
  EXPECT_EQ(slurp(current / "till.sqlite"), "current");
  fs::remove_all(current);
  // A plain file cannot be listed as a folder, and that error counts as an occupied name. The
  // outcome is the same warning as for a folder with content.
  put(current, "a file in the way");
  EXPECT_EQ(move_legacy_data_folders("kz.velmor.revor", {base}), std::vector<MigrationNote>{warn});
  EXPECT_EQ(slurp(current), "a file in the way");
}

TEST_F(LegacyMove, FailuresBecomeErrorNotesAndKeepTheFormerFolder) {
  make_former();
  put(base / "blocker", "x");
  // The slash in the identifier makes the plain file blocker the parent of the target. Creating
  // that parent fails before any rename is tried, so the former folder stays whole.
  const auto notes = move_legacy_data_folders("blocker/kz.velmor.revor", {base});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, LogLevel::Error);
  EXPECT_EQ(notes[0].text,
            "the data was not moved: " + (base / "blocker").string() + ": Not a directory");
  EXPECT_TRUE(fs::exists(former / "config.json"));

  // The system refuses to rename a folder into its own subfolder, which exercises the failure of
  // the rename itself.
  const auto into_itself = move_legacy_folder(former, former / "inside");
  EXPECT_EQ(into_itself.kind, LegacyMoveKind::Failed);
  EXPECT_EQ(into_itself.failure,
            former.string() + " \u2192 " + (former / "inside").string() + ": Invalid argument");
  EXPECT_TRUE(fs::exists(former / "config.json"));
}

TEST_F(LegacyMove, SameIdentifierDoesNothing) {
  make_former();
  // Without the early return, former and current would be the same non-empty folder and the result
  // would be a warning that both exist.
  EXPECT_TRUE(move_legacy_data_folders("kz.plenix.desktop", {base}).empty());
  EXPECT_TRUE(fs::exists(former));
}

TEST_F(LegacyMove, XdgDataBaseComesBeforeTheCacheBase) {
  for (const auto& b : {home.data(), home.cache()}) {
    fs::create_directories(b / "kz.plenix.desktop");
  }
  // This overload lists the data base twice and the cache base once; the repeat is skipped, so two
  // notes come back, data first.
  const auto notes = move_legacy_data_folders("kz.velmor.revor");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].text,
            "moved kz.plenix.desktop \u2192 kz.velmor.revor in " + home.data().string());
  EXPECT_EQ(notes[1].text,
            "moved kz.plenix.desktop \u2192 kz.velmor.revor in " + home.cache().string());
  EXPECT_TRUE(fs::is_directory(home.data() / "kz.velmor.revor"));
  EXPECT_TRUE(fs::is_directory(home.cache() / "kz.velmor.revor"));
}

TEST(MessageLanguage, OnlyExactKkIsKazakh) {
  EXPECT_TRUE(is_kazakh_language(std::string("kk")));
  // The comparison ignores neither case, region suffix nor blanks; a missing language is not
  // Kazakh either.
  for (const char* other : {"KK", "kk-KZ", "kz", "ru", "", " kk"}) {
    EXPECT_FALSE(is_kazakh_language(std::string(other))) << other;
  }
  EXPECT_FALSE(is_kazakh_language(std::nullopt));
}

TEST(MessageLanguage, SharedTextsInBothLanguages) {
  EXPECT_EQ(format_server_unavailable(false, 503), "Сервер недоступен (503)");
  EXPECT_EQ(format_server_unavailable(true, 502), "Сервер уақытша істемейді (502)");
  // The first string names this till, the second is the message; the flag picks the language of
  // both.
  EXPECT_EQ(make_kitchen_not_printed_notice(false),
            std::make_pair(std::string("эта касса"),
                           std::string("Чек на кухню не напечатан на кассе — повторите печать "
                                       "или передайте устно")));
  EXPECT_EQ(make_kitchen_not_printed_notice(true),
            std::make_pair(std::string("осы касса"),
                           std::string("Кухняға чек кассада басылмады — қайта басып шығарыңыз "
                                       "немесе ауызша айтыңыз")));
}

}  // namespace
}  // namespace till
