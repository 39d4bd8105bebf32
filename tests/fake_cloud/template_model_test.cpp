// The fake cloud's print templates over HTTPS: the heartbeat names the revision once a set is
// put, the device fetches the set, and a scripted outage answers 503.
#include <gtest/gtest.h>

#include "cloud_fixture.h"

namespace till::fake_cloud {
namespace {

using FakeCloudTemplates = CloudFixture;

TEST_F(FakeCloudTemplates, HeartbeatRevisionAndFetch) {
  auto beat = net::parse_json(call("POST", "/device/heartbeat", "{}").body);
  ASSERT_TRUE(beat.ok());
  EXPECT_FALSE(beat->contains("printTemplates"));

  const std::string set =
      R"({"revision":"r2","templates":[{"kind":"kitchen_ticket","stationId":null,"scope":"org","version":2,"blocks":[]}]})";
  EXPECT_EQ(anonymous("POST", "/__fake/templates", R"({"failNext":1,"set":)" + set + "}").status,
            200);
  beat = net::parse_json(call("POST", "/device/heartbeat", "{}").body);
  EXPECT_EQ((*beat)["printTemplates"]["revision"], "r2");

  EXPECT_EQ(anonymous("GET", "/device/print-templates", "").status, 401);
  EXPECT_EQ(call("GET", "/device/print-templates", "").status, 503);
  auto fetched = call("GET", "/device/print-templates", "");
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(*net::parse_json(fetched.body), *net::parse_json(set));
  auto state = net::parse_json(anonymous("GET", "/__fake/templates", "").body);
  EXPECT_EQ((*state)["fetches"], 2);
}

}  // namespace
}  // namespace till::fake_cloud
