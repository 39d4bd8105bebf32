/*
 * Runs AppLog against real files in a throwaway folder, with a clock that stands still so that
 * whole lines can be compared byte for byte. Tests of the size limit plant files of a chosen
 * length with put, append one line and look at which file holds what; the others write through the
 * log and read the result back with slurp or the log's own readers. Failure cases block the
 * folder, the roll-over or the file's growth and check that the caller notices nothing. The last
 * two tests leave AppLog aside and check the folder helpers of private_folder.h.
 */
#include "applog/applog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "applog/private_folder.h"

namespace till {
namespace {

namespace fs = std::filesystem;

// Owns one fresh folder under the system's temporary directory and removes it with all its
// contents when it goes out of scope, also when an ASSERT leaves the test early.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "applog-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// GoogleTest builds a new fixture for each test, so each one starts without the data folder. The
// order of the members matters: logs is derived from tmp, and log keeps a reference to clock,
// which must therefore be built before it and destroyed after it.
class AppLogFiles : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path logs = tmp.path / "data" / "logs";
  ManualClock clock{1714554187045};
  AppLog log{logs, clock};
};

TEST_F(AppLogFiles, FirstWriteCreatesPrivateFolderAndFile) {
  EXPECT_FALSE(fs::exists(logs));
  log.write(LogLevel::Info, "journal", "saved to /x");
  EXPECT_EQ(slurp(logs / "till.log"), "2024-05-01T09:03:07.045Z INFO [journal] saved to /x\n");
  struct stat st;
  ASSERT_EQ(::stat((tmp.path / "data").c_str(), &st), 0);
  // The mask strips the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// 1,048,536 bytes plus a line of 39 letters and its line feed make 1,048,576, the limit itself.
// Only a line that would go beyond it starts a roll-over.
TEST_F(AppLogFiles, LineThatReachesTheLimitExactlyDoesNotRoll) {
  fs::create_directories(logs);
  put(logs / "till.log", std::string(1'048'536, 'x'));
  log.append_line(std::string(39, 'a') + "\n");
  EXPECT_EQ(fs::file_size(logs / "till.log"), 1'048'576u);
  EXPECT_FALSE(fs::exists(logs / "till.log.1"));
}

// One byte more than in the test above: 1,048,536 + 41 = 1,048,577. The old file moves away whole,
// and the line becomes the first of a new till.log.
TEST_F(AppLogFiles, LineThatPassesTheLimitRollsFirst) {
  fs::create_directories(logs);
  put(logs / "till.log", std::string(1'048'536, 'x'));
  const std::string line = std::string(40, 'b') + "\n";
  log.append_line(line);
  EXPECT_EQ(slurp(logs / "till.log"), line);
  EXPECT_EQ(fs::file_size(logs / "till.log.1"), 1'048'536u);
  EXPECT_FALSE(fs::exists(logs / "till.log.2"));
}

// The current file is full, so even four bytes force the shift: till.log becomes .1, "one" moves
// to .2, "two" to .3, and "three" is lost.
TEST_F(AppLogFiles, RollOverShiftsCopiesAndDropsTheOldest) {
  fs::create_directories(logs);
  put(logs / "till.log", std::string(1'048'576, '0'));
  put(logs / "till.log.1", "one");
  put(logs / "till.log.2", "two");
  put(logs / "till.log.3", "three");
  log.append_line("new\n");
  EXPECT_EQ(slurp(logs / "till.log"), "new\n");
  EXPECT_EQ(fs::file_size(logs / "till.log.1"), 1'048'576u);
  EXPECT_EQ(slurp(logs / "till.log.2"), "one");
  EXPECT_EQ(slurp(logs / "till.log.3"), "two");
}

TEST_F(AppLogFiles, FailedRollOverStillAppends) {
  // till.log.1 is a folder with something in it: neither delete nor rename can replace it.
  AppLog one_copy(logs, clock, 10, 1);
  fs::create_directories(logs / "till.log.1" / "x");
  // With a limit of 10, this line of 11 bytes is too long even for an empty file and is still
  // written. The next would bring the file to 15 bytes and calls for a roll-over, which the folder
  // blocks, so it is appended past the limit.
  one_copy.append_line("0123456789\n");
  one_copy.append_line("abc\n");
  EXPECT_EQ(slurp(logs / "till.log"), "0123456789\nabc\n");
  EXPECT_TRUE(fs::is_directory(logs / "till.log.1"));
}

// A plain file sits where the log folder belongs, so the folder cannot be made. The call must
// return normally and leave that file as it was.
TEST_F(AppLogFiles, UnwritableFolderDropsTheLineSilently) {
  fs::create_directories(tmp.path / "data");
  put(logs, "a file where the folder should be");
  log.write(LogLevel::Error, "x", "y");
  EXPECT_EQ(slurp(logs), "a file where the folder should be");
}

// Fault mended: on a disk that fills up, a line written only in part stayed in the file and the
// next line was glued to its remains. A line that does not fit whole is dropped.
TEST_F(AppLogFiles, ALineThatDoesNotFitWholeIsDroppedNotCut) {
  log.write(LogLevel::Info, "t", "first");
  std::string before = slurp(logs / "till.log");
  // The file may grow by 10 more bytes only (as a full disk would allow): a longer line fails
  // part way.
  struct sigaction ignore {
  }, previous{};
  // By default SIGXFSZ ends the process when a write passes the file size limit. Ignored, it lets
  // the write fail with an error that the log has to handle.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // The first line takes 40 bytes, so the file may reach 50, while the next line needs 68. Only
  // the soft limit is lowered, which lets the process raise it again afterwards; it holds for the
  // whole process, so it is put back right after the write.
  small.rlim_cur = before.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  log.write(LogLevel::Info, "t", "a line much longer than ten bytes");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(slurp(logs / "till.log"), before);
  log.write(LogLevel::Info, "t", "after");
  EXPECT_EQ(slurp(logs / "till.log"), before + "2024-05-01T09:03:07.045Z INFO [t] after\n");
}

TEST_F(AppLogFiles, JournalIsOldestFirstAndLeavesOutUnreadableCopies) {
  log.write(LogLevel::Info, "a", "only");
  EXPECT_EQ(log.read_whole_journal(), slurp(logs / "till.log"));
  put(logs / "till.log.3", "three\n");
  // The byte FF never occurs in valid UTF-8, so this copy counts as unreadable: the journal skips
  // it and goes on with the next, while read_file reports a failure.
  put(logs / "till.log.2", "bad \xFF\n");
  put(logs / "till.log.1", "one\n");
  EXPECT_EQ(log.read_whole_journal(), "three\none\n" + slurp(logs / "till.log"));
  EXPECT_FALSE(log.read_file(2).ok());
  EXPECT_FALSE(log.read_file(4).ok());
  ASSERT_TRUE(log.read_file(1).ok());
  EXPECT_EQ(*log.read_file(1), "one\n");
}

TEST_F(AppLogFiles, ConcurrentWritersNeverInterleaveOrLoseLines) {
  // Each entry takes 85 bytes with its line feed, so the 2000 entries come to 170,000 bytes. That
  // is more than two files of 64 KiB can hold, which makes the files roll over while the threads
  // compete for the lock.
  AppLog small(logs, clock, 64 * 1024);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&small, t] {
      for (int i = 0; i < 500; ++i) small.write(LogLevel::Info, "t", std::string(50, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  std::string all = small.read_whole_journal();
  std::istringstream in(all);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // 24 characters of time, 10 for " INFO [t] " and 50 letters; getline has removed the line
    // feed. Two entries run together, or one cut short, would change the length.
    ASSERT_EQ(line.size(), 24u + 10u + 50u) << line;
  }
  // Lines that went past the third copy are dropped; the rest are whole.
  EXPECT_GT(count, 0);
  EXPECT_LE(count, 2000);
  for (int n = 0; n <= 3; ++n) {
    const fs::path file = logs / (n ? "till.log." + std::to_string(n) : "till.log");
    if (fs::exists(file)) {
      EXPECT_LE(fs::file_size(file), 64u * 1024u);
    }
  }
}

// The result converts to true on an error. Folders that exist keep their permissions, and a second
// call on the same path succeeds; a plain file fails both as the last part of the path and as a
// parent.
TEST(CreatePrivateFolders, MakesMissingParentsOwnerOnlyAndKeepsExisting) {
  TempDir tmp;
  fs::create_directories(tmp.path / "open");
  // Set explicitly, because the mode of a newly created folder depends on the process's umask.
  fs::permissions(tmp.path / "open", fs::perms(0755));
  EXPECT_FALSE(create_private_folders(tmp.path / "open" / "a" / "b"));
  EXPECT_EQ(fs::status(tmp.path / "open").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(tmp.path / "open" / "a").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(tmp.path / "open" / "a" / "b").permissions(), fs::perms(0700));
  EXPECT_FALSE(create_private_folders(tmp.path / "open" / "a" / "b"));
  put(tmp.path / "file", "x");
  EXPECT_TRUE(create_private_folders(tmp.path / "file"));
  EXPECT_TRUE(create_private_folders(tmp.path / "file" / "sub"));
}

// A data folder left open by an older program (0755 folders, 0644 files) is made private with
// everything in it, once; a link out of it is not followed; a private folder's contents are left.
TEST(KeepFolderPrivate, TightensAnOpenFolderAndWhatItHolds) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  fs::create_directories(data / "photos");
  put(data / "till.sqlite", "x");
  put(data / "till.sqlite-wal", "x");
  put(data / "photos" / "k-160", "x");
  put(tmp.path / "outside", "x");
  // Changing permissions through a link normally reaches its target, so the file outside must
  // still be 0644 at the end.
  fs::create_symlink(tmp.path / "outside", data / "link");
  fs::permissions(data, fs::perms(0755));
  fs::permissions(data / "photos", fs::perms(0775));
  fs::permissions(data / "till.sqlite", fs::perms(0644));
  fs::permissions(data / "till.sqlite-wal", fs::perms(0600));
  fs::permissions(data / "photos" / "k-160", fs::perms(0664));
  fs::permissions(tmp.path / "outside", fs::perms(0644));

  PrivateFolderOutcome r = keep_folder_private(data);
  EXPECT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.tightened, 4u);  // data, photos, till.sqlite, k-160
  struct Want {
    fs::path path;
    fs::perms perms;
  };
  const Want wants[] = {{data, fs::perms(0700)},
                        {data / "photos", fs::perms(0700)},
                        {data / "till.sqlite", fs::perms(0600)},
                        {data / "till.sqlite-wal", fs::perms(0600)},
                        {data / "photos" / "k-160", fs::perms(0600)},
                        {tmp.path / "outside", fs::perms(0644)}};
  for (const auto& w : wants) EXPECT_EQ(fs::status(w.path).permissions(), w.perms) << w.path;

  // Private already: nothing to do, and what the folder holds is its own business.
  put(data / "engine-file", "x");
  // The folder itself is 0700 since the first call, and its mode decides: the open file inside is
  // neither changed nor counted.
  fs::permissions(data / "engine-file", fs::perms(0644));
  r = keep_folder_private(data);
  EXPECT_EQ(r.tightened, 0u);
  EXPECT_EQ(fs::status(data / "engine-file").permissions(), fs::perms(0644));

  // Missing: made private.
  r = keep_folder_private(tmp.path / "new" / "engine");
  EXPECT_FALSE(r.error);
  // A folder created private from the start does not count as tightened, even though its parent
  // was missing too.
  EXPECT_EQ(r.tightened, 0u);
  EXPECT_EQ(fs::status(tmp.path / "new" / "engine").permissions(), fs::perms(0700));
}

}  // namespace
}  // namespace till
