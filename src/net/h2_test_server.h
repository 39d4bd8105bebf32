// H2TestServer: a small HTTP/2 server over TLS on 127.0.0.1 for the HTTP client's connection tests.
// Its certificate comes from a fresh test CA written to ca_file(). Every request (any method and
// path) is answered 200 with the body "ok"; on the path "/held" the body stays open after "ok".
// It counts the connections made and the requests, and can be told to go silent on its open
// connections: what a NAT that forgot the flow looks like from the client (nothing the client
// sends is acknowledged or answered, nothing comes back, no reset), while new connections are
// served as before. One thread accepts, one thread serves each connection.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace till::net::testing {

class H2TestServer {
 public:
  H2TestServer();  // throws std::runtime_error when it cannot listen
  ~H2TestServer();
  H2TestServer(const H2TestServer&) = delete;
  H2TestServer& operator=(const H2TestServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_file() const { return ca_file_; }

  // Every connection open now stops reading and writing, and its socket drops every segment
  // that arrives before the kernel can acknowledge it.
  void go_silent();

  int connections() const { return connections_; }  // TLS handshakes completed with h2
  int requests() const { return requests_; }
  // The client's local port of each connection, in the order they were made.
  std::vector<int> client_ports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return client_ports_;
  }

  // Waits until pred() holds, at most `limit`; answers whether it held.
  static bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit);

  // Called by the connection threads.
  void note_request() { ++requests_; }

  struct Connection;

 private:
  void accept_loop();
  void serve(const std::shared_ptr<Connection>& connection);

  int listen_fd_ = -1;
  int port_ = 0;
  std::string ca_file_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  mutable std::mutex mu_;
  std::vector<int> client_ports_;
  std::vector<std::shared_ptr<Connection>> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace till::net::testing
