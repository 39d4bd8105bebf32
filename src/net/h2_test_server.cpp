/*
 * Runs a TLS listener on a loopback port and speaks HTTP/2 on it through nghttp2, so a client can
 * be tested against live connections. An accept thread hands each socket to a thread of its own,
 * which does the handshake and then feeds decrypted bytes to the nghttp2 session. The session
 * calls back for headers and finished requests, the callbacks queue a response, and flush() writes
 * what is queued. The connection list is shared under mu_, while the stop and silent flags are
 * atomics that the loops poll.
 */
#include "net/h2_test_server.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "test_ca.h"

namespace till::net::testing {

namespace h2_server {
// The body "ok", then the end of the stream, or for a held stream nothing more.
struct BodySource {
  bool hold = false;
  bool sent = false;
};
}  // namespace h2_server

// Shared by the server's open list and the serving thread. The list keeps its reference until the
// server is destroyed, so the descriptor stays open, and its number is not reused, even after
// serve() has returned.
struct H2TestServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  nghttp2_session* session = nullptr;
  std::atomic<bool> silent{false};
  H2TestServer* server = nullptr;
  std::map<int32_t, std::string> paths;  // by stream
  // The session holds raw pointers to these, so each is allocated separately and stays put when
  // the vector grows. They are destroyed after the destructor body, when the session is already
  // gone.
  std::vector<std::unique_ptr<h2_server::BodySource>> bodies;

  ~Connection() {
    // The session goes first, then the TLS state. SSL_set_fd leaves ownership of the descriptor
    // here, so SSL_free does not close it and it is closed last.
    if (session) nghttp2_session_del(session);
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
};

namespace h2_server {

constexpr char kBody[] = "ok";

ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                  nghttp2_data_source* source, void*) {
  auto* body = static_cast<BodySource*>(source->ptr);
  // Reached on a held stream: deferring makes nghttp2 stop asking for data without ending the
  // stream. An unheld body has already set the EOF flag, so it is not asked again.
  if (body->sent) return NGHTTP2_ERR_DEFERRED;
  size_t n = std::min(sizeof kBody - 1, length);
  std::memcpy(buf, kBody, n);
  body->sent = true;
  if (!body->hold) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
              const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto* connection = static_cast<H2TestServer::Connection*>(user);
  if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":path") {
    // Kept by stream because the path arrives with the headers, while the answer may have to wait
    // for a later DATA frame that ends the request.
    connection->paths[frame->hd.stream_id] =
        std::string(reinterpret_cast<const char*>(value), valuelen);
  }
  return 0;
}

void respond(H2TestServer::Connection& connection, int32_t stream_id, bool hold) {
  static const char status[] = ":status", ok[] = "200", type[] = "content-type",
                    plain[] = "text/plain";
  nghttp2_nv headers[] = {
      {const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(status)),
       const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(ok)), sizeof status - 1, sizeof ok - 1,
       NGHTTP2_NV_FLAG_NONE},
      {const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(type)),
       const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(plain)), sizeof type - 1,
       sizeof plain - 1, NGHTTP2_NV_FLAG_NONE},
  };
  nghttp2_data_provider body{};
  connection.bodies.push_back(std::make_unique<BodySource>(BodySource{hold, false}));
  // The pointer must stay valid after this function returns, since nghttp2 calls read_body later,
  // from within flush().
  body.source.ptr = connection.bodies.back().get();
  body.read_callback = &read_body;
  nghttp2_submit_response(connection.session, stream_id, headers, 2, &body);
}

int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* connection = static_cast<H2TestServer::Connection*>(user);
  // The end-of-stream flag sits on HEADERS for a request without a body and on the last DATA frame
  // for one with a body, so either way a request is counted and answered once it is complete.
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && frame->hd.stream_id != 0) {
    connection->server->note_request();
    respond(*connection, frame->hd.stream_id, connection->paths[frame->hd.stream_id] == "/held");
  }
  return 0;
}

