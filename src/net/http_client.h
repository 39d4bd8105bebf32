// HttpClient: the one HTTPS client of the till's server conversations, built once at setup and
// shared by every task for the whole run. libcurl with one shared connection cache (share
// interface: connections, DNS and TLS sessions), HTTP/2 over TLS by ALPN, certificate and host
// verification always on, https only, no redirects, no cookies, gzip answers decoded. Trust is the
// system CA bundle plus, when TILL_EXTRA_CA_FILE names a PEM file, the certificates in it.
// Each request goes the way its ProxyPolicy gives for its URL (net/proxy_route.h: the environment's
// proxy variables, else the desktop's proxy setting), asked afresh per request: directly, or
// through an http, https or SOCKS proxy, trying the next proxy of the answer when one cannot be
// reached. A proxy that cannot be reached or refuses the tunnel is named (host:port, never its
// credentials) in the failure's message and in the log.
// Every connection, idle pooled ones included, is kept alive and checked: after 15 s without a
// byte from the server it sends a keep-alive probe, and a probe (or anything sent) left
// unacknowledged for 10 s closes the connection, so a flow that a NAT on the way forgot is not
// reused, and a request caught on one fails or is sent again on a fresh connection instead of
// waiting for its limit. The probes are TCP's: libcurl 7.88 sends no HTTP/2 PING on pooled
// connections (its upkeep call does nothing for them) and would not act on an unanswered one.
// HttpClient::send may be called from any number of threads at once; one HttpResponse is read by
// one thread at a time, and cancel() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "net/app_error.h"
#include "net/proxy_route.h"

struct sockaddr;

namespace till::net {

// A failure of the HTTP client before it is classified: its description, the chain of causes,
// and what the client knows about it.
struct TransportError {
  std::string description;
  std::vector<std::string> causes;
  bool timed_out = false;   // a time limit elapsed (total, connect or read)
  bool tls_layer = false;   // raised by the TLS implementation
  bool connecting = false;  // happened while connecting
};

// Turns a client failure into a NetFailure: the message is the description followed by each cause
// after ": "; the kind follows the first rule that applies (time-out, name lookup words, TLS layer,
// TLS words, connecting, other).
NetFailure classify_transport_error(const TransportError& error);

using HeaderList = std::vector<std::pair<std::string, std::string>>;  // names lower-case

struct HttpRequestSpec {
  std::string method;
  std::string url;
  HeaderList headers;  // sent as given
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> total_limit;  // none: no total limit
  // When set, the request ends (as a failure) promptly once it reads true.
  const std::atomic<bool>* stop = nullptr;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_limit{6000};
  // A read fails with a time-out when no data arrives for this long.
  std::chrono::milliseconds read_limit{60000};
  // A keep-alive probe goes out after this long without a byte from the server (whole seconds,
  // rounded up) ...
  std::chrono::milliseconds keepalive_interval{15000};
  // ... and the connection is closed when a probe, or anything else sent, stays unacknowledged
  // this long.
  std::chrono::milliseconds keepalive_timeout{10000};
  // PEM certificates trusted besides the system's; empty: TILL_EXTRA_CA_FILE when set.
  std::string extra_ca_file;
  // The whole user agent; empty: "VelmorTill/{version} (windows)".
  std::string user_agent;
  // Ask for gzip answers (and decode them); false sends no Accept-Encoding.
  bool accept_encoding = true;
  // When set, a direct connection to an address it refuses is not opened (the transfer fails as a
  // connect error naming the address); through a proxy, the proxy connects and decides. Called on
  // the sending thread.
  std::function<bool(const ::sockaddr*)> peer_allowed;
  // Which way each request goes; empty: the process's (system_proxy_policy()). The desktop's
  // answer is waited for at most connect_limit.
  std::shared_ptr<const ProxyPolicy> proxy;
  // Where a proxy that cannot be reached or refuses a tunnel is reported (the log's WARN "net" by
  // default); the same text is not repeated until a request through that proxy succeeds. Called
  // on the sending thread.
  std::function<void(std::string_view message)> warn;
};

class Transfer;

// A live answer: status and headers have arrived, the body may still be open.
class HttpResponse {
 public:
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  std::uint16_t status() const;
  // All headers of the final answer in arrival order, names lower-case.
  const HeaderList& headers() const;
  // The next piece of the body (never empty), nullopt at its end, or the classified failure.
  // After cancel() it answers the end at once.
  Result<std::optional<std::string>, NetFailure> next_chunk();
  // The rest of the body.
  Result<std::string, NetFailure> read_all();
  // Stops the transfer; a reader waiting in next_chunk() returns promptly. Any thread.
  void cancel();
  bool cancelled() const;

 private:
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
 public:
  // Builds the client for the application version ("VelmorTill/{version} (windows)"); failure:
  // "Сетевой клиент не создан: " followed by the reason.
  static Result<std::shared_ptr<HttpClient>> build(const std::string& version,
                                                   HttpClientOptions options = {});
  ~HttpClient();

  // Sends one request and waits for the answer's status and headers.
  Result<std::unique_ptr<HttpResponse>, NetFailure> send(const HttpRequestSpec& request);

  const std::string& user_agent() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace till::net
