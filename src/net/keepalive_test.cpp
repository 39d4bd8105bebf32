// Keep-alive of the HTTP client's connections against an HTTP/2 server whose flows die silently
// (as behind a NAT that forgot them): nothing the client sends is acknowledged, nothing comes back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/h2_test_server.h"
#include "net/http_client.h"

namespace till::net {
namespace {

using namespace std::chrono_literals;
using testing::H2TestServer;

// Generous for a loaded machine; the behaviour under test takes about two seconds.
constexpr auto kPatience = 60s;

struct KeepAliveFixture : ::testing::Test {
  H2TestServer server;
  std::shared_ptr<HttpClient> client;

  void SetUp() override {
    HttpClientOptions options;
    options.extra_ca_file = server.ca_file();
    options.keepalive_interval = 1s;
    options.keepalive_timeout = 1s;
    auto built = HttpClient::build("2.0.0", options);
    ASSERT_TRUE(built.ok()) << built.error();
    client = *built;
  }

  Result<std::unique_ptr<HttpResponse>, NetFailure> get(const std::string& path) {
    HttpRequestSpec request;
    request.method = "GET";
    request.url = server.base_url() + path;
    request.total_limit = kPatience;
    return client->send(request);
  }

  // The client's socket of the server's last connection, found by its local port.
  int client_socket() {
    auto ports = server.client_ports();
    if (ports.empty()) return -1;
    for (int fd = 0; fd < 4096; ++fd) {
      sockaddr_in local{}, peer{};
      socklen_t local_len = sizeof local, peer_len = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
          local.sin_family != AF_INET ||
          ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
        continue;
      }
      if (ntohs(local.sin_port) == ports.back() && ntohs(peer.sin_port) == server.port()) return fd;
    }
    return -1;
  }

  static bool closed(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
           info.tcpi_state == TCP_CLOSE;
  }
};

TEST_F(KeepAliveFixture, AQuietLiveConnectionStaysPooled) {
  auto first = get("/one");
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_EQ((*first)->read_all().value(), "ok");
  first.value().reset();
  int fd = client_socket();
  ASSERT_GE(fd, 0);
  // Several probe intervals of silence, each probe answered.
  tcp_info info{};
  ASSERT_TRUE(H2TestServer::wait_for(
      [&] {
        socklen_t len = sizeof info;
        ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len);
        return info.tcpi_last_data_recv >= 3500;
      },
      kPatience));
  EXPECT_FALSE(closed(fd));
  auto second = get("/two");
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ((*second)->read_all().value(), "ok");
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(KeepAliveFixture, ARequestAfterASilentDropGoesOnAFreshConnection) {
  // Whether the drop was noticed before the request (the idle connection closed by its
  // unanswered probe) or the request itself meets the dead flow, it is answered on a fresh one.
  for (bool wait_for_the_close : {true, false}) {
    SCOPED_TRACE(wait_for_the_close ? "noticed while idle" : "met by the request");
    auto first = get("/one");
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_EQ((*first)->read_all().value(), "ok");
    first.value().reset();
    int before = server.connections();
    int fd = client_socket();
    ASSERT_GE(fd, 0);

    server.go_silent();
    if (wait_for_the_close) {
      ASSERT_TRUE(H2TestServer::wait_for([&] { return closed(fd); }, kPatience));
    }
    auto second = get("/two");
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ((*second)->status(), 200);
    EXPECT_EQ((*second)->read_all().value(), "ok");
    EXPECT_EQ(server.connections(), before + 1);
  }
}

TEST_F(KeepAliveFixture, AnOpenBodyOnADeadFlowFailsBeforeTheReadLimit) {
  auto held = get("/held");
  ASSERT_TRUE(held.ok()) << held.error().message;
  auto first = (*held)->next_chunk();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(**first, "ok");
  server.go_silent();
  // The read limit (60 s) would end the body as a time-out; the unanswered probe ends the
  // connection first.
  auto rest = (*held)->next_chunk();
  ASSERT_FALSE(rest.ok());
  EXPECT_NE(rest.error().kind, "timeout") << rest.error().message;
  EXPECT_EQ(rest.error().message.rfind("error reading response body from url (", 0), 0u)
      << rest.error().message;
}

}  // namespace
}  // namespace till::net
