// The desktop's proxy setting through GLib's own resolver, in one process per case: the proxy
// settings of GNOME, MATE and Cinnamon (org.gnome.system.proxy) written into a settings store of
// the test's own (GLib's keyfile backend under a private XDG_CONFIG_HOME), with the session's
// variables of each desktop: GNOME's sets XDG_CURRENT_DESKTOP=GNOME, so that glib-networking picks
// its GNOME resolver; MATE's (DESKTOP_SESSION=mate) and Cinnamon's (GNOME_DESKTOP_SESSION_ID) get
// libproxy's resolver, which reads the same settings through its GSettings module. A tunnelling
// proxy of the test's own on loopback records the ports it connects from, and the fake cloud over
// TLS logs the port each request came from. Requests, a window stream, the order stream and photo
// downloads follow the mode and the ignore list, and a change of the setting while they run; the
// environment's proxy still decides when it names one; a proxy that refuses or cannot be reached
// is named in the till's log without its credentials; automatic configuration follows a PAC file
// (in GNOME when a session bus can start GLib's PAC helper: scripts/with-services gives one).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "applog/applog.h"
#include "bodies.h"
#include "core/thread_pool.h"
#include "net/streams.h"
#include "net/tunnel_test_proxy.h"
#include "photos/cache.h"
#include "sync/order_stream.h"
#include "sync/testing/sync_fixture.h"
#include "test_client.h"

