// The control routes the program fake-cloud serves to tests in another process.
#include <gtest/gtest.h>

#include "cloud_fixture.h"

namespace till::fake_cloud {
namespace {

using FakeCloudControl = CloudFixture;

TEST_F(FakeCloudControl, ScriptsPairingAndLogOverHttps) {
  auto post = [&](const std::string& path, const std::string& body) {
    return anonymous("POST", path, body);
  };
  EXPECT_EQ(post("/__fake/pairing-code", R"({"code":"C1","mode":"legacy"})").status, 200);
  EXPECT_EQ(post("/__fake/script", R"({"method":"POST","path":"/core/x","status":418,"body":"t"})")
                .status,
            200);
  auto paired = post("/device/pair", R"({"appVersion":"1","code":"C1","rotating":true})");
  EXPECT_NE(paired.body.find("\"token\""), std::string::npos);
  EXPECT_EQ(post("/core/x", "{}").status, 418);
  auto id = net::parse_json(post("/__fake/order-event", R"({"type":"order","data":{"a":1}})").body);
  EXPECT_EQ((*id)["id"], "1");

  auto log = net::parse_json(anonymous("GET", "/__fake/log").body);
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0]["path"], "/device/pair");
  EXPECT_EQ((*log)[1]["target"], "/core/x");
  // Each request keeps the status it was answered with and when it came.
  EXPECT_EQ((*log)[0]["status"], 200);
  EXPECT_EQ((*log)[1]["status"], 418);
  EXPECT_GT((*log)[1]["at"].get<std::int64_t>(), 1'700'000'000'000);
}

}  // namespace
}  // namespace till::fake_cloud
