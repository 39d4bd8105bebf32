// Saved files and folders with the process-wide log started once for this program.
#include "settings/saved_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "applog/applog.h"
#include "settings/test_env.h"

namespace till {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::put;
using testing::slurp;

// The folder is made and the log started on the first call only; later calls answer the same path.
// mkdtemp replaces the X's inside tmpl itself, so it needs a writable string, and its result names
// the real folder.
fs::path log_root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "saved-files-log-XXXXXX").string();
    fs::path p = ::mkdtemp(tmpl.data());
    init_applog(p);
    return p;
  }();
  return root;
}

// Starts the log before the first test and removes its folder after the last one, so the tests
// share one log and must not rely on it being empty.
class RemoveLogRoot : public ::testing::Environment {
 public:
  void SetUp() override { log_root(); }
  void TearDown() override { fs::remove_all(log_root()); }
};
// Registration happens while globals are initialised, before the tests run. GoogleTest takes
// ownership of the object, so it is not deleted here.
const auto* const kRemoveLogRoot = ::testing::AddGlobalTestEnvironment(new RemoveLogRoot);

TEST(PlaceArgument, TextOrSingleKeyObjectWithNull) {
  using json::Json;
  EXPECT_EQ(*place_from_json(Json("journal")), Place::Journal);
  EXPECT_EQ(*place_from_json(*json::parse(R"({"exports":null})")), Place::Exports);
  // Covers a wrong case, a value other than null, two keys at once and a type that is neither text
  // nor object.
  const std::pair<const char*, const char*> refused[] = {
      {R"("Journal")", "unknown variant `Journal`, expected `journal` or `exports`"},
      {R"({"exports":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"journal":null,"exports":null})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected enum Place"},
  };
  for (const auto& [text, message] : refused) {
    auto place = place_from_json(*json::parse(text));
    // Stops the test on an accepted value, since the next line reads the error.
    ASSERT_FALSE(place.ok()) << text;
    EXPECT_EQ(place.error(), message);
  }
}

TEST(SaveFileName, KindUtcDateAndMinuteExtension) {
  // The number is 2024-05-01 09:03:07.045 UTC; seconds and milliseconds do not reach the name.
  EXPECT_EQ(make_save_file_name("journal", "txt", 1714554187045),
            "velmor-revor-journal-20240501-0903.txt");
  // 01:30 local time five hours ahead of UTC is 20:30 of the day before in UTC.
  EXPECT_EQ(make_save_file_name("unsent", "json", 1714595400000),
            "velmor-revor-unsent-20240501-2030.json");
  // A time before the epoch is raised to 0, which gives midnight of 1970-01-01.
  EXPECT_EQ(make_save_file_name("file", "json", -5), "velmor-revor-file-19700101-0000.json");
}

TEST(SaveFileName, ExportKindKeepsAsciiLettersDigitsAndHyphens) {
  // The Cyrillic text loses its letters and its space, leaving nothing, hence "file". Sixty x's
  // are cut to forty, and "_" is dropped while "-" stays.
  const std::pair<std::string, std::string> cases[] = {
      {"unsent", "unsent"}, {"Неотправленные операции", "file"},
      {"a b/c.d", "abcd"},  {std::string(60, 'x'), std::string(40, 'x')},
      {"a-1_b", "a-1b"},    {"../../etc/passwd", "etcpasswd"},
      {"", "file"},
  };
  for (const auto& [what, kind] : cases) EXPECT_EQ(clean_export_kind(what), kind) << what;
}

// Gives each test its own home folder and a clock fixed at 2024-05-01 09:03 UTC, while the log
// stays shared. home must be declared before downloads, whose initialiser calls home.root().
class SavedFiles : public ::testing::Test {
 protected:
  FakeHome home;
  fs::path downloads = home.root() / "Downloads";
  ManualClock clock{1714554187045};
  void use_downloads() {
    fs::create_directories(downloads);
    home.set_downloads_line("\"$HOME/Downloads\"");
  }
  std::string log_text() { return slurp(log_root() / "logs" / "till.log"); }
};

