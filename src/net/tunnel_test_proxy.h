// TunnelProxy: an HTTP proxy on 127.0.0.1 for the tests of the proxy setting. It answers CONNECT
// requests only, and tunnels only to loopback addresses (any other target, or any other method,
// is answered 403): in Tunnel mode it answers 200 and relays the bytes both ways until either side
// closes; in Refuse mode it answers 403 to every CONNECT. It counts the tunnels it opened and the
// requests it refused, and keeps each request's target and Proxy-Authorization header and the
// local port of each connection it made. One thread
// accepts, one thread serves each connection; the destructor ends them all. Counters may be read
// from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace till::net::testing {

class TunnelProxy {
 public:
  enum class Mode { Tunnel, Refuse };

  explicit TunnelProxy(
      Mode mode = Mode::Tunnel);  // throws std::runtime_error when it cannot listen
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  int port() const { return port_; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return "http://" + authority(); }

  int tunnels() const { return tunnels_; }
  int refused() const { return refused_; }
  // The CONNECT targets (host:port) in the order they came, tunnelled or refused.
  std::vector<std::string> targets() const;
  // The Proxy-Authorization values that came, in order ("" for a request without one).
  std::vector<std::string> authorizations() const;
  // The local ports of the proxy's connections to the targets: a server sees a tunnelled
  // request come from one of them.
  std::vector<int> upstream_ports() const;

 private:
  void accept_loop();
  void serve(int fd);

  Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::atomic<int> refused_{0};
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::string> authorizations_;
  std::vector<int> upstream_ports_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace till::net::testing