int select_h2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
              unsigned int inlen, void*) {
  static const unsigned char h2[] = {2, 'h', '2'};
  unsigned char* chosen = nullptr;
  // When nothing matches, SSL_select_next_proto still fills in a fallback protocol, so the return
  // value has to be checked before the choice is used.
  if (SSL_select_next_proto(&chosen, outlen, h2, sizeof h2, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// Writes what the session has to send; false when the peer is gone.
bool flush(H2TestServer::Connection& c) {
  while (true) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(c.session, &data);
    if (n < 0) return false;
    if (n == 0) return true;
    // The socket is blocking and partial writes are not enabled, so a positive result means that
    // all n bytes were written.
    if (SSL_write(c.ssl, data, static_cast<int>(n)) <= 0) return false;
  }
}

}  // namespace h2_server

H2TestServer::H2TestServer() {
  fake_cloud::TestCa ca;
  char name[] = "/tmp/h2-test-ca-XXXXXX";
  // mkstemp replaces the X's in place and creates the file, which reserves a unique name; the
  // certificate is then written by name.
  int tmp = mkstemp(name);
  if (tmp < 0) throw std::runtime_error("h2 test server: no CA file");
  ::close(tmp);
  ca_file_ = name;
  ca.write_ca(ca_file_);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("h2 test server: no TLS context");
  ssl_ctx_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(ctx, ca.server_cert()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, ca.server_key()) != 1) {
    throw std::runtime_error("h2 test server: certificate not taken");
  }
  SSL_CTX_set_alpn_select_cb(ctx, &h2_server::select_h2, nullptr);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so the kernel picks a free one and getsockname below reads it back.
  // Parallel test runs therefore do not collide.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("h2 test server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

H2TestServer::~H2TestServer() {
  // Once the acceptor is joined, no connection or thread can be added, so threads_ can be walked
  // below without the lock.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    // Wakes connection threads blocked in a handshake.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& c : open_) ::shutdown(c->fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  open_.clear();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
  std::remove(ca_file_.c_str());
}

void H2TestServer::go_silent() {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& c : open_) {
    // A filter that takes no segment: the kernel neither acknowledges nor answers what the client
    // sends, as when a NAT on the way has forgotten the flow.
    static sock_filter drop_all[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog program{1, drop_all};
    ::setsockopt(c->fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    c->silent = true;
  }
}

bool H2TestServer::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is checked at least once even with a zero
  // limit.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void H2TestServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ without needing a connection to wake it.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->server = this;
    std::lock_guard<std::mutex> lock(mu_);
    open_.push_back(c);
    threads_.emplace_back([this, c] { serve(c); });
  }
}

void H2TestServer::serve(const std::shared_ptr<Connection>& c) {
  // A write to a client that has gone fails with EPIPE instead of ending the test program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  c->ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(c->ssl, c->fd);
  if (SSL_accept(c->ssl) != 1) return;
  const unsigned char* proto = nullptr;
  unsigned int proto_len = 0;
  SSL_get0_alpn_selected(c->ssl, &proto, &proto_len);
  // A client that offers no ALPN at all never reaches select_h2, so the outcome is checked again
  // here.
  if (proto_len != 2 || std::memcmp(proto, "h2", 2) != 0) return;

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &h2_server::on_frame);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &h2_server::on_header);
  nghttp2_session_server_new(&c->session, callbacks, c.get());
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, nullptr, 0);
  sockaddr_in peer{};
  socklen_t peer_len = sizeof peer;
  ::getpeername(c->fd, reinterpret_cast<sockaddr*>(&peer), &peer_len);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before connections_ is raised, so a test that has waited for a count of n finds at
    // least n ports.
    client_ports_.push_back(ntohs(peer.sin_port));
  }
  ++connections_;
  if (!h2_server::flush(*c)) return;

  while (!stopping_) {
    if (c->silent) {
      // Neither reads nor writes.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Bytes that OpenSSL has already decrypted do not make the socket readable; polling without
    // this check could leave them waiting.
    if (SSL_pending(c->ssl) == 0) {
      pollfd p{c->fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
    }
    // go_silent() may have run during the poll, so the flag is read again before anything is taken
    // from the socket.
    if (c->silent) continue;
    unsigned char buf[16384];
    int n = SSL_read(c->ssl, buf, sizeof buf);
    if (n <= 0) return;
    if (nghttp2_session_mem_recv(c->session, buf, static_cast<size_t>(n)) < 0 ||
        !h2_server::flush(*c)) {
      return;
    }
  }
}

}  // namespace till::net::testing