TEST_F(SavedFiles, LogSaveWritesTheJournalThenLogsTheSave) {
  use_downloads();
  log_info("test", "a line before the save");
  // Taken right before the save: a line logged in between would make the saved file differ from
  // this copy.
  const std::string journal = read_whole_journal();
  auto path = log_save(clock);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (downloads / "velmor-revor-journal-20240501-0903.txt").string());
  EXPECT_EQ(slurp(*path), journal);
  // The digits of the file name are a long run: the log masks them like any other.
  EXPECT_NE(log_text().find(" INFO [journal] saved to " + mask_log_text(*path) + "\n"),
            std::string::npos);
  // Within the same minute the second save replaces the first file.
  auto again = log_save(clock);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *path);
  // The first save was logged after its file was written, so its line turns up only in the second
  // file.
  EXPECT_NE(slurp(*again).find("saved to " + mask_log_text(*path)), std::string::npos);
}

TEST_F(SavedFiles, WithoutDownloadsTheLogFolderIsUsed) {
  // No downloads folder is set up in this test, so save_folder falls back to the log folder, which
  // has to exist before file_save can create a file in it.
  log_info("start", "the log folder exists once a line was written");
  auto path = file_save("unsent", "[1,2]", clock);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (log_root() / "logs" / "velmor-revor-unsent-20240501-0903.json").string());
  EXPECT_EQ(slurp(*path), "[1,2]");
}

TEST_F(SavedFiles, FileSaveKeepsContentAndLogsTheExport) {
  use_downloads();
  const std::string content = "{\"ops\":[\"строка\"]}\n";
  // The name given has no ASCII letter or digit, so the kind in the file name becomes "file".
  auto path = file_save("Неотправленные", content, clock);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (downloads / "velmor-revor-file-20240501-0903.json").string());
  EXPECT_EQ(slurp(*path), content);
  EXPECT_NE(log_text().find(" INFO [export] saved " + mask_log_text(*path) + "\n"),
            std::string::npos);
}

TEST_F(SavedFiles, FileSaveWithinOneMinuteNeverReplacesAnEarlierExport) {
  use_downloads();
  // Each export of the minute keeps its own file: the first name, then " (2)", " (3)".
  const std::string names[] = {"velmor-revor-unsent-20240501-0903.json",
                               "velmor-revor-unsent-20240501-0903 (2).json",
                               "velmor-revor-unsent-20240501-0903 (3).json"};
  // The clock does not move, so all three exports ask for the same name.
  for (int i = 0; i < 3; ++i) {
    auto path = file_save("unsent", "export " + std::to_string(i), clock);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, (downloads / names[i]).string());
  }
  // The contents are compared only after the last save, which shows that no later export changed
  // an earlier file.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(slurp(downloads / names[i]), "export " + std::to_string(i));
  // A free number below a taken one is used first.
  fs::remove(downloads / names[1]);
  // The search starts from the plain name on each call, so it meets the gap at " (2)" before the
  // taken " (3)".
  auto again = file_save("unsent", "export 3", clock);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, (downloads / names[1]).string());
}

TEST_F(SavedFiles, FailedSavesAnswerTheReasonAndLogNothing) {
  // The configured folder does not exist. O_CREAT creates a file but not its parent folder, so
  // both saves fail with the system's text for ENOENT.
  home.set_downloads_line("\"$HOME/missing\"");
  const std::string before = log_text();
  auto log = log_save(clock);
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error(), "Журнал не сохранён: No such file or directory");
  auto file = file_save("unsent", "x", clock);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "Файл не сохранён: No such file or directory");
  EXPECT_FALSE(fs::exists(home.root() / "missing"));  // the save folder is never created
  // Both functions return before their log_info call, so the log text is unchanged.
  EXPECT_EQ(log_text(), before);
}

