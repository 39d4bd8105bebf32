// Proxy routes: which way a request to a URL goes, directly or through a proxy, as the process's
// environment and the desktop's proxy setting say, both read afresh for every request (libcurl
// reads the environment per transfer too). ProxyPolicy is built once (system_proxy_policy) and
// shared by the HTTP clients and their transfers; routes() may be called from any number of threads
// at once. It blocks while the desktop's resolver answers (automatic configuration asks a helper
// over D-Bus), so it is called where the request itself is sent, never on the window's thread.
//
// The rule, for the till's https addresses:
//  1. A host that NO_PROXY (no_proxy first) names is reached directly.
//  2. When the environment names a proxy for the address's own scheme (for https: HTTPS_PROXY or
//     ALL_PROXY; for http: HTTP_PROXY or ALL_PROXY; either case), the environment alone decides,
//     as libcurl reads it: https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY. A
//     variable for another scheme decides nothing: HTTP_PROXY alone (often exported for apt)
//     leaves an https address to the desktop. A value without a scheme is an http proxy.
//  3. Otherwise the desktop's resolver answers: GLib's default GProxyResolver (glib-networking:
//     GNOME's own resolver in any session whose XDG_CURRENT_DESKTOP names GNOME, which reads
//     org.gnome.system.proxy: manual proxies, the automatic configuration URL and the ignore list;
//     elsewhere libproxy's, whose modules read the same settings in MATE and Cinnamon sessions and
//     KDE's in a Plasma session). Its answer lists the proxies to try in order, "direct://"
//     standing for a direct connection. Where libproxy has no desktop setting to read, it reads
//     only the environment, and would send https through HTTP_PROXY: there the desktop has
//     nothing to add to rule 2, and the address is reached directly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/secret.h"

namespace till::net {

// One way to reach a server.
struct ProxyRoute {
  // The proxy's URL as the HTTP client takes it, credentials included; empty: a direct connection.
  SecretString proxy;
  // The proxy's host:port without credentials, for messages and the log; empty when direct.
  std::string shown;
  bool direct() const { return proxy.empty(); }
};

// The proxy variables of an environment. A variable set to an empty text counts as set.
struct ProxyEnvironment {
  std::optional<std::string> https_proxy{};  // https_proxy, else HTTPS_PROXY
  std::optional<std::string> all_proxy{};    // all_proxy, else ALL_PROXY
  std::optional<std::string> http_proxy{};   // http_proxy, else HTTP_PROXY
  std::optional<std::string> no_proxy{};     // no_proxy, else NO_PROXY

  // Reads the process's environment.
  static ProxyEnvironment from_process();
  // Whether a proxy variable for the scheme ("https" or "http", lower case) has a value: the
  // environment then decides alone for an address of that scheme.
  bool names_proxy_for(std::string_view scheme) const;
};

// Whether the NO_PROXY list names the host (a name, an IPv4 address or an IPv6 address without
// brackets), as libcurl reads the list: "*" alone names every host; entries are separated by
// commas or blanks; a name entry matches that name and every name below it, ignoring case and a
// leading or trailing dot; an address entry matches that address, or with "/bits" every address
// of that prefix.
bool no_proxy_names(std::string_view list, std::string_view host);

// The host:port of a proxy URL (scheme optional), without the credentials it may carry; the port
// is the scheme's default when the URL has none (443 for https, 1080 otherwise).
std::string proxy_shown(std::string_view proxy_url);

// The route for one entry of a desktop resolver's answer: "direct://" is a direct route; http,
// https and SOCKS proxies (socks, socks5: SOCKS5 with the name resolved by the proxy; socks4a;
// socks4) become the client's proxy URL; nothing for any other entry (another scheme, or no host).
std::optional<ProxyRoute> route_of_desktop_entry(std::string_view entry);

// The desktop's proxy resolver.
class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  // The proxies to try for the URL, in order, as GLib writes them ("direct://" for a direct
  // connection), or why there is no answer; gives up after `limit`. Blocks; any thread.
  virtual Result<std::vector<std::string>> lookup(const std::string& url,
                                                  std::chrono::milliseconds limit) = 0;
};

// The desktop's resolver, shared: GLib's default one (g_proxy_resolver_get_default), which it
// makes on its first lookup, so that building an HTTP client does not wait for GLib's modules.
std::shared_ptr<ProxyResolver> desktop_proxy_resolver();

class ProxyPolicy {
 public:
  // environment: the proxy variables as they are now (ProxyEnvironment::from_process for the
  // process's own); desktop: the desktop's resolver (none: direct where the environment names no
  // proxy).
  ProxyPolicy(std::function<ProxyEnvironment()> environment,
              std::shared_ptr<ProxyResolver> desktop);

  // The routes to try for the URL, in order (never empty), by the rule at the top of this file.
  // Fails when the desktop's resolver gives no answer within `limit`, or an answer with no route
  // the client can take.
  Result<std::vector<ProxyRoute>> routes(const std::string& url,
                                         std::chrono::milliseconds limit) const;

 private:
  std::function<ProxyEnvironment()> environment_;
  std::shared_ptr<ProxyResolver> desktop_;
};

// The process's policy: its environment and the desktop's resolver.
std::shared_ptr<const ProxyPolicy> system_proxy_policy();

}  // namespace till::net
