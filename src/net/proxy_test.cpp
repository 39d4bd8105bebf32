#include "net/proxy.h"

#include <gtest/gtest.h>

#include "net/net_test_support.h"

namespace till::net {
namespace {

TEST(RequestPath, AcceptedAndRefused) {
  const std::string long_ok = "/core/" + std::string(2048 - 6, 'a');
  const char* accepted[] = {"/core/a%20b",        "/device/me",         "/device/token/x",
                            "/core/orders?x=1",   "/device-auth/login", "/device-sync/ops",
                            "/attendance/device", "/core/заказы",       "/core/a%41",
                            // The query may carry an encoded "/", "." or backslash (a server cursor).
                            "/core/orders?cursor=a%2Fb", "/core/x?y=%2e&z=%5C"};
  for (const char* path : accepted) {
    EXPECT_TRUE(check_request_path(path).ok()) << path;
  }
  EXPECT_TRUE(check_request_path(long_ok).ok());
  const std::string refused[] = {
      "", "core/x", "/core/orders?x=..", "/core/a b", "/device/token", "/device/pair",
      "/device/pair?a=1", "/devices/x", "/device", "/core/#x", "//core/x", "/core\\x", "/core/\x7f",
      "/core/\xc2\x85", "/core/\xff",
      // Routes that name the token or pairing endpoint once the server normalises them.
      "/device/token/", "/device/token?x", "/device/./token", "/device/%74oken", "/device/pai%72/",
      // Encoded dot, slash and backslash in any case.
      "/core/%2e%2e/device/token", "/core/%2E%2E/x", "/core/a%2fb", "/core/a%2Fb", "/core/a%5cb",
      "/core/a%5Cb", "/core/a%2f?x=1", long_ok + "a"};
  for (const auto& path : refused) {
    auto r = check_request_path(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), (AppError{"refused", "Этот адрес касса не вызывает"})) << path;
  }
}

TEST(RequestMethod, TokensOnly) {
  for (const char* method : {"DELETE", "PATCH", "get", "X-CUSTOM"}) {
    EXPECT_TRUE(check_request_method(method, "/core/x", {}, std::nullopt, RequestClass::Read).ok())
        << method;
  }
  for (const char* method : {"", "GE T", "GET\n"}) {
    auto r = check_request_method(method, "/nowhere", {}, std::nullopt, RequestClass::Read);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (AppError{"refused", "Неверный метод запроса"}));
  }
}

TEST(WindowRequestReader, ObjectAndArrayForms) {
  auto object = read_window_request(Json::parse(
      R"({"method":"POST","path":"/core/x","class":"write","headers":[["a","b"]],"body":"{}","x":1})"));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object->cls, RequestClass::Write);
  EXPECT_EQ(object->headers, (HeaderList{{"a", "b"}}));
  EXPECT_EQ(object->body, "{}");
  auto array = read_window_request(Json::parse(R"(["GET","/core/x",[],null,{"stream":null}])"));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->cls, RequestClass::Stream);
  EXPECT_FALSE(array->body.has_value());
  EXPECT_EQ(read_window_request(Json::parse(R"(["GET","/x",[],null])")).error(),
            "invalid length 4, expected struct WindowRequest with 5 elements");
  EXPECT_EQ(read_window_request(Json::parse(R"({"method":"GET","class":"read"})")).error(),
            "missing field `path`");
  EXPECT_FALSE(read_window_request(Json::parse(R"({"method":"GET","path":"/x","class":"fast"})")));
  EXPECT_FALSE(read_window_request(
      Json::parse(R"({"method":"GET","path":"/x","class":"read","headers":[["a"]]})")));
  EXPECT_FALSE(read_window_request(Json::parse(R"({"method":1,"path":"/x","class":"read"})")));
}

struct ProxyFixture : testing::NetFixture {
  WindowHooks hooks;
  std::vector<std::string> login_bodies;
  struct Kept {
    std::string public_id, secret;
    std::uint32_t version;
  };
  std::vector<Kept> kept;
  void SetUp() override {
    NetFixture::SetUp();
    hooks.hold_login_pass_secret =
        [this](const std::string& body) -> Result<std::string, AppError> {
      login_bodies.push_back(body);
      return std::string("{\"offlinePass\":{\"handle\":\"h1\"}}");
    };
    hooks.apply_attendance_key = [this](const std::string& id, const SecretString& secret,
                                        std::uint32_t version) -> Status {
      kept.push_back({id, secret.reveal(), version});
      return {};
    };
    store_key();
  }
  Result<NetAnswer, AppError> call(std::string method, std::string path,
                                   std::optional<std::string> body = std::nullopt) {
    WindowRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.cls = RequestClass::Write;
    return net_request(*net, hooks, request);
  }
};

