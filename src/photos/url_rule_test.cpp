// The address rule of downloads: what the queueing rule admits, the serialisation the download
// is sent to, and the peer addresses a download may connect to.
#include "photos/url_rule.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace till::photos {
namespace {

TEST(PhotoUrlRule, Admission) {
  std::string long_url = "https://cdn.example.kz/";
  struct Case {
    std::string url;
    bool local_hosts;
    bool allowed;
  } cases[] = {
      {"https://cdn.example.kz/a.jpg", false, true},
      {"HTTPS://CDN.example.kz/a.jpg", false, true},
      {long_url + std::string(2000 - long_url.size(), 'a'), false, true},
      {long_url + std::string(2001 - long_url.size(), 'a'), false, false},
      {"http://cdn.example.kz/a.jpg", false, false},
      {"http://localhost/a.jpg", false, false},
      {"http://localhost:8080/a.jpg", true, true},
      {"http://127.0.0.1/a.jpg", true, true},
      {"http://[::1]/a.jpg", true, true},
      {"http://192.168.0.5/a.jpg", true, false},
      {"ftp://cdn.example.kz/a.jpg", false, false},
      {"https://", false, false},
      {"https://exa mple.kz/", false, false},
      {"https://example.kz:99999/", false, false},
      {"/relative/a.jpg", false, false},
      {"data:image/png;base64,AAAA", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_photo_url(c.url, c.local_hosts), c.allowed) << c.url;
  }
}

TEST(PhotoUrlRule, SerialisationIsWhatIsSent) {
  struct Case {
    std::string url;
    std::string host;
    std::string href;
  } cases[] = {
      // The standard's host is the one before the backslash; user information is never sent.
      {"https://127.0.0.1:19101\\@127.0.0.2:19102/x", "127.0.0.1",
       "https://127.0.0.1:19101/@127.0.0.2:19102/x"},
      {"https://user:secret@cdn.example.kz/a.jpg", "cdn.example.kz",
       "https://cdn.example.kz/a.jpg"},
      {"https://a@b@cdn.example.kz/a.jpg", "cdn.example.kz", "https://cdn.example.kz/a.jpg"},
      {"https://CDN.Example.KZ:443/a/./b/../c.jpg?x=1 2#frag", "cdn.example.kz",
       "https://cdn.example.kz/a/c.jpg?x=1%202"},
      {"https://0x7f.1/a", "127.0.0.1", "https://127.0.0.1/a"},
      {"https://2130706433/a", "127.0.0.1", "https://127.0.0.1/a"},
      {"https://0300.0250.0.1/a", "192.168.0.1", "https://192.168.0.1/a"},
      {"https://[0:0:0:0:0:ffff:c0a8:1]:8443/a", "[::ffff:c0a8:1]",
       "https://[::ffff:c0a8:1]:8443/a"},
      {"https:\\\\cdn.example.kz\\a\\b.jpg", "cdn.example.kz", "https://cdn.example.kz/a/b.jpg"},
      {"https://пример.kz/фото.jpg", "xn--e1afmkfd.kz",
       "https://xn--e1afmkfd.kz/%D1%84%D0%BE%D1%82%D0%BE.jpg"},
      {" https://cdn.example.kz/a\t.jpg ", "cdn.example.kz", "https://cdn.example.kz/a.jpg"},
  };
  for (const auto& c : cases) {
    auto p = parse_web_url(c.url);
    ASSERT_TRUE(p) << c.url;
    EXPECT_EQ(p->host, c.host) << c.url;
    EXPECT_EQ(p->href, c.href) << c.url;
    // The origin is the href up to its path.
    EXPECT_EQ(p->origin, c.href.substr(0, c.href.find('/', 8))) << c.url;
  }
  for (const std::string& bad : std::vector<std::string>{
           "https://1.2.3.256/", "https://[::1/", "https://a%00b/", "https://0x100000000/"}) {
    EXPECT_FALSE(parse_web_url(bad)) << bad;
  }
}

TEST(PhotoUrlRule, InwardHostsAreRefusedWhateverTheRoute) {
  struct Case {
    std::string url;
    bool allowed;
    bool allowed_with_loopback;
  } cases[] = {
      {"https://cdn.example.kz/a.jpg", true, true},
      {"https://93.184.216.34/a.jpg", true, true},
      {"https://[2a00:1450:4001:80b::200e]/a.jpg", true, true},
      // A name is the resolver's (the proxy's, or the peer rule's when connecting directly).
      {"https://photos.lan/a.jpg", true, true},
      {"https://localhost.example.kz/a.jpg", true, true},
      {"https://127.0.0.1/a.jpg", false, true},
      {"https://0x7f.1/a.jpg", false, true},
      {"https://2130706433/a.jpg", false, true},
      {"https://[::1]/a.jpg", false, true},
      {"https://[::ffff:127.0.0.1]/a.jpg", false, true},
      {"https://localhost:8443/a.jpg", false, true},
      {"https://LOCALHOST./a.jpg", false, true},
      {"https://cdn.localhost/a.jpg", false, true},
      {"https://192.168.1.1/a.jpg", false, false},
      {"https://0300.0250.1.1/a.jpg", false, false},
      {"https://10.0.0.8/a.jpg", false, false},
      {"https://169.254.169.254/latest/meta-data", false, false},
      {"https://[fe80::1]/a.jpg", false, false},
      {"https://[fd12:3456::1]/a.jpg", false, false},
      {"https://[::ffff:c0a8:101]/a.jpg", false, false},
      {"https://0.0.0.0/a.jpg", false, false},
  };
  for (const auto& c : cases) {
    auto p = parse_web_url(c.url);
    ASSERT_TRUE(p) << c.url;
    EXPECT_EQ(is_public_host(p->host, false), c.allowed) << c.url;
    EXPECT_EQ(is_public_host(p->host, true), c.allowed_with_loopback) << c.url;
  }
}

sockaddr_storage address(const std::string& text) {
  sockaddr_storage s{};
  if (text.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
    v6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
    v4->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &v4->sin_addr), 1) << text;
  }
  return s;
}

TEST(PhotoPeerRule, InwardAddressesAreRefused) {
  struct Case {
    std::string address;
    bool allowed;
    bool allowed_with_loopback;
  } cases[] = {
      {"93.184.216.34", true, true},
      {"2a00:1450:4001:80b::200e", true, true},
      {"127.0.0.1", false, true},
      {"127.8.9.10", false, true},
      {"::1", false, true},
      {"::ffff:127.0.0.1", false, true},
      {"10.0.0.1", false, false},
      {"172.16.0.1", false, false},
      {"172.31.255.255", false, false},
      {"172.32.0.1", true, true},
      {"192.168.1.50", false, false},
      {"169.254.1.1", false, false},
      {"100.64.0.1", false, false},
      {"100.127.255.255", false, false},
      {"100.128.0.1", true, true},
      {"0.0.0.0", false, false},
      {"224.0.0.1", false, false},
      {"239.255.255.250", false, false},
      {"255.255.255.255", false, false},
      {"::", false, false},
      {"fe80::1", false, false},
      {"fd12:3456::1", false, false},
      {"ff02::1", false, false},
      {"::ffff:192.168.1.50", false, false},
  };
  for (const auto& c : cases) {
    auto s = address(c.address);
    EXPECT_EQ(is_public_peer(reinterpret_cast<sockaddr*>(&s), false), c.allowed) << c.address;
    EXPECT_EQ(is_public_peer(reinterpret_cast<sockaddr*>(&s), true), c.allowed_with_loopback)
        << c.address;
  }
}

}  // namespace
}  // namespace till::photos