namespace till {
namespace {

using namespace std::chrono_literals;
using net::testing::TunnelProxy;

// A desktop session as the till meets it: the variables its session manager and display manager
// set, which decide the resolver GLib picks and the settings libproxy reads.
struct Desktop {
  const char* name;
  const char* current_desktop;   // XDG_CURRENT_DESKTOP
  const char* session;           // DESKTOP_SESSION, as the display manager sets it
  const char* gnome_session_id;  // GNOME_DESKTOP_SESSION_ID (cinnamon-session sets it); or none
  const char* resolver;          // the type of GLib's default resolver there
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

const Desktop kGnome{"GNOME", "GNOME", "gnome", "this-is-deprecated", "GProxyResolverGnome"};
const Desktop kMate{"MATE", "MATE", "mate", nullptr, "GLibproxyResolver"};
const Desktop kCinnamon{"Cinnamon", "X-Cinnamon", "cinnamon", "this-is-deprecated",
                        "GLibproxyResolver"};
// A desktop with no proxy setting GLib can read: libproxy reads only the environment there.
const Desktop kXfce{"Xfce", "XFCE", "xfce", nullptr, "GLibproxyResolver"};

// The process's private desktop, made before GLib reads its environment: a folder of its own for
// the settings store and the till's log, removed when the process ends.
struct PrivateDesktop {
  std::filesystem::path folder;
  Desktop desktop;
  explicit PrivateDesktop(const Desktop& d) : desktop(d) {
    char name[] = "/tmp/till-desktop-proxy.XXXXXX";
    folder = ::mkdtemp(name);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CURRENT_DESKTOP", d.current_desktop, 1);
    ::setenv("DESKTOP_SESSION", d.session, 1);
    if (d.gnome_session_id) {
      ::setenv("GNOME_DESKTOP_SESSION_ID", d.gnome_session_id, 1);
    } else {
      ::unsetenv("GNOME_DESKTOP_SESSION_ID");
    }
    for (const char* v : {"KDE_FULL_SESSION", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(v);
    }
    init_applog(folder / "data");
  }
  ~PrivateDesktop() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// The process's desktop: made by the first call, with its desktop; nothing when a later call asks
// for another (GLib's resolver is the process's own, so each desktop needs a process of its own,
// as ctest runs the cases).
const PrivateDesktop* private_desktop(const Desktop& d) {
  static PrivateDesktop desktop(d);
  return std::string_view(desktop.desktop.name) == d.name ? &desktop : nullptr;
}

// What the desktop's proxy page would save.
struct DesktopSetting {
  const char* mode = "none";  // none, manual, auto
  int https_port = 0;         // manual: the https proxy on 127.0.0.1 (0: none)
  int http_port = 0;          // manual: the http proxy on 127.0.0.1, used for https without one
  const char* user = "";      // the http proxy's credentials, when not empty
  const char* password = "";
  std::vector<std::string> ignore{};
  std::string pac{};  // auto: the configuration URL
};

void set_desktop(const DesktopSetting& d) {
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  GSettings* https = g_settings_get_child(proxy, "https");
  GSettings* http = g_settings_get_child(proxy, "http");
  g_settings_set_string(https, "host", d.https_port ? "127.0.0.1" : "");
  g_settings_set_int(https, "port", d.https_port);
  g_settings_set_string(http, "host", d.http_port ? "127.0.0.1" : "");
  g_settings_set_int(http, "port", d.http_port);
  g_settings_set_boolean(http, "use-authentication", *d.user != '\0');
  g_settings_set_string(http, "authentication-user", d.user);
  g_settings_set_string(http, "authentication-password", d.password);
  std::vector<const char*> hosts;
  for (const auto& h : d.ignore) hosts.push_back(h.c_str());
  hosts.push_back(nullptr);
  g_settings_set_strv(proxy, "ignore-hosts", hosts.data());
  g_settings_set_string(proxy, "autoconfig-url", d.pac.c_str());
  g_settings_set_string(proxy, "mode", d.mode);
  g_settings_sync();
  g_object_unref(http);
  g_object_unref(https);
  g_object_unref(proxy);
}

// Waits until GLib's resolver gives `first` as the first entry for the URL (the changed settings
// reach it through the main context), at most 20 s.
bool desktop_answers(const std::string& url, const std::string& first) {
  auto end = std::chrono::steady_clock::now() + 20s;
  while (true) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gchar** answer =
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, nullptr);
    bool same = answer != nullptr && answer[0] != nullptr && first == answer[0];
    g_strfreev(answer);
    if (same) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::string photo_bytes() {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/photos/small-120x90.jpg", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Channel : public ChannelSender {
 public:
  bool send(std::string) override { return true; }
};

class DesktopProxySetting : public sync::testing::SyncFixture {
 protected:
  static void SetUpTestSuite() { private_desktop(kGnome); }

  void SetUp() override {
    if (!private_desktop(desktop())) {
      GTEST_SKIP() << "another desktop's case ran in this process: run one case per process";
    }
    SyncFixture::SetUp();
    fake_cloud::serve_photo(cloud, "/photos/a.jpg", photo_bytes());
  }
  void TearDown() override {
    engine.reset();
    SyncFixture::TearDown();
  }
  virtual const Desktop& desktop() const { return kGnome; }

  std::string at(const std::string& host) {
    return "https://" + host + ":" + std::to_string(cloud.port());
  }
  std::string cloud_authority() { return "127.0.0.1:" + std::to_string(cloud.port()); }

  // The paths the cloud was asked for after request number `after`, each with whether it came
  // through the proxy (from one of the ports the proxy connects from).
  std::vector<std::pair<std::string, bool>> routes_after(std::uint64_t after,
                                                         const TunnelProxy& proxy) {
    auto ports = proxy.upstream_ports();
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& r : cloud.requests()) {
      if (r.seq <= after) continue;
      bool tunnelled = std::find(ports.begin(), ports.end(), r.peer_port) != ports.end();
      out.emplace_back(r.path, tunnelled);
    }
    return out;
  }
  std::uint64_t last_seq() {
    auto all = cloud.requests();
    return all.empty() ? 0 : all.back().seq;
  }

  // GET /device/me as the paired till sends it; the status, or 0 and the failure.
  std::pair<int, std::string> device_me() {
    net::ServerRequest request;
    request.path = "/device/me";
    auto raw = net::send_device_request(*net, request);
    if (!raw) return {0, raw.error().message};
    auto read = net::read_server_response(std::move(raw).value());
    if (!read) return {0, read.error().message};
    return {read->status, ""};
  }
  // The same through a client of its own, at the given host name.
  int device_me_at(const std::string& host) {
    auto client = fake_cloud::fake_cloud_client(cloud);
    return fake_cloud::fake_cloud_call(*client, at(host), "", "GET", "/device/me", "", {}).status;
  }
  // Opens a window stream of the order feed and closes it again; its status.
  int window_stream() {
    net::Streams streams;
    auto opened = net::net_stream_open(*net, streams, "/core/orders/stream",
                                       {{"x-staff-session", "s1"}}, std::make_shared<Channel>());
    if (!opened) return 0;
    net::net_stream_close(streams, opened->id);
    return opened->status;
  }
  // Downloads one photo with the till's photo cache (inward hosts and peers refused, as in the
  // till; a loopback server only at `demo_origin`, as the sample cafe's); the warnings it gave
  // ("" when it saved the photo).
  std::string download(const std::string& url, const std::string& demo_origin = {}) {
    photos::PhotoCacheOptions o;
    o.extra_ca_file = cloud.ca_file();
    o.loopback_origin = demo_origin;
    o.blocking = &blocking;
    std::string warned;
    std::mutex m;
    o.warn = [&](std::string_view w) {
      std::lock_guard<std::mutex> l(m);
      warned += std::string(w);
    };
    auto store =
        std::make_shared<photos::PhotoStore>(dir.path() / ("photos-" + std::to_string(++caches)));
    photos::PhotoCache cache(store, std::move(o));
    cache.want({url});
    EXPECT_TRUE(cache.wait_idle(30s));
    cache.stop();
    std::lock_guard<std::mutex> l(m);
    return warned;
  }
  bool saw_open_order_stream() {
    return wait_events([](const auto& evs) {
      return std::any_of(evs.begin(), evs.end(), [](const auto& e) {
        return e.first == "orders:stream" && e.second == R"({"type":"open"})";
      });
    });
  }
  static std::string log_text() {
    auto text = read_log_file(0);
    return text ? *text : "";
  }

  ThreadPool blocking{2, "blocking"};
  int caches = 0;
};

// The same proxy settings on each desktop that keeps them in org.gnome.system.proxy.
class EachDesktopsProxySetting : public DesktopProxySetting,
                                 public ::testing::WithParamInterface<Desktop> {
 protected:
  // The desktop is made by the case's SetUp, which knows it: nothing before it reads GLib's
  // settings or resolver.
  static void SetUpTestSuite() {}
  const Desktop& desktop() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Desktops, EachDesktopsProxySetting,
                         ::testing::Values(kGnome, kMate, kCinnamon),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EachDesktopsProxySetting, RequestsStreamsAndPhotosFollowTheModeAndTheIgnoreList) {
  TunnelProxy proxy;
  // Manual: the https proxy, with localhost on the ignore list, saved before the till starts.
  // (libproxy hears of a change only when asked about a host that the ignore list it read last
  // does not name: its default list names 127.0.0.1.)
  set_desktop({.mode = "manual", .https_port = proxy.port(), .ignore = {"localhost"}});
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), desktop().resolver);
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), proxy.url()));
  ASSERT_TRUE(desktop_answers(at("localhost"), "direct://"));

  std::uint64_t mark = last_seq();
  net = make_net();
  EXPECT_EQ(device_me().first, 200);
  EXPECT_EQ(window_stream(), 200);
  EXPECT_EQ(download(at("127.0.0.1") + "/photos/a.jpg", at("127.0.0.1")), "");
  make_engine();
  sync::set_sync_session(engine, "staff-1");
  EXPECT_TRUE(saw_open_order_stream());
  engine.reset();
  auto manual = routes_after(mark, proxy);
  EXPECT_TRUE(std::all_of(manual.begin(), manual.end(), [](const auto& r) { return r.second; }));
  for (const char* path : {"/device/me", "/core/orders/stream", "/photos/a.jpg"}) {
    EXPECT_TRUE(std::any_of(manual.begin(), manual.end(), [&](const auto& r) {
      return r.first == path;
    })) << path;
  }
  auto targets = proxy.targets();
  EXPECT_TRUE(std::all_of(targets.begin(), targets.end(),
                          [&](const auto& t) { return t == cloud_authority(); }));

  // A host on the ignore list goes direct; a photo of localhost is refused before it is sent.
  mark = last_seq();
  EXPECT_EQ(device_me_at("localhost"), 401);
  EXPECT_EQ(download(at("localhost") + "/photos/a.jpg"),
            "not saved: refused inward host localhost");
  EXPECT_EQ(routes_after(mark, proxy),
            (std::vector<std::pair<std::string, bool>>{{"/device/me", false}}));

  // None: everything direct.
  int tunnels = proxy.tunnels();
  set_desktop({.mode = "none", .https_port = proxy.port()});
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), "direct://"));
  mark = last_seq();
  EXPECT_EQ(device_me().first, 200);
  EXPECT_EQ(window_stream(), 200);
  EXPECT_EQ(download(at("127.0.0.1") + "/photos/a.jpg", at("127.0.0.1")), "");
  EXPECT_EQ(routes_after(mark, proxy),
            (std::vector<std::pair<std::string, bool>>{
                {"/device/me", false}, {"/core/orders/stream", false}, {"/photos/a.jpg", false}}));
  EXPECT_EQ(proxy.tunnels(), tunnels);

  // Manual again, while the same network state runs: the next request takes the proxy.
  set_desktop({.mode = "manual", .https_port = proxy.port()});
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), proxy.url()));
  mark = last_seq();
  EXPECT_EQ(device_me().first, 200);
  EXPECT_EQ(routes_after(mark, proxy),
            (std::vector<std::pair<std::string, bool>>{{"/device/me", true}}));
}

