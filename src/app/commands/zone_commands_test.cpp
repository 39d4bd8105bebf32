// zone_rules through the dispatcher: the system's file of a zone as base64, the computer's zone
// when none is named, and the refusal of names that are not zones.
#include <gtest/gtest.h>

#include <string>

#include "app/commands/commands_fixture.h"
#include "json/json.h"
#include "zoneinfo/zone_files.h"

namespace till::app {
namespace {

class ZoneCommands : public testing::CommandsFixture {};

TEST_F(ZoneCommands, AnswersTheSystemFileOfAZone) {
  auto answer = json::parse_ordered(call("zone_rules", R"({"zone":"Asia/Almaty"})"));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["zone"], "Asia/Almaty");
  auto file = zoneinfo::read_zone_file(zoneinfo::ZoneSources{}, "Asia/Almaty");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ((*answer)["data"], zoneinfo::base64(*file));
}

TEST_F(ZoneCommands, WithoutAZoneAnswersTheComputersZone) {
  auto answer = json::parse_ordered(call("zone_rules"));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["zone"], zoneinfo::system_zone_name(zoneinfo::system_zone_sources()));
  EXPECT_EQ((*answer)["data"].get<std::string>().rfind("VFppZ", 0), 0u);  // "TZif"
}

TEST_F(ZoneCommands, RefusesWhatIsNotAZone) {
  for (const char* zone : {"../../etc/passwd", "Nowhere/Never", "zone.tab"}) {
    EXPECT_EQ(call("zone_rules", std::string(R"({"zone":")") + zone + "\"}"),
              std::string("!\"Часовой пояс не найден: ") + zone + "\"")
        << zone;
  }
}

}  // namespace
}  // namespace till::app
