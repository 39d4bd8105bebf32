// The fake cloud's order tests' fixture: the cloud fixture's fake and paired device with the
// cashier m1 logged in (session token and offline pass; may refund and cancel), a waiter m2
// without those grants and a manager who may refund.
#pragma once

#include <string>

#include "cloud_fixture.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

inline const char* const kTea = "00000000-0000-4000-8000-00000000b002";
inline const char* const kBoss = "00000000-0000-4000-8000-00000000e001";
inline const char* const kNoodles = "00000000-0000-4000-8000-00000000b001";

struct OrderFixture : CloudFixture {
  Json session;               // m1's login answer, with the offline pass the server issued
  std::string acting = "m1";  // the member staff() sends as

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CloudFixture::SetUp());
    cloud.add_staff("m1", "Айгуль", "1234", R"({"orders.refund":"all","orders.cancel":"all"})");
    cloud.add_staff("m2", "Ерлан", "4321");
    cloud.add_staff(kBoss, "Данияр", "5678", R"({"orders.refund":"all","orders.cancel":["loc"]})");
    session = login("m1", "1234");
    ASSERT_TRUE(session.is_object());
  }

  net::NetAnswer staff(const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& key = "") {
    return as(acting, method, path, body, key);
  }
};

inline std::string order_body(const std::string& item, int qty) {
  return R"({"type":"pickup","items":[{"menuItemId":")" + item + R"(","qty":)" +
         std::to_string(qty) + "}]}";
}

}  // namespace till::fake_cloud