TEST_F(DesktopProxySetting, TheEnvironmentsProxyStillDecidesWhenItNamesOne) {
  TunnelProxy env_proxy;
  TunnelProxy desktop_proxy(TunnelProxy::Mode::Refuse);
  set_desktop({.mode = "manual", .https_port = desktop_proxy.port()});
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), desktop_proxy.url()));
  ::setenv("HTTPS_PROXY", env_proxy.url().c_str(), 1);
  ::setenv("no_proxy", "localhost", 1);

  std::uint64_t mark = last_seq();
  net = make_net();
  EXPECT_EQ(device_me().first, 200);
  EXPECT_EQ(download(at("127.0.0.1") + "/photos/a.jpg", at("127.0.0.1")), "");
  // NO_PROXY's host goes direct; a photo of localhost is refused before it is sent.
  EXPECT_EQ(device_me_at("localhost"), 401);
  EXPECT_EQ(download(at("localhost") + "/photos/a.jpg"),
            "not saved: refused inward host localhost");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("no_proxy");

  EXPECT_EQ(routes_after(mark, env_proxy),
            (std::vector<std::pair<std::string, bool>>{{"/device/token", true},
                                                       {"/device/me", true},
                                                       {"/photos/a.jpg", true},
                                                       {"/device/me", false}}));
  EXPECT_EQ(desktop_proxy.targets().size(), 0u);
}

