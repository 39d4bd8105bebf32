// The fixture of the fake cloud's own tests: an in-process fake with its control routes, one
// paired device and a client that trusts the fake's test CA. A test's fixture derives from it and
// builds the rest in its SetUp: the staff it needs (add_staff), their logins (login) and what the
// control routes set (control).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "fake_cloud.h"
#include "net/json_io.h"
#include "net/request.h"
#include "test_client.h"

namespace till::fake_cloud {

struct CloudFixture : ::testing::Test {
  using Json = nlohmann::json;

  FakeCloud cloud{[] {
    Options o;
    o.control = true;
    return o;
  }()};
  std::string device = cloud.add_device(PairMode::Legacy);
  std::shared_ptr<net::HttpClient> client = fake_cloud_client(cloud);
  // Session tokens by membership id, of the members logged in by login().
  std::map<std::string, std::string> tokens;

  void SetUp() override { ASSERT_TRUE(client); }

  // A request as the paired device sends it.
  net::NetAnswer call(const std::string& method, const std::string& path,
                      const std::string& body = "", net::HeaderList headers = {}) {
    return fake_cloud_call(*client, cloud.base_url(), device, method, path, body,
                           std::move(headers));
  }
  // A request without the device's bearer, as a refused device or a control route sees it.
  net::NetAnswer anonymous(const std::string& method, const std::string& path,
                           const std::string& body = "") {
    return fake_cloud_call(*client, cloud.base_url(), "", method, path, body, {});
  }
  // Logs the member in with `pin` (a failed login fails the test); keeps its session token for
  // as() and answers the whole login answer, offline pass included.
  Json login(const std::string& membership_id, const std::string& pin) {
    auto a = call("POST", "/device-auth/login",
                  Json{{"membershipId", membership_id}, {"pin", pin}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200) return Json();
    Json answer = *net::parse_json(a.body);
    tokens[membership_id] = answer["sessionToken"];
    return answer;
  }
  // A request under the session of a member logged in by login(), with an idempotency key when
  // one is given.
  net::NetAnswer as(const std::string& who, const std::string& method, const std::string& path,
                    const std::string& body = "", const std::string& key = "") {
    net::HeaderList h = {{"x-staff-session", tokens.at(who)}};
    if (!key.empty()) h.push_back({"idempotency-key", key});
    return call(method, path, body, h);
  }
  // A control route (`/__fake/...`) with a JSON body.
  net::NetAnswer control(const std::string& path, const Json& body) {
    return call("POST", path, body.dump());
  }
};

}  // namespace till::fake_cloud
