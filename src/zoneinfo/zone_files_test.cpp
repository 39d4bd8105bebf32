// Zone names, the computer's zone and reading zone files from a folder laid out like the
// system's.
#include "zoneinfo/zone_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "localdb/testing/temp_dir.h"

namespace till::zoneinfo {
namespace {

// Makes the parent folders first, because a stream does not create them. The temporary stream
// closes at the end of its statement, so the bytes can be read right after.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ZoneNames, OnlyZoneShapedNamesPass) {
  struct Case {
    const char* name;
    bool ok;
  };
  // The long last name has one segment of allowed characters, so only the length limit can refuse
  // it.
  const Case cases[] = {
      {"Asia/Almaty", true},       {"UTC", true},           {"Etc/GMT+5", true},
      {"America/Argentina/Buenos_Aires", true},             {"", false},
      {"../etc/passwd", false},    {"Asia/../../x", false}, {"/etc/passwd", false},
      {"Asia//Almaty", false},     {"Asia/Almaty/", false}, {"a/b/c/d/e", false},
      {"Asia/Al maty", false},     {"Asia\\Almaty", false},
      {"Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_zone_name(c.name), c.ok) << c.name;
}

// The sources are added from the weakest to the strongest, so each step shows the new one winning
// over those already there.
TEST(ZoneNames, TheComputersZoneComesFromTzThenTheSystemFiles) {
  till::testing::TempDir dir;
  ZoneSources s;
  s.timezone_file = dir.path() / "timezone";
  s.localtime_link = dir.path() / "localtime";
  EXPECT_EQ(system_zone_name(s), "UTC");

  // The link's target need not exist, since only the text of the link is read.
  std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin", s.localtime_link);
  EXPECT_EQ(system_zone_name(s), "Europe/Berlin");
  write(s.timezone_file, "Asia/Tashkent\n");
  EXPECT_EQ(system_zone_name(s), "Asia/Tashkent");
  s.tz_env = ":Asia/Almaty";
  EXPECT_EQ(system_zone_name(s), "Asia/Almaty");
  // A TZ that is set but is no zone name falls through to the timezone file.
  s.tz_env = "/not/a/zone/../x";
  EXPECT_EQ(system_zone_name(s), "Asia/Tashkent");
}

TEST(ZoneFiles, ReadsZoneFilesAndRefusesAnythingElse) {
  till::testing::TempDir dir;
  ZoneSources s;
  s.zone_dir = dir.path() / "zoneinfo";
  // The explicit length keeps the zero bytes; without it the string would end after "TZif2".
  write(s.zone_dir / "Asia/Almaty", std::string("TZif2\0\0\0", 8));
  write(s.zone_dir / "Asia/Notes", "plain text");
  // It begins with the right four bytes, so only the name check can refuse "../secret".
  write(dir.path() / "secret", "TZif but outside");

  auto ok = read_zone_file(s, "Asia/Almaty");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 8u);
  for (const char* bad : {"Asia/Notes", "Asia/Nowhere", "../secret", "Asia"}) {
    auto r = read_zone_file(s, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("Часовой пояс не найден: ") + bad);
  }
}

// Reads the zone files of the machine that runs the test. The footer's offset counts westward, so
// "-5" means five hours ahead of UTC.
TEST(ZoneFiles, TheSystemFileOfAlmatyCarriesItsCurrentRule) {
  auto r = read_zone_file(ZoneSources{}, "Asia/Almaty");
  ASSERT_TRUE(r.ok()) << r.error();
  // The rule after the last transition: UTC+5 since 2024.
  EXPECT_NE(r->find("\n<+05>-5\n"), std::string::npos);
}

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"", ""},       {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.out);
}

}  // namespace
}  // namespace till::zoneinfo
