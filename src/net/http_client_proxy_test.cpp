// The HTTP client on the routes a proxy policy gives, against the fake cloud over TLS and a
// tunnelling proxy of the test's own on loopback: tunnels, the next route after a proxy that
// cannot be reached, a refused tunnel named in the failure and the log without its credentials,
// and a resolver without an answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "fake_cloud.h"
#include "net/http_client.h"
#include "net/proxy_route.h"
#include "net/tunnel_test_proxy.h"

namespace till::net {
namespace {

using namespace std::chrono_literals;
using testing::TunnelProxy;

// The desktop answers the same list for every URL.
class FixedAnswer : public ProxyResolver {
 public:
  explicit FixedAnswer(Result<std::vector<std::string>> answer) : answer_(std::move(answer)) {}
  Result<std::vector<std::string>> lookup(const std::string&, std::chrono::milliseconds) override {
    return answer_;
  }

 private:
  Result<std::vector<std::string>> answer_;
};

// A loopback port where nothing listens (bound, never listening, closed at the end).
struct ClosedPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  ClosedPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd); }
};

struct ProxyRoutes : ::testing::Test {
  fake_cloud::FakeCloud cloud;
  std::mutex mu;
  std::vector<std::string> warnings;

  std::shared_ptr<HttpClient> client(Result<std::vector<std::string>> desktop) {
    HttpClientOptions options;
    options.extra_ca_file = cloud.ca_file();
    options.proxy = std::make_shared<ProxyPolicy>(
        [] { return ProxyEnvironment{}; }, std::make_shared<FixedAnswer>(std::move(desktop)));
    options.warn = [this](std::string_view m) {
      std::lock_guard<std::mutex> l(mu);
      warnings.emplace_back(m);
    };
    auto built = HttpClient::build("2.0.0", options);
    EXPECT_TRUE(built.ok());
    return built.ok() ? *built : nullptr;
  }
  Result<std::uint16_t, NetFailure> get(HttpClient& c, const std::string& path) {
    HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = cloud.base_url() + path;
    auto sent = c.send(spec);
    if (!sent) return fail(sent.error());
    auto body = (*sent)->read_all();
    if (!body) return fail(body.error());
    return (*sent)->status();
  }
  std::vector<std::string> warned() {
    std::lock_guard<std::mutex> l(mu);
    return warnings;
  }
};

TEST_F(ProxyRoutes, ARequestTunnelsThroughTheAnsweredProxyAndADirectAnswerGoesDirect) {
  TunnelProxy proxy;
  auto through = client(std::vector<std::string>{proxy.url()});
  ASSERT_TRUE(through);
  auto answer = get(*through, "/a");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_EQ(proxy.targets(),
            (std::vector<std::string>{"127.0.0.1:" + std::to_string(cloud.port())}));
  EXPECT_EQ(cloud.count("GET", "/a"), 1u);

  auto direct = client(std::vector<std::string>{"direct://"});
  ASSERT_TRUE(get(*direct, "/b"));
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_EQ(cloud.count("GET", "/b"), 1u);
}

TEST_F(ProxyRoutes, AProxyThatCannotBeReachedGivesWayToTheNextAndIsNamed) {
  TunnelProxy proxy;
  ClosedPort closed;
  std::string dead = "127.0.0.1:" + std::to_string(closed.port);
  auto c = client(std::vector<std::string>{"http://anna:secret@" + dead, proxy.url()});
  ASSERT_TRUE(get(*c, "/a"));
  EXPECT_EQ(proxy.tunnels(), 1);
  ASSERT_TRUE(get(*c, "/b"));  // the same trouble is not logged again
  auto w = warned();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rfind("proxy " + dead + ": cannot connect: ", 0), 0u) << w[0];
  EXPECT_EQ(w[0].find("secret"), std::string::npos);

  // The last route failing is the request's failure, naming the proxy.
  auto only_dead = client(std::vector<std::string>{"http://anna:secret@" + dead});
  auto failed = get(*only_dead, "/a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, "connect");
  EXPECT_NE(failed.error().message.find("cannot connect to proxy " + dead), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(failed.error().message.find("secret"), std::string::npos);
}

TEST_F(ProxyRoutes, TheClientsOwnDescriptionOfAProxyLosesItsCredentials) {
  HttpClientOptions options;
  options.extra_ca_file = cloud.ca_file();
  options.proxy = std::make_shared<ProxyPolicy>(
      [] {
        ProxyEnvironment env;
        env.https_proxy = "gopher://anna:secret@127.0.0.1:3128";
        return env;
      },
      nullptr);
  options.warn = [this](std::string_view m) { warnings.emplace_back(m); };
  auto c = HttpClient::build("2.0.0", options);
  ASSERT_TRUE(c.ok());
  auto failed = get(**c, "/a");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("gopher://127.0.0.1:3128"), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(failed.error().message.find("secret"), std::string::npos) << failed.error().message;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].find("secret"), std::string::npos) << warnings[0];
}

TEST_F(ProxyRoutes, ARefusedTunnelIsNamedAndLoggedOnce) {
  TunnelProxy refusing(TunnelProxy::Mode::Refuse);
  auto c = client(std::vector<std::string>{"http://anna:s%40cret@" + refusing.authority()});
  for (int i = 0; i < 2; ++i) {
    auto failed = get(*c, "/a");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, "connect");
    EXPECT_NE(failed.error().message.find("proxy " + refusing.authority() +
                                          " refused the tunnel: HTTP 403"),
              std::string::npos)
        << failed.error().message;
  }
  EXPECT_EQ(refusing.refused(), 2);
  EXPECT_EQ(cloud.count("GET", "/a"), 0u);
  // The credentials went to the proxy, and nowhere else.
  EXPECT_EQ(refusing.authorizations()[0], "Basic YW5uYTpzQGNyZXQ=");  // anna:s@cret
  EXPECT_EQ(warned(), (std::vector<std::string>{"proxy " + refusing.authority() +
                                                " refused the tunnel to 127.0.0.1:" +
                                                std::to_string(cloud.port()) + ": HTTP 403"}));
}

TEST_F(ProxyRoutes, ADesktopWithoutAnAnswerFailsAsAConnectFailure) {
  auto c = client(fail("no answer within 6000 ms"));
  auto failed = get(*c, "/a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, "connect");
  EXPECT_EQ(failed.error().message,
            "error sending request for url (" + cloud.base_url() +
                "/a): client error (Connect): proxy lookup failed: no answer within 6000 ms");
  EXPECT_EQ(cloud.count("GET", "/a"), 0u);
}

}  // namespace
}  // namespace till::net
