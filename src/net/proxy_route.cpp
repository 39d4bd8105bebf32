#include "net/proxy_route.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

namespace till::net {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::optional<std::string> first_set(const char* lower_name, const char* upper_name) {
  if (const char* v = std::getenv(lower_name)) return std::string(v);
  if (const char* v = std::getenv(upper_name)) return std::string(v);
  return std::nullopt;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// An IPv4 or IPv6 address and its family; nothing for a name.
struct Address {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  int bits() const { return family == AF_INET ? 32 : 128; }
};

std::optional<Address> parse_address(std::string_view text) {
  std::string s(text);
  Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

// Whether the first `bits` bits of both addresses agree (all of them when bits is 0 or too big).
bool same_prefix(const Address& a, const Address& b, int bits) {
  if (bits <= 0 || bits > a.bits()) bits = a.bits();
  int whole = bits / 8;
  if (!std::equal(a.bytes.begin(), a.bytes.begin() + whole, b.bytes.begin())) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

bool entry_names(std::string_view entry, std::string_view host, const std::optional<Address>& ip) {
  if (ip) {
    int bits = 0;
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
      bits = std::atoi(std::string(entry.substr(slash + 1)).c_str());
      entry = entry.substr(0, slash);
    }
    auto other = parse_address(entry);
    return other && other->family == ip->family && same_prefix(*ip, *other, bits);
  }
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (entry.size() == host.size()) return same_text_ignoring_case(entry, host);
  return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
         same_text_ignoring_case(entry, host.substr(host.size() - entry.size()));
}

struct ProxyUrlParts {
  std::string scheme;  // lower case; empty when the text has none
  std::string host;    // IPv6 in brackets
  std::string port;    // empty when none
};

std::optional<ProxyUrlParts> split_proxy_url(std::string_view text) {
  ProxyUrlParts parts;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    parts.scheme = lower_text(text.substr(0, sep));
    text.remove_prefix(sep + 3);
  }
  text = text.substr(0, text.find_first_of("/?#"));
  if (auto at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(text.substr(0, close + 1));
    text.remove_prefix(close + 1);
    if (!text.empty()) {
      if (text.front() != ':') return std::nullopt;
      parts.port = std::string(text.substr(1));
    }
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    parts.host = std::string(text.substr(0, colon));
    parts.port = std::string(text.substr(colon + 1));
  } else {
    parts.host = std::string(text);
  }
  if (parts.host.empty() || parts.host == "[]") return std::nullopt;
  if (!std::all_of(parts.port.begin(), parts.port.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return parts;
}

std::string shown_of(const ProxyUrlParts& parts) {
  std::string port = parts.port;
  if (port.empty()) port = parts.scheme == "https" ? "443" : "1080";
  return parts.host + ":" + port;
}

// An entry of the desktop's answer as the log may show it: without credentials or path.
std::string entry_shown(std::string_view entry) {
  auto parts = split_proxy_url(entry);
  if (!parts || parts->scheme.empty()) return std::string(entry.substr(0, entry.find('@')));
  return parts->scheme + "://" + shown_of(*parts);
}

// The scheme and host of a request URL (the host without IPv6 brackets); nothing when the URL
// cannot be read, which the client then reports itself.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> out;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string h = host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (!h.empty() && h.back() == '.' && !parse_address(h)) h.pop_back();
    out.emplace(lower_text(scheme), std::move(h));
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from_process() {
  ProxyEnvironment env;
  env.https_proxy = first_set("https_proxy", "HTTPS_PROXY");
  env.all_proxy = first_set("all_proxy", "ALL_PROXY");
  env.http_proxy = first_set("http_proxy", "HTTP_PROXY");
  env.no_proxy = first_set("no_proxy", "NO_PROXY");
  return env;
}

bool ProxyEnvironment::names_proxy_for(std::string_view scheme) const {
  auto has = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (has(all_proxy)) return true;
  if (scheme == "https") return has(https_proxy);
  if (scheme == "http") return has(http_proxy);
  return false;
}

bool no_proxy_names(std::string_view list, std::string_view host) {
  if (host.empty() || list.empty()) return false;
  if (list == "*") return true;
  auto ip = parse_address(host);
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (blank(list[i]) || list[i] == ',')) ++i;
    std::size_t start = i;
    while (i < list.size() && !blank(list[i]) && list[i] != ',') ++i;
    if (i > start && entry_names(list.substr(start, i - start), host, ip)) return true;
  }
  return false;
}

std::string proxy_shown(std::string_view proxy_url) {
  auto parts = split_proxy_url(proxy_url);
  if (!parts) return entry_shown(proxy_url);
  return shown_of(*parts);
}

std::optional<ProxyRoute> route_of_desktop_entry(std::string_view entry) {
  if (entry == "direct://") return ProxyRoute{};
  auto parts = split_proxy_url(entry);
  if (!parts) return std::nullopt;
  // GLib's SOCKS5 proxies (and "socks", which it tries as SOCKS5 first) send the host name to
  // the proxy: libcurl's socks5h.
  std::string scheme;
  if (parts->scheme == "http" || parts->scheme == "https" || parts->scheme == "socks4" ||
      parts->scheme == "socks4a" || parts->scheme == "socks5h") {
    scheme = parts->scheme;
  } else if (parts->scheme == "socks" || parts->scheme == "socks5") {
    scheme = "socks5h";
  } else {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(entry.find("://") + 3);
  ProxyRoute route;
  route.proxy = SecretString(scheme + "://" + std::string(rest));
  route.shown = shown_of(*parts);
  return route;
}

ProxyPolicy::ProxyPolicy(std::function<ProxyEnvironment()> environment,
                         std::shared_ptr<ProxyResolver> desktop)
    : environment_(std::move(environment)), desktop_(std::move(desktop)) {}

Result<std::vector<ProxyRoute>> ProxyPolicy::routes(const std::string& url,
                                                    std::chrono::milliseconds limit) const {
  std::vector<ProxyRoute> out;
  auto target = scheme_and_host(url);
  if (!target) {
    out.emplace_back();
    return out;
  }
  const auto& [scheme, host] = *target;
  const ProxyEnvironment environment = environment_ ? environment_() : ProxyEnvironment{};
  if (environment.no_proxy && no_proxy_names(*environment.no_proxy, host)) {
    out.emplace_back();
    return out;
  }
  if (environment.names_proxy_for(scheme)) {
    std::optional<std::string> chosen;
    if (scheme == "https") chosen = environment.https_proxy;
    if (scheme == "http") chosen = environment.http_proxy;
    if (!chosen) chosen = environment.all_proxy;
    if (!chosen || chosen->empty()) {
      out.emplace_back();
      return out;
    }
    ProxyRoute route;
    route.proxy =
        SecretString(chosen->find("://") == std::string::npos ? "http://" + *chosen : *chosen);
    route.shown = proxy_shown(*chosen);
    out.push_back(std::move(route));
    return out;
  }
  if (!desktop_) {
    out.emplace_back();
    return out;
  }
  auto answer = desktop_->lookup(url, limit);
  if (!answer) return fail("proxy lookup failed: " + answer.error());
  std::vector<std::string> unusable;
  for (const auto& entry : *answer) {
    auto route = route_of_desktop_entry(entry);
    if (!route) {
      unusable.push_back(entry_shown(entry));
      continue;
    }
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const ProxyRoute& r) { return r.proxy == route->proxy; });
    if (!seen) out.push_back(std::move(*route));
  }
  if (out.empty()) {
    return fail(fmt::format("proxy lookup failed: no proxy the till can use in the answer ({})",
                            fmt::join(unusable, ", ")));
  }
  return out;
}

std::shared_ptr<const ProxyPolicy> system_proxy_policy() {
  static std::once_flag once;
  static std::shared_ptr<const ProxyPolicy> policy;
  std::call_once(once, [] {
    policy =
        std::make_shared<ProxyPolicy>(&ProxyEnvironment::from_process, desktop_proxy_resolver());
  });
  return policy;
}

}  // namespace till::net
