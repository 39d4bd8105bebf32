// The proxy rule without a network: NO_PROXY's reading, the desktop answer's entries, and which
// of the environment and the desktop decides, with a resolver of the test's own.
#include "net/proxy_route.h"

#include <gtest/gtest.h>

namespace till::net {
namespace {

using namespace std::chrono_literals;

TEST(NoProxyNames, ReadsTheListAsLibcurlDoes) {
  struct Case {
    const char* list;
    const char* host;
    bool named;
  };
  const Case cases[] = {
      {"*", "cloud.example", true},
      {"example", "cloud.example", true},
      {".example", "cloud.example", true},
      {"cloud.example.", "CLOUD.example", true},
      {"loud.example", "cloud.example", false},  // a name, not a text suffix
      {"other.example, cloud.example", "cloud.example", true},
      {"other.example cloud.example", "cloud.example", true},
      {"other.example,,", "cloud.example", false},
      {"*.example", "cloud.example", false},  // no wildcards but "*" alone
      {"cloud.example", "example", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.9.8.7", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"127.0.0.2", "127.0.0.1", false},
      {"::1", "::1", true},
      {"fd00::/8", "fd12::5", true},
      {"127.0.0.1", "::1", false},
      {"localhost", "127.0.0.1", false},  // names are not resolved
      {"", "cloud.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_names(c.list, c.host), c.named) << c.list << " / " << c.host;
  }
}

TEST(DesktopAnswerEntries, BecomeRoutesWithoutShowingCredentials) {
  struct Case {
    const char* entry;
    const char* proxy;  // nullptr: not usable
    const char* shown;
  };
  const Case cases[] = {
      {"direct://", "", ""},
      {"http://proxy.lan:3128", "http://proxy.lan:3128", "proxy.lan:3128"},
      {"http://anna:s%40cret@proxy.lan:3128", "http://anna:s%40cret@proxy.lan:3128",
       "proxy.lan:3128"},
      {"https://proxy.lan", "https://proxy.lan", "proxy.lan:443"},
      {"socks://10.0.0.5:1080", "socks5h://10.0.0.5:1080", "10.0.0.5:1080"},
      {"socks5://[fd00::5]:1080", "socks5h://[fd00::5]:1080", "[fd00::5]:1080"},
      {"socks4a://gw:9050", "socks4a://gw:9050", "gw:9050"},
      {"socks4://gw:9050", "socks4://gw:9050", "gw:9050"},
      {"use-proxy:", nullptr, ""},  // what GNOME's resolver answers when it cannot run the PAC
      {"ftp://proxy.lan:21", nullptr, ""},
      {"proxy.lan:3128", nullptr, ""},
      {"http://:3128", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto route = route_of_desktop_entry(c.entry);
    if (c.proxy == nullptr) {
      EXPECT_FALSE(route) << c.entry;
      continue;
    }
    ASSERT_TRUE(route) << c.entry;
    EXPECT_EQ(route->proxy.reveal(), c.proxy);
    EXPECT_EQ(route->shown, c.shown);
  }
  EXPECT_EQ(proxy_shown("anna:secret@proxy.lan:8080"), "proxy.lan:8080");
  EXPECT_EQ(proxy_shown("socks5://u:p@gw"), "gw:1080");
}

// A desktop resolver that answers what the test says and counts the questions.
class ScriptedResolver : public ProxyResolver {
 public:
  explicit ScriptedResolver(Result<std::vector<std::string>> answer) : answer_(std::move(answer)) {}
  Result<std::vector<std::string>> lookup(const std::string& url,
                                          std::chrono::milliseconds) override {
    asked.push_back(url);
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  Result<std::vector<std::string>> answer_;
};

TEST(ProxyPolicyRule, TheEnvironmentDecidesWhenItNamesAProxyForTheSchemeElseTheDesktop) {
  using Answer = Result<std::vector<std::string>>;
  const std::vector<std::string> manual = {"http://desk:3128"};
  struct Case {
    const char* what;
    ProxyEnvironment env;
    const char* url;
    Answer desktop;
    std::vector<std::string> shown;  // "" for direct
    bool desktop_asked;
  };
  const Case cases[] = {
      {"desktop manual", {}, "https://cloud.example/x", manual, {"desk:3128"}, true},
      {"desktop direct", {}, "https://cloud.example/x", Answer({"direct://"}), {""}, true},
      {"PAC list in order, repeats dropped",
       {},
       "https://cloud.example/x",
       Answer({"http://a:1", "use-proxy:", "http://a:1", "direct://"}),
       {"a:1", ""},
       true},
      {"HTTPS_PROXY over the desktop",
       {.https_proxy = "http://env:8080"},
       "https://cloud.example/x",
       manual,
       {"env:8080"},
       false},
      {"ALL_PROXY when HTTPS_PROXY is not set",
       {.all_proxy = "socks5://all:1080"},
       "https://cloud.example/x",
       manual,
       {"all:1080"},
       false},
      {"an empty HTTPS_PROXY hides ALL_PROXY",
       {.https_proxy = "", .all_proxy = "http://all:1"},
       "https://cloud.example/x",
       manual,
       {""},
       false},
      {"HTTP_PROXY alone is not for https: the desktop decides",
       {.http_proxy = "http://plain:80"},
       "https://cloud.example/x",
       manual,
       {"desk:3128"},
       true},
      {"ALL_PROXY beside HTTP_PROXY decides for https",
       {.all_proxy = "http://all:1", .http_proxy = "http://plain:80"},
       "https://cloud.example/x",
       manual,
       {"all:1"},
       false},
      {"HTTP_PROXY decides for an http address",
       {.http_proxy = "http://plain:80"},
       "http://cloud.example/x",
       manual,
       {"plain:80"},
       false},
      {"HTTPS_PROXY is not for an http address",
       {.https_proxy = "http://env:8080"},
       "http://cloud.example/x",
       manual,
       {"desk:3128"},
       true},
      {"NO_PROXY with the environment's proxy",
       {.https_proxy = "http://env:8080", .no_proxy = "example"},
       "https://cloud.example/x",
       manual,
       {""},
       false},
      {"NO_PROXY with the desktop's proxy",
       {.no_proxy = "cloud.example"},
       "https://cloud.example/x",
       manual,
       {""},
       false},
      {"NO_PROXY of another host",
       {.no_proxy = "other.example"},
       "https://cloud.example/x",
       manual,
       {"desk:3128"},
       true},
      {"NO_PROXY address of a bracketed host",
       {.https_proxy = "env:1", .no_proxy = "::1"},
       "https://[::1]:8443/x",
       manual,
       {""},
       false},
  };
  for (const auto& c : cases) {
    auto resolver = std::make_shared<ScriptedResolver>(c.desktop);
    ProxyPolicy policy([env = c.env] { return env; }, resolver);
    auto routes = policy.routes(c.url, 1000ms);
    ASSERT_TRUE(routes) << c.what << ": " << routes.error();
    std::vector<std::string> shown;
    for (const auto& r : *routes) {
      shown.push_back(r.shown);
      EXPECT_EQ(r.direct(), r.shown.empty()) << c.what;
    }
    EXPECT_EQ(shown, c.shown) << c.what;
    EXPECT_EQ(!resolver->asked.empty(), c.desktop_asked) << c.what;
  }
}

TEST(ProxyPolicyRule, AnEnvironmentProxyWithoutSchemeIsAnHttpProxy) {
  ProxyEnvironment env;
  env.https_proxy = "anna:secret@env.lan:8080";
  ProxyPolicy policy([env] { return env; }, nullptr);
  auto routes = policy.routes("https://cloud.example/", 1000ms);
  ASSERT_TRUE(routes);
  ASSERT_EQ(routes->size(), 1u);
  EXPECT_EQ((*routes)[0].proxy.reveal(), "http://anna:secret@env.lan:8080");
  EXPECT_EQ((*routes)[0].shown, "env.lan:8080");
}

TEST(ProxyPolicyRule, ADesktopWithoutAnUsableAnswerFailsTheRequest) {
  ProxyPolicy failing([] { return ProxyEnvironment{}; },
                      std::make_shared<ScriptedResolver>(fail("no answer within 6000 ms")));
  auto routes = failing.routes("https://cloud.example/", 6000ms);
  ASSERT_FALSE(routes);
  EXPECT_EQ(routes.error(), "proxy lookup failed: no answer within 6000 ms");

  ProxyPolicy unusable([] { return ProxyEnvironment{}; },
                       std::make_shared<ScriptedResolver>(
                           std::vector<std::string>{"use-proxy:", "ftp://anna:secret@gw:21"}));
  routes = unusable.routes("https://cloud.example/", 6000ms);
  ASSERT_FALSE(routes);
  EXPECT_EQ(routes.error(),
            "proxy lookup failed: no proxy the till can use in the answer (use-proxy:, "
            "ftp://gw:21)");
}

}  // namespace
}  // namespace till::net
