/*
 * Accepts connections on a loopback port and serves each on its own thread: read the request head,
 * note its target and authorization, connect to the target if allowed, then relay bytes until both
 * directions end. The lists and the set of open descriptors are shared under mu_. Serving threads
 * close their own descriptors, while the destructor only shuts them down to wake those threads. It
 * must therefore stop the accepting thread first, then shut down, then join.
 */
#include "net/tunnel_test_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace till::net::testing {

namespace {

bool is_loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    auto addr = ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
    return (addr >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
  }
  return false;
}

// A connection to host:port when it names a loopback address; -1 otherwise.
int connect_loopback(const std::string& authority) {
  std::string host = authority;
  std::string port;
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8443"
  // gives "[::1]" and "8443", and the brackets come off below because getaddrinfo does not take
  // them.
  if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // The port must be a number; a service name such as "https" makes the lookup fail.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (port.empty() || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    // The check is made on the resolved address, not on the name, so a host name works only
    // through its loopback addresses.
    if (!is_loopback(a->ai_addr)) continue;
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The request head (up to the blank line) and whatever came after it; nothing when the
// connection ended first.
std::optional<std::pair<std::string, std::string>> read_head(int fd) {
  std::string buffer;
  char chunk[4096];
  while (buffer.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so the buffer can pass 64 KiB by at most one chunk.
    if (buffer.size() > 64 * 1024) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  auto end = buffer.find("\r\n\r\n") + 4;
  // A client may send tunnel bytes right behind its head; they are returned apart so that serve
  // can forward them first.
  return std::make_pair(buffer.substr(0, end), buffer.substr(end));
}

// Skips the request line and returns the first header whose name matches in any letter case,
// without its leading blanks. An absent header and an empty one both give "".
std::string header_value(const std::string& head, std::string_view name) {
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end - start);
    auto colon = line.find(':');
    if (colon != std::string::npos && colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
    pos = end;
  }
  return "";
}

// Relays bytes both ways until both directions have ended.
void relay(int a, int b) {
  bool a_open = true, b_open = true;
  char buffer[16384];
  while (a_open || b_open) {
    // A direction that has ended asks for no events, so its end of input does not wake poll as
    // readable again.
    pollfd p[2] = {{a, static_cast<short>(a_open ? POLLIN : 0), 0},
                   {b, static_cast<short>(b_open ? POLLIN : 0), 0}};
    if (::poll(p, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      int from = i == 0 ? a : b;
      int to = i == 0 ? b : a;
      bool& open = i == 0 ? a_open : b_open;
      ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      // The n <= 0 test comes first, so a negative count is never cast to a size.
      if (n <= 0 || !send_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        if (n < 0 || (p[i].revents & (POLLERR | POLLNVAL))) return;
        // Only this direction ends. Shutting down the other side's writing passes the end of input
        // on, while replies can still flow back.
        open = false;
        ::shutdown(to, SHUT_WR);
      }
    }
  }
}

}  // namespace

TunnelProxy::TunnelProxy(Mode mode) : mode_(mode) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one, and getsockname reads it back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("tunnel proxy: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket and port are ready for the thread to use.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TunnelProxy::~TunnelProxy() {
  stopping_ = true;
  // Once the accepting thread is gone, threads_ no longer grows and can be walked below without
  // the lock.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard<std::mutex> l(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined after mu_ is released, because serve takes it for its own clean-up.
  for (auto& t : threads_) t.join();
}

std::vector<std::string> TunnelProxy::targets() const {
  std::lock_guard<std::mutex> l(mu_);
  return targets_;
}

std::vector<std::string> TunnelProxy::authorizations() const {
  std::lock_guard<std::mutex> l(mu_);
  return authorizations_;
}

std::vector<int> TunnelProxy::upstream_ports() const {
  std::lock_guard<std::mutex> l(mu_);
  return upstream_ports_;
}

void TunnelProxy::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long a stop request goes unnoticed.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the thread is stored, so that serve cannot reach its clean-up before the
    // descriptor is listed.
    std::lock_guard<std::mutex> l(mu_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void TunnelProxy::serve(int fd) {
  int upstream = -1;
  if (auto head = read_head(fd)) {
    const std::string& text = head->first;
    std::string line = text.substr(0, text.find("\r\n"));
    std::string target;
    bool connect = line.rfind("CONNECT ", 0) == 0;
    if (connect) target = line.substr(8, line.find(' ', 8) - 8);
    {
      std::lock_guard<std::mutex> l(mu_);
      // A request other than CONNECT adds an empty target, which keeps both lists aligned by
      // request.
      targets_.push_back(target);
      authorizations_.push_back(header_value(text, "proxy-authorization"));
    }
    if (connect && mode_ == Mode::Tunnel) upstream = connect_loopback(target);
    if (upstream >= 0) {
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      ::getsockname(upstream, reinterpret_cast<sockaddr*>(&local), &len);
      int port = local.ss_family == AF_INET6
                     ? ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port)
                     : ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
      std::lock_guard<std::mutex> l(mu_);
      // Listed so that the destructor can wake a relay through this side too.
      open_fds_.push_back(upstream);
      upstream_ports_.push_back(port);
    }
    // Covers Refuse mode, other methods, targets that are not loopback and failed connections
    // alike.
    if (upstream < 0) {
      ++refused_;
      send_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n") &&
               send_all(upstream, head->second)) {
      ++tunnels_;
      relay(fd, upstream);
    }
  }
  // Removal and closing happen under one lock; otherwise the destructor could shut down a
  // descriptor number that the system had already given to something else.
  std::lock_guard<std::mutex> l(mu_);
  for (int f : {fd, upstream}) {
    if (f < 0) continue;
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), f), open_fds_.end());
    ::close(f);
  }
}

}  // namespace till::net::testing
