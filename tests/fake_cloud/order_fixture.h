// The fake cloud's order tests' fixture: an in-process fake with control routes, a paired device,
// the cashier m1 logged in (session token and offline pass; may refund and cancel), a waiter m2
// without those grants and a manager who may refund.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_cloud.h"
#include "net/json_io.h"
#include "net/request.h"
#include "test_client.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

inline const char* const kTea = "00000000-0000-4000-8000-00000000b002";
inline const char* const kBoss = "00000000-0000-4000-8000-00000000e001";
inline const char* const kNoodles = "00000000-0000-4000-8000-00000000b001";

struct OrderFixture : ::testing::Test {
  FakeCloud cloud{[] {
    Options o;
    o.control = true;
    return o;
  }()};
  std::string device = cloud.add_device(PairMode::Legacy);
  std::shared_ptr<net::HttpClient> client;
  std::string token;
  Json session;  // m1's login answer, with the offline pass the server issued

  void SetUp() override {
    client = fake_cloud_client(cloud);
    ASSERT_TRUE(client);
    cloud.add_staff("m1", "Айгуль", "1234", R"({"orders.refund":"all","orders.cancel":"all"})");
    cloud.add_staff("m2", "Ерлан", "4321");
    cloud.add_staff(kBoss, "Данияр", "5678", R"({"orders.refund":"all","orders.cancel":["loc"]})");
    auto login = call("POST", "/device-auth/login", R"({"membershipId":"m1","pin":"1234"})", {});
    ASSERT_EQ(login.status, 200) << login.body;
    session = *net::parse_json(login.body);
    token = session["sessionToken"];
  }

  net::NetAnswer call(const std::string& method, const std::string& path, const std::string& body,
                      net::HeaderList headers) {
    return fake_cloud_call(*client, cloud.base_url(), device, method, path, body,
                           std::move(headers));
  }
  net::NetAnswer staff(const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& key = "") {
    net::HeaderList h = {{"x-staff-session", token}};
    if (!key.empty()) h.push_back({"idempotency-key", key});
    return call(method, path, body, h);
  }
};

inline std::string order_body(const std::string& item, int qty) {
  return R"({"type":"pickup","items":[{"menuItemId":")" + item + R"(","qty":)" +
         std::to_string(qty) + "}]}";
}

}  // namespace till::fake_cloud