TEST_F(SavedFiles, FolderOpenHandsTheCanonicalPathToTheLauncher) {
  use_downloads();
  // The configured folder is a link, which lets the test tell the canonical path from the
  // configured one.
  fs::create_directory_symlink(downloads, home.root() / "link");
  home.set_downloads_line("\"$HOME/link\"");
  std::vector<std::string> opened;
  // Takes the place of xdg-open and notes what it was given, so no program is started.
  auto record = [&](const std::string& p) -> Status {
    opened.push_back(p);
    return {};
  };
  log_info("test", "make sure the log folder exists");
  EXPECT_TRUE(folder_open(Place::Exports, record).ok());
  EXPECT_TRUE(folder_open(Place::Journal, record).ok());
  // Checked with ASSERT because the next lines index into the list.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], fs::canonical(downloads).string());
  EXPECT_EQ(opened[1], fs::canonical(log_root() / "logs").string());

  // A launcher that fails shows that its reason is kept behind the fixed prefix.
  auto refused = folder_open(Place::Exports, [](const std::string&) -> Status {
    return fail("No such file or directory");
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Папка не открылась: No such file or directory");
}

TEST_F(SavedFiles, FolderOpenRefusesMissingFolders) {
  // Fails the test if it is called at all: the folder has to be refused before anything is
  // launched.
  auto never = [](const std::string&) -> Status {
    ADD_FAILURE() << "launched";
    return {};
  };
  home.set_downloads_line("\"$HOME/missing\"");
  EXPECT_EQ(folder_open(Place::Exports, never).error(), "Папка не найдена");
  // The log is still started, so the journal case gets past that check and is refused because its
  // folder no longer resolves.
  fs::remove_all(log_root() / "logs");
  EXPECT_EQ(folder_open(Place::Journal, never).error(), "Папка не найдена");
}

TEST(CheckFolderOpenable, OnlyExistingLocalFoldersWithTextPaths) {
  FakeHome home;
  EXPECT_EQ(check_folder_openable(home.root() / "none").error(), "Папка не найдена");
  // A plain file resolves without trouble and is refused only by the folder check.
  put(home.root() / "file", "x");
  EXPECT_EQ(check_folder_openable(home.root() / "file").error(), "Папка не найдена");
  // The byte 0xFF cannot occur in UTF-8, so this folder exists and is still refused for its name.
  fs::create_directories(home.root() / "bad\xFFname");
  EXPECT_EQ(check_folder_openable(home.root() / "bad\xFFname").error(), "Папка не найдена");
  fs::create_directories(home.root() / "a" / "Загрузки");
  // The ".." must be gone from the answer, and the Cyrillic name, being valid UTF-8, is accepted.
  auto ok = check_folder_openable(home.root() / "a" / ".." / "a" / "Загрузки");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, fs::canonical(home.root() / "a" / "Загрузки").string());
}

TEST(CheckFolderOpenable, NetworkFileSystemsAreRecognised) {
  for (std::uint64_t type :
       {0x6969ull, 0x517Bull, 0xFF534D42ull, 0xFE534D42ull, 0x01021997ull, 0x00C36400ull}) {
    EXPECT_TRUE(is_network_file_system(type)) << std::hex << type;
  }
  // Local types must not match, even close ones: tmpfs differs from 9P, 0x01021997, only in the
  // last digit.
  for (std::uint64_t type : {0xEF53ull /* ext4 */, 0x01021994ull /* tmpfs */,
                             0x794C7630ull /* overlay */, 0x9123683Eull /* btrfs */}) {
    EXPECT_FALSE(is_network_file_system(type)) << std::hex << type;
  }
}

TEST(OpenWithXdgOpen, StartsTheProgramWithThePathAsItsOnlyArgument) {
  FakeHome home;
  const fs::path bin = home.root() / "bin";
  const fs::path out = home.root() / "args.txt";
  fs::create_directories(bin);
  put(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done > '" +
                            out.string() + ".tmp'\n/bin/mv '" + out.string() + ".tmp' '" +
                            out.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  home.set("PATH", bin);
  // A shell would split this at the space and the semicolon and run touch; passed as one argument
  // it stays plain text.
  const std::string path = (home.root() / "a b; $(touch pwned)").string();
  ASSERT_TRUE(open_with_xdg_open(path).ok());
  // The program runs on its own, unawaited: up to 30 s for a busy machine to start it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(slurp(out), "<" + path + ">");
  // The name is relative because the program inherits this test's working directory, where touch
  // would have left the file.
  EXPECT_FALSE(fs::exists("pwned"));

  // With no xdg-open on PATH the start itself fails, so the reason comes back from the call
  // although the program is not waited for.
  home.set("PATH", home.root() / "empty");
  auto missing = open_with_xdg_open(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("xdg-open"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace till
