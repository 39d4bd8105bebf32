// The process-wide log can be started only once per process, so its life is checked here in
// order, in a program of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "applog/applog.h"

namespace till {
namespace {

namespace fs = std::filesystem;

// The folder is made on the first call and its path kept for the whole process, so both tests, the
// clean-up and a forked child work on the same one. mkdtemp writes the final name over the X's,
// hence the local mutable string.
fs::path temp_root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "applog-global-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return root;
}

class RemoveTempRoot : public ::testing::Environment {
 public:
  void TearDown() override { fs::remove_all(temp_root()); }
};
// GoogleTest takes ownership of the object and runs its TearDown after the last test, so the
// folder outlives each single test.
const auto* const kRemoveTempRoot = ::testing::AddGlobalTestEnvironment(new RemoveTempRoot);

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ProcessLog, LifeFromNotStartedToStarted) {
  const fs::path first = temp_root() / "first";
  const fs::path second = temp_root() / "second";

  EXPECT_FALSE(applog_started());
  EXPECT_FALSE(applog_folder().has_value());
  write_log(LogLevel::Info, "start", "before");
  log_panic("before");
  EXPECT_TRUE(fs::is_empty(temp_root()));
  EXPECT_EQ(read_whole_journal(), "");
  EXPECT_FALSE(read_log_file(0).ok());

  init_applog(first);
  EXPECT_TRUE(fs::is_empty(temp_root()));  // starting creates nothing
  init_applog(second);
  ASSERT_TRUE(applog_started());
  EXPECT_EQ(*applog_folder(), first / "logs");

  // Only the exact lower-case word picks WARN, so "Warn" is written at INFO.
  log_write("Warn", "web", "a");
  log_write("warn", "web", "b");
  log_error("print", "c");
  EXPECT_FALSE(fs::exists(second));
  const std::string text = slurp(first / "logs" / "till.log");
  EXPECT_NE(text.find(" INFO [web] a\n"), std::string::npos);
  EXPECT_NE(text.find(" WARN [web] b\n"), std::string::npos);
  EXPECT_NE(text.find(" ERROR [print] c\n"), std::string::npos);
  EXPECT_EQ(read_whole_journal(), text);
  EXPECT_EQ(*read_log_file(0), text);
}

TEST(ProcessLogDeathTest, FatalFailureIsLoggedAsPanicThenPassedOn) {
  // The forked child shares this process's temporary folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  // This is the folder the other test starts the log in, so the child writes to the same till.log
  // whether its init_applog starts the log or is ignored.
  const fs::path folder = temp_root() / "first";
  EXPECT_DEATH(
      {
        init_applog(folder);
        install_log_panic();
        std::thread([] {
          pthread_setname_np(pthread_self(), "printer-p1");
          // An exception that leaves a thread's function ends in std::terminate, and so in the
          // installed handler. Its line break must come out folded in the log line.
          throw std::runtime_error("paper\njam");
        }).join();
      },
      "");
  // The child is dead by now; the parent reads what it left on disk.
  const std::string text = slurp(folder / "logs" / "till.log");
  EXPECT_NE(text.find(" ERROR [panic] thread 'printer-p1' failed: paper \xE2\x8F\x8E jam\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace till
