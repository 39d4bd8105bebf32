/*
 * Checks the text cleaning, the os-release parser and the gathering of the record. Most gathering
 * cases start from full_probe, replace one source and compare the result, which shows that the
 * facts are independent of each other except for the kernel release, on which osVersion depends.
 * The last test reads the real machine and therefore checks only what holds on any Linux host
 * where these sources can be read.
 */
#include "app/system_info.h"

#include <gtest/gtest.h>

namespace till::app {
namespace {

TEST(CleanInfoText, KeepsAsciiLettersDigitsAndSevenSignsUpToTheLimit) {
  // Each row gives the input, the limit on kept characters and the expected text. Dropped
  // characters leave no gap, so "GNU/Linux" becomes "GNULinux".
  struct Case {
    std::string in;
    std::size_t limit;
    std::optional<std::string> out;
  } cases[] = {
      {"  2.50.6 \n", 40, "2.50.6"},
      {"Debian GNU/Linux 12 (bookworm)", 60, "Debian GNULinux 12 (bookworm)"},
      {"a_b+c-d.e(f) g", 40, "a_b+c-d.e(f) g"},
      {"Дебиан 12", 40, "12"},              // non-ASCII letters dropped, then trimmed
      {"x (Дебиан)", 40, "x ()"},           // nothing left inside the brackets
      {"\u00a0\u2003 ", 40, std::nullopt},  // Unicode white space only
      {"!!!", 40, std::nullopt},
      {"", 40, std::nullopt},
      {"abcdef", 3, "abc"},
      {"ab  cd", 3, "ab"},    // cut after the third kept character, then trimmed
      {"a#b#c#d", 3, "abc"},  // dropped characters do not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_info_text(c.in, c.limit), c.out);
  }
}

TEST(OsRelease, ReadsPrettyNameInItsQuotingForms) {
  EXPECT_EQ(os_release_pretty_name("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                   "(bookworm)\"\nID=debian\n"),
            "Debian GNU/Linux 12 (bookworm)");
  // The carriage return is stripped before the quotes are read.
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME='Plain'\r\n"), "Plain");
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=Bare"), "Bare");
  // Once the C++ escapes are resolved the line holds \" around hi, so this exercises the parser's
  // own escape handling.
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=\"say \\\"hi\\\"\""), "say \"hi\"");
  // The '#' shifts the key away from the line start, so the line does not match.
  EXPECT_EQ(os_release_pretty_name("NAME=x\n#PRETTY_NAME=no\n"), std::nullopt);
  EXPECT_EQ(os_release_pretty_name(""), std::nullopt);
}

// A probe in which every source answers, with fixed values; tests overwrite single members of
// their own copy.
SystemProbe full_probe() {
  SystemProbe p;
  p.webview_version = [] { return std::optional<std::string>("2.50.6"); };
  p.kernel_release = [] { return std::optional<std::string>("6.1.0-18-amd64"); };
  p.os_release = [] {
    return std::optional<std::string>("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  };
  p.cores = [] { return std::optional<std::uint32_t>(8); };
  // The extra 12345 bytes are less than one MiB, so the expected figure stays 16384.
  p.total_memory_bytes = [] { return std::optional<std::uint64_t>((16ull << 30) + 12345); };
  return p;
}

TEST(SystemInfo, AnswersEveryMemberInOrder) {
  SystemInfo info = gather_system_info(full_probe());
  // Comparing the written text checks the order of the keys as well as their values. The x
  // delimiter is needed where the expected text itself contains a bracket followed by a quote,
  // which would end a plain raw string.
  EXPECT_EQ(json::write_record(info.to_json()),
            R"({"webview":"WebKitGTK","webviewVersion":"2.50.6","os":"linux",)"
            R"x("osVersion":"6.1.0-18-amd64 (Debian GNULinux 12 (bookworm))","cores":8,)x"
            R"("memoryMb":16384})");
}

TEST(SystemInfo, EachMissingSourceLeavesOnlyItsMemberNull) {
  SystemProbe p = full_probe();
  p.webview_version = [] { return std::optional<std::string>(); };
  p.cores = [] { return std::optional<std::uint32_t>(); };
  p.total_memory_bytes = [] { return std::optional<std::uint64_t>((1u << 20) - 1); };  // 0 MiB
  EXPECT_EQ(json::write_record(gather_system_info(p).to_json()),
            R"({"webview":"WebKitGTK","webviewVersion":null,"os":"linux",)"
            R"x("osVersion":"6.1.0-18-amd64 (Debian GNULinux 12 (bookworm))","cores":null,)x"
            R"("memoryMb":null})");

  p = full_probe();
  p.kernel_release = [] { return std::optional<std::string>(); };
  EXPECT_EQ(gather_system_info(p).os_version, std::nullopt);  // even with os-release present

  p = full_probe();
  p.os_release = [] { return std::optional<std::string>("ID=debian\n"); };
  EXPECT_EQ(gather_system_info(p).os_version, "6.1.0-18-amd64");

  p = full_probe();
  // The name is found but none of its letters survive cleaning; the brackets were added before
  // cleaning, so they stay.
  p.os_release = [] { return std::optional<std::string>("PRETTY_NAME=\"Ωμέγα\""); };
  EXPECT_EQ(gather_system_info(p).os_version, "6.1.0-18-amd64 ()");

  p = full_probe();
  p.os_release = [] {
    return std::optional<std::string>("PRETTY_NAME=\"" + std::string(80, 'x') + "\"");
  };
  auto v = gather_system_info(p).os_version;
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 60u);
  // 14 characters of release, 2 for " (" and 44 of the 80 x's make 60; the closing bracket falls
  // past the limit.
  EXPECT_EQ(*v, "6.1.0-18-amd64 (" + std::string(44, 'x'));

  // Here the functions themselves are empty, unlike the sources above that are called and return
  // nothing. The two fixed texts remain.
  SystemProbe empty;
  EXPECT_EQ(json::write_record(gather_system_info(empty).to_json()),
            R"({"webview":"WebKitGTK","webviewVersion":null,"os":"linux","osVersion":null,)"
            R"("cores":null,"memoryMb":null})");
}

TEST(SystemInfo, ReadsThisMachine) {
  SystemInfo info = gather_system_info(linux_system_probe());
  EXPECT_EQ(info.webview, "WebKitGTK");
  EXPECT_EQ(info.webview_version, std::nullopt);  // no shell in this test
  EXPECT_EQ(info.os, "linux");
  // ASSERT stops the test before an absent value is dereferenced below.
  ASSERT_TRUE(info.os_version);
  ASSERT_TRUE(info.cores);
  EXPECT_GE(*info.cores, 1u);
  ASSERT_TRUE(info.memory_mb);
  EXPECT_GT(*info.memory_mb, 0u);
}

}  // namespace
}  // namespace till::app