TEST_F(ProxyFixture, LoginAnswersLoseTheirSecretWhateverTheQuery) {
  const std::string answer = R"({"offlinePass":{"passId":"p","secret":"s3cr3t"},"staff":{}})";
  // Each path with the path the server receives (the client drops "." segments).
  const std::pair<const char*, const char*> paths[] = {
      {"/device-auth/login", "/device-auth/login"},
      {"/device-auth/login?x=1", "/device-auth/login"},
      {"/device-auth/login/", "/device-auth/login/"},
      {"/device-auth/./login", "/device-auth/login"}};
  for (const auto& [path, received] : paths) {
    cloud.script("POST", received, fake_cloud::reply(200, answer));
    auto r = call("POST", path, "{}");
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().message;
    EXPECT_EQ(r->body, "{\"offlinePass\":{\"handle\":\"h1\"}}") << path;
  }
  EXPECT_EQ(login_bodies.size(), 4u);
  // A refused login and another method pass through untouched.
  cloud.script("POST", "/device-auth/login", fake_cloud::reply(403, answer));
  EXPECT_EQ(call("POST", "/device-auth/login", "{}")->body, answer);
  EXPECT_EQ(login_bodies.size(), 4u);
  hooks.hold_login_pass_secret = [](const std::string&) -> Result<std::string, AppError> {
    return fail(AppError{"other", "Неверный ответ сервера на вход"});
  };
  cloud.script("POST", "/device-auth/login", fake_cloud::reply(200, "[]"));
  EXPECT_EQ(call("POST", "/device-auth/login", "{}").error(),
            (AppError{"other", "Неверный ответ сервера на вход"}));
}

TEST_F(ProxyFixture, ResumeAnswersLoseThePassSecretAndInstallNothing) {
  const std::string answer =
      R"({"sessionToken":"t","offlinePass":{"passId":"p","secret":"s3cr3t","expiresAt":5}})";
  const std::string stripped = R"({"offlinePass":{"expiresAt":5,"passId":"p"},"sessionToken":"t"})";
  struct Case {
    const char* method;
    const char* path;
    const char* received;
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"POST", "/device-auth/resume", "/device-auth/resume", 200, answer, stripped},
      {"POST", "/device-auth/resume?x=1", "/device-auth/resume", 201, answer, stripped},
      {"POST", "/device-auth/./resume", "/device-auth/resume", 200, answer, stripped},
      // A refusal, another method, a body that is no object and a pass without a secret pass as
      // they came.
      {"POST", "/device-auth/resume", "/device-auth/resume", 409, answer, answer},
      {"PUT", "/device-auth/resume", "/device-auth/resume", 200, answer, answer},
      {"POST", "/device-auth/resume", "/device-auth/resume", 200, "[1]", "[1]"},
      {"POST", "/device-auth/resume", "/device-auth/resume", 200, R"({"offlinePass":null})",
       R"({"offlinePass":null})"},
  };
  for (const auto& c : cases) {
    cloud.script(c.method, c.received, fake_cloud::reply(c.status, c.body));
    auto r = call(c.method, c.path, "{}");
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message;
    EXPECT_EQ(r->body, c.expected) << c.method << " " << c.path << " " << c.status;
  }
  EXPECT_TRUE(login_bodies.empty());
}

TEST_F(ProxyFixture, AttendanceAnswersKeepTheSecretNative) {
  cloud.script(
      "GET", "/attendance/device",
      fake_cloud::reply(200, R"({"secretVersion":4294967301,"secret":"k","publicId":"P1"})"));
  auto r = call("GET", "/attendance/device?fresh=1");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "{\"publicId\":\"P1\",\"secretVersion\":4294967301}");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].public_id, "P1");
  EXPECT_EQ(kept[0].secret, "k");
  EXPECT_EQ(kept[0].version, 5u);  // the low 32 bits

  cloud.script("GET", "/attendance/device", fake_cloud::reply(200, R"({"z":1, "a":null})"));
  EXPECT_EQ(call("GET", "/attendance/device")->body, "{\"a\":null,\"z\":1}");
  EXPECT_EQ(kept.size(), 1u);

  cloud.script("GET", "/attendance/device", fake_cloud::reply(200, "[1]"));
  EXPECT_EQ(call("GET", "/attendance/device").error(),
            (AppError{"other", "Неверный ответ сервера об отметках"}));
  cloud.script("GET", "/attendance/device", fake_cloud::reply(404, "[1]"));
  EXPECT_EQ(call("GET", "/attendance/device")->body, "[1]");

  hooks.apply_attendance_key = [](const std::string&, const SecretString&,
                                  std::uint32_t) -> Status { throw std::runtime_error("x"); };
  cloud.script("GET", "/attendance/device", fake_cloud::reply(200, R"({"secret":"k"})"));
  EXPECT_EQ(call("GET", "/attendance/device").error(),
            (AppError{"other", "Не удалось сохранить ключ отметок"}));
}

TEST_F(ProxyFixture, RefusesBeforeSendingAndPassesStatuses) {
  EXPECT_EQ(call("GET", "/core/%2e%2e/device/token").error().kind, "refused");
  EXPECT_EQ(call("GE T", "/device/token").error().message, "Неверный метод запроса");
  EXPECT_TRUE(cloud.requests().empty());
  auto missing = call("DELETE", "/core/things/1", "");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->bytes_out, 0u);
  cloud.revoke_devices();
  clock.advance(2'000'000);
  auto revoked_answer = call("GET", "/core/x");
  ASSERT_TRUE(revoked_answer.ok());
  EXPECT_EQ(revoked_answer->status, 401);
  EXPECT_NE(revoked_answer->body.find("Касса отвязана"), std::string::npos);
}

}  // namespace
}  // namespace till::net