TEST_F(DesktopProxySetting, AProxyThatRefusesOrCannotBeReachedIsNamedInTheLog) {
  TunnelProxy refusing(TunnelProxy::Mode::Refuse);
  // The http proxy with its credentials, used for https too.
  set_desktop(
      {.mode = "manual", .http_port = refusing.port(), .user = "anna", .password = "pw-of-anna"});
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), "http://anna:pw-of-anna@" + refusing.authority()));
  net = make_net();
  auto [status, failure] = device_me();
  EXPECT_EQ(status, 0);
  EXPECT_NE(failure.find("proxy " + refusing.authority() + " refused the tunnel: HTTP 403"),
            std::string::npos)
      << failure;
  EXPECT_EQ(refusing.authorizations(), (std::vector<std::string>{"Basic YW5uYTpwdy1vZi1hbm5h"}));

  // A proxy where nothing listens.
  int closed_port = 0;
  {
    TunnelProxy gone;
    closed_port = gone.port();
  }
  set_desktop({.mode = "manual", .https_port = closed_port});
  std::string gone_authority = "127.0.0.1:" + std::to_string(closed_port);
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), "http://" + gone_authority));
  EXPECT_EQ(device_me().first, 0);

  std::string log = log_text();
  EXPECT_NE(log.find("[net] proxy " + refusing.authority() + " refused the tunnel to " +
                     cloud_authority() + ": HTTP 403"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[net] proxy " + gone_authority + ": cannot connect: "), std::string::npos)
      << log;
  EXPECT_EQ(log.find("pw-of-anna"), std::string::npos) << log;
}

// HTTP_PROXY (either case), often exported for apt, names no proxy for https: the desktop's
// setting stands for the till's https server.
TEST_P(EachDesktopsProxySetting, HttpProxyAloneLeavesTheHttpsServerToTheDesktop) {
  TunnelProxy desktop_proxy;
  TunnelProxy apt_proxy;
  set_desktop({.mode = "manual", .https_port = desktop_proxy.port()});
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), desktop_proxy.url()));
  ::setenv("http_proxy", apt_proxy.url().c_str(), 1);
  ::setenv("HTTP_PROXY", apt_proxy.url().c_str(), 1);

  std::uint64_t mark = last_seq();
  net = make_net();
  EXPECT_EQ(device_me().first, 200);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(routes_after(mark, desktop_proxy), (std::vector<std::pair<std::string, bool>>{
                                                   {"/device/token", true}, {"/device/me", true}}));
  EXPECT_EQ(apt_proxy.targets().size(), 0u);
}

// On a desktop without a proxy setting of its own, libproxy reads the environment itself and
// would send https through HTTP_PROXY; the till keeps HTTP_PROXY to http there too.
class EnvironmentOnlyDesktop : public DesktopProxySetting {
 protected:
  static void SetUpTestSuite() {}
  const Desktop& desktop() const override { return kXfce; }
};

