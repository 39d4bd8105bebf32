#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_cloud.h"
#include "net/app_error.h"
#include "net/request.h"

namespace till::net {
namespace {

TEST(Classify, RulesApplyInOrder) {
  struct Case {
    TransportError error;
    const char* kind;
  };
  const Case cases[] = {
      {{"error sending request", {"dns error", "operation timed out"}, true, false, true},
       "timeout"},
      {{"error sending request", {"client error (Connect)", "dns error"}, false, true, true},
       "dns"},
      {{"x", {"failed to lookup address information"}, false, false, true}, "dns"},
      {{"x", {"nodename nor servname provided"}, false, false, false}, "dns"},
      {{"x", {"bad record mac"}, false, true, false}, "tls"},
      {{"x", {"Peer CERTIFICATE rejected"}, false, false, true}, "tls"},
      {{"x", {"TLS alert"}, false, false, false}, "tls"},
      {{"x", {"tcp connect error", "Connection refused"}, false, false, true}, "connect"},
      {{"x", {"connection reset"}, false, false, false}, "other"},
  };
  for (const auto& c : cases) {
    NetFailure f = classify_transport_error(c.error);
    EXPECT_EQ(f.kind, c.kind) << f.message;
  }
  NetFailure capitals = classify_transport_error({"error", {"TLS handshake"}, false, false, false});
  EXPECT_EQ(capitals.message, "error: TLS handshake");
  EXPECT_EQ(capitals.kind, "tls");
  EXPECT_EQ(app_error_to_json({"store", "Нет \"ключа\""}),
            "{\"kind\":\"store\",\"message\":\"Нет \\\"ключа\\\"\"}");
}

struct TransportFixture : ::testing::Test {
  fake_cloud::FakeCloud cloud;
  std::shared_ptr<HttpClient> client;
  // Generous: a TLS handshake under the sanitizers on a loaded machine takes a while.
  int read_limit_ms = 4000;
  void SetUp() override { build_client(); }
  void build_client() {
    HttpClientOptions options;
    options.extra_ca_file = cloud.ca_file();
    options.read_limit = std::chrono::milliseconds(read_limit_ms);
    auto built = HttpClient::build("2.0.0", options);
    ASSERT_TRUE(built.ok()) << built.error();
    client = *built;
  }
  Result<std::unique_ptr<HttpResponse>, AppError> send(const std::string& server,
                                                       const std::string& path,
                                                       RequestClass cls = RequestClass::Read) {
    ServerRequest request;
    request.path = path;
    request.cls = cls;
    RequestLimits limits;
    limits.read = std::chrono::milliseconds(1500);
    return build_and_send_request(*client, server, request, nullptr, limits);
  }
};

int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(TransportFixture, FailuresAreClassified) {
  auto refused = send("https://127.0.0.1:" + std::to_string(closed_port()), "/device/me");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, "connect") << refused.error().message;
  EXPECT_EQ(refused.error().message.rfind("error sending request for url (https://127.0.0.1:", 0),
            0u);

  auto unknown = send("https://till-test.invalid", "/device/me");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind, "dns") << unknown.error().message;
  EXPECT_NE(unknown.error().message.find(": dns error: "), std::string::npos);

  fake_cloud::FakeCloud stranger;  // its certificate comes from a CA the client does not trust
  auto untrusted = send(stranger.base_url(), "/device/me");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind, "tls") << untrusted.error().message;
  EXPECT_EQ(stranger.requests().size(), 0u);

  auto slow = fake_cloud::reply(200, "{}");
  slow.delay = std::chrono::milliseconds(6000);
  cloud.script("GET", "/core/slow", slow);
  auto timed_out = send(cloud.base_url(), "/core/slow");
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().kind, "timeout") << timed_out.error().message;

  // Plain http is refused before anything is sent.
  auto plain = send("http://127.0.0.1:" + std::to_string(cloud.port()), "/device/me");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().kind, "other");
}

TEST_F(TransportFixture, SilenceEndsABodyWithATimeout) {
  read_limit_ms = 400;
  build_client();
  auto stalled = fake_cloud::reply(200, "data: one\n\n");
  stalled.content_type = "text/event-stream";
  stalled.stall = true;
  cloud.script("GET", "/core/quiet", stalled);
  auto response = send(cloud.base_url(), "/core/quiet", RequestClass::Stream);
  ASSERT_TRUE(response.ok()) << response.error().message;
  auto first = (*response)->next_chunk();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(**first, "data: one\n\n");
  auto silent = (*response)->next_chunk();
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().kind, "timeout");
  cloud.release_stalls();
}

TEST_F(TransportFixture, ADroppedConnectionIsAFailureOfTheBody) {
  auto dropped = fake_cloud::reply(200, "{\"partial\":");
  dropped.drop = true;
  cloud.script("GET", "/core/drop", dropped);
  auto response = send(cloud.base_url(), "/core/drop");
  ASSERT_TRUE(response.ok());
  auto body = (*response)->read_all();
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().kind, "other") << body.error().message;
}

TEST(HttpClientBuild, RefusesAMissingCaFileAndABadVersion) {
  HttpClientOptions options;
  options.extra_ca_file = "/nonexistent/ca.pem";
  auto missing = HttpClient::build("1.0", options);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Сетевой клиент не создан: ", 0), 0u);
  auto bad = HttpClient::build("1.0\n", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Сетевой клиент не создан: ", 0), 0u);
}

}  // namespace
}  // namespace till::net
