// The fake cloud's scripted heartbeat answer over HTTPS: the device's identity by default, a
// skewed server clock, capabilities, settings and revisions from the control route.
#include <gtest/gtest.h>

#include <chrono>

#include "cloud_fixture.h"

namespace till::fake_cloud {
namespace {

// Turns an ISO time with milliseconds into Unix milliseconds. timegm reads the fields as UTC, so
// the machine's own time zone has no effect.
std::int64_t parse_ms(const std::string& iso) {
  struct tm tm {};
  int ms = 0;
  sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
         &tm.tm_min, &tm.tm_sec, &ms);
  // struct tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

using FakeCloudHeartbeat = CloudFixture;

TEST_F(FakeCloudHeartbeat, ScriptedAnswer) {
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };

  auto beat = net::parse_json(call("POST", "/device/heartbeat", "{}").body);
  ASSERT_TRUE(beat.ok());
  // The same device as /device/me names.
  auto me = net::parse_json(call("GET", "/device/me").body);
  EXPECT_EQ((*beat)["device"]["id"], (*me)["device"]["id"]);
  EXPECT_EQ((*beat)["device"]["tillCode"], 1);
  // Five seconds of slack absorb the time between the server's stamp and this reading.
  EXPECT_NEAR(static_cast<double>(parse_ms((*beat)["serverTime"])), static_cast<double>(now_ms()),
              5000);
  EXPECT_FALSE(beat->contains("settings"));

  // A skew of the wrong type is refused before the script is stored, so the defaults stay in
  // force.
  EXPECT_EQ(anonymous("POST", "/__fake/heartbeat", R"({"skewMs":"soon"})").status, 400);
  EXPECT_EQ(anonymous("POST", "/__fake/heartbeat",
                      R"({"skewMs":90000,"tillCode":null,"capabilities":["instant_ops"],)"
                      R"("settings":{"instantActions":true},"revisions":{"menu":"m2"}})")
                .status,
            200);
  beat = net::parse_json(call("POST", "/device/heartbeat", "{}").body);
  // The slack is far below the 90000 ms skew, so an answer that ignored the skew could not pass.
  EXPECT_NEAR(static_cast<double>(parse_ms((*beat)["serverTime"]) - now_ms()), 90000.0, 5000);
  // A scripted null must come through as null, not as the default 1.
  EXPECT_TRUE((*beat)["device"]["tillCode"].is_null());
  EXPECT_EQ((*beat)["capabilities"], nlohmann::json::array({"instant_ops"}));
  EXPECT_EQ((*beat)["settings"]["instantActions"], true);
  EXPECT_EQ((*beat)["revisions"]["menu"], "m2");
  EXPECT_EQ(anonymous("POST", "/device/heartbeat", "{}").status, 401);
}

}  // namespace
}  // namespace till::fake_cloud