TEST_F(EnvironmentOnlyDesktop, HttpProxyAloneIsNotForTheHttpsServer) {
  TunnelProxy apt_proxy;
  ::setenv("http_proxy", apt_proxy.url().c_str(), 1);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), desktop().resolver);
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), apt_proxy.url()));  // libproxy's own reading

  std::uint64_t mark = last_seq();
  net = make_net();
  EXPECT_EQ(device_me().first, 200);
  ::unsetenv("http_proxy");
  EXPECT_EQ(routes_after(mark, apt_proxy), (std::vector<std::pair<std::string, bool>>{
                                               {"/device/token", false}, {"/device/me", false}}));
  EXPECT_EQ(apt_proxy.targets().size(), 0u);
}

// Building the network state and the photo cache's clients, as start-up does, loads none of
// GLib's proxy modules: GLib's resolver is made by the first request that asks for a route, and
// then hears of changed settings through the program's main loop.
TEST_F(DesktopProxySetting, GLibsResolverIsMadeByTheFirstRequest) {
  net = make_net();
  {
    photos::PhotoCacheOptions o;
    o.extra_ca_file = cloud.ca_file();
    o.download_threads = 0;
    photos::PhotoCache cache(std::make_shared<photos::PhotoStore>(dir.path() / "photos"), o);
  }
  EXPECT_EQ(g_type_from_name(desktop().resolver), 0u) << "GLib's resolver made before a request";

  TunnelProxy proxy;
  set_desktop({.mode = "manual", .https_port = proxy.port()});
  std::uint64_t mark = last_seq();
  EXPECT_EQ(device_me().first, 200);
  EXPECT_EQ(routes_after(mark, proxy), (std::vector<std::pair<std::string, bool>>{
                                           {"/device/token", true}, {"/device/me", true}}));

  set_desktop({.mode = "none"});
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), "direct://"));
  mark = last_seq();
  EXPECT_EQ(device_me().first, 200);
  EXPECT_EQ(routes_after(mark, proxy),
            (std::vector<std::pair<std::string, bool>>{{"/device/me", false}}));
}

// A photo whose URL names an inward host is refused before anything is sent, so that the proxy
// never fetches it from inside the cafe's network; a name goes to the proxy, which resolves it.
TEST_F(DesktopProxySetting, InwardPhotoHostsNeverReachTheProxy) {
  TunnelProxy proxy(TunnelProxy::Mode::Refuse);
  set_desktop({.mode = "manual", .https_port = proxy.port()});
  ASSERT_TRUE(desktop_answers("https://192.168.1.1/a.jpg", proxy.url()));
  const std::string port = std::to_string(cloud.port());
  struct Case {
    std::string url;
    std::string host;
  };
  const Case cases[] = {
      {"https://192.168.1.1/photos/a.jpg", "192.168.1.1"},
      {"https://10.20.30.40:8443/photos/a.jpg", "10.20.30.40"},
      {"https://[::1]:" + port + "/photos/a.jpg", "[::1]"},
      {"https://127.0.0.1:" + port + "/photos/a.jpg", "127.0.0.1"},
      {"https://localhost:" + port + "/photos/a.jpg", "localhost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download(c.url), "not saved: refused inward host " + c.host) << c.url;
  }
  EXPECT_EQ(proxy.targets().size(), 0u);

  std::string failed = download("https://photos.cafe.example/a.jpg");
  EXPECT_NE(failed.find("refused the tunnel"), std::string::npos) << failed;
  EXPECT_EQ(proxy.targets(), (std::vector<std::string>{"photos.cafe.example:443"}));
}

// GNOME's resolver runs the PAC file in GLib's helper over D-Bus; libproxy's in the till's own
// process (its WebKit PAC runner).
TEST_P(EachDesktopsProxySetting, AutomaticConfigurationFollowsThePacFile) {
  if (std::string_view(desktop().resolver) == "GProxyResolverGnome" &&
      std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "no session bus for GLib's PAC helper (run through scripts/with-services)";
  }
  TunnelProxy proxy;
  auto pac = private_desktop(desktop())->folder / "proxy.pac";
  std::ofstream(pac) << "function FindProxyForURL(url, host) {\n"
                        "  if (host == \"localhost\") return \"DIRECT\";\n"
                        "  return \"PROXY "
                     << proxy.authority() << "; DIRECT\";\n}\n";
  set_desktop({.mode = "auto", .pac = "file://" + pac.string()});
  ASSERT_TRUE(desktop_answers(at("127.0.0.1"), proxy.url()));

  std::uint64_t mark = last_seq();
  net = make_net();
  EXPECT_EQ(device_me().first, 200);
  EXPECT_EQ(device_me_at("localhost"), 401);
  EXPECT_EQ(routes_after(mark, proxy),
            (std::vector<std::pair<std::string, bool>>{
                {"/device/token", true}, {"/device/me", true}, {"/device/me", false}}));
}

}  // namespace
}  // namespace till
