// The fake cloud's print templates over HTTPS: the heartbeat names the revision once a set is
// put, the device fetches the set, and a scripted outage answers 503.
#include <gtest/gtest.h>

#include "fake_cloud.h"
#include "net/json_io.h"
#include "net/request.h"
#include "test_client.h"

namespace till::fake_cloud {
namespace {

TEST(FakeCloudTemplates, HeartbeatRevisionAndFetch) {
  Options options;
  options.control = true;
  FakeCloud cloud(options);
  const std::string device = cloud.add_device(PairMode::Legacy);
  auto client = fake_cloud_client(cloud);
  ASSERT_TRUE(client);
  auto call = [&](const std::string& method, const std::string& path, const std::string& body,
                  bool signed_in) {
    return fake_cloud_call(*client, cloud.base_url(), signed_in ? device : std::string(), method,
                           path, body, {});
  };

  auto beat = net::parse_json(call("POST", "/device/heartbeat", "{}", true).body);
  ASSERT_TRUE(beat.ok());
  EXPECT_FALSE(beat->contains("printTemplates"));

  const std::string set =
      R"({"revision":"r2","templates":[{"kind":"kitchen_ticket","stationId":null,"scope":"org","version":2,"blocks":[]}]})";
  EXPECT_EQ(call("POST", "/__fake/templates", R"({"failNext":1,"set":)" + set + "}", false).status,
            200);
  beat = net::parse_json(call("POST", "/device/heartbeat", "{}", true).body);
  EXPECT_EQ((*beat)["printTemplates"]["revision"], "r2");

  EXPECT_EQ(call("GET", "/device/print-templates", "", false).status, 401);
  EXPECT_EQ(call("GET", "/device/print-templates", "", true).status, 503);
  auto fetched = call("GET", "/device/print-templates", "", true);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(*net::parse_json(fetched.body), *net::parse_json(set));
  auto state = net::parse_json(call("GET", "/__fake/templates", "", false).body);
  EXPECT_EQ((*state)["fetches"], 2);
}

}  // namespace
}  // namespace till::fake_cloud
