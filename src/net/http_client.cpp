/*
 * Sends HTTPS requests through libcurl and turns its failures into a message and a kind that
 * callers can act on. A client holds the settings, the trust store and a libcurl share; each
 * request gets a Transfer with its own easy and multi handle, which borrows pooled connections
 * from that share. send() asks the proxy policy for routes and tries them in order until one
 * yields final headers. The response then pulls the body piece by piece, and the transfer advances
 * only while a caller is inside start() or next_chunk(). Transfers co-own the client's state, so a
 * response may outlive the client.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "applog/applog.h"
#include "core/secret.h"
#include "core/utf8.h"
#include "net/texts.h"

namespace till::net {

namespace {

// Works on bytes and ignores the locale, so bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Accepts an empty string, and refuses CR, LF, DEL and every byte from 0x80 up. The unsigned cast
// matters where char is signed, because such bytes would otherwise compare as negative.
bool visible_ascii_or_tab(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x7E);
  });
}

// The end also loses CR and LF, because libcurl passes a header line with its terminator: "
// text/html\r\n" becomes "text/html".
std::string trim_ows(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return std::string(s.substr(b, e - b));
}

bool is_tls_code(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// The kernel's keep-alive timers count whole seconds.
long whole_seconds(std::chrono::milliseconds ms) {
  // Rounds up, with a floor of one second because the kernel refuses zero: 1500 ms gives 2499 /
  // 1000 = 2, and 0 ms gives 0, raised to 1.
  return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000));
}

}  // namespace

// Joins the description and its causes with ": " and picks the kind from the flags and from words
// in that text. The first match wins, so the order of the tests is part of the result.
NetFailure classify_transport_error(const TransportError& error) {
  std::string message = error.description;
  for (const auto& cause : error.causes) message += ": " + cause;
  // Lower-case for the word tests; the message keeps its own case.
  std::u32string points = utf8_to_u32(message);
  for (char32_t& cp : points) {
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    } else if ((cp >= 0x410 && cp <= 0x42F)) {
      // Cyrillic capitals U+0410 to U+042F lie 0x20 below their small letters: U+0410 becomes
      // U+0430.
      cp += 0x20;
    } else if (cp >= 0x400 && cp <= 0x40F) {
      // The extension row lies 0x50 below its small letters: U+0401 becomes U+0451.
      cp += 0x50;
    }
  }
  std::string text = u32_to_utf8(points);
  auto has = [&](const char* word) { return text.find(word) != std::string::npos; };
  std::string kind;
  // A timeout outranks everything else, whichever phase it struck. The connecting flag is tested
  // near the end because name lookup and TLS failures set it too and would otherwise all be
  // reported as plain connect failures.
  if (error.timed_out) {
    kind = kind::kTimeout;
  } else if (has("dns") || has("failed to lookup") || has("no such host") ||
             has("name or service not known")) {
    kind = kind::kDns;
  } else if (has("nodename nor servname")) {
    kind = kind::kDns;
  } else if (error.tls_layer) {
    kind = kind::kTls;
  } else if (has("certificate") || has("tls") || has("handshake")) {
    kind = kind::kTls;
  } else if (error.connecting) {
    kind = kind::kConnect;
  } else {
    kind = kind::kOther;
  }
  return NetFailure{std::move(message), std::move(kind)};
}

// Owned jointly by the client and its transfers. After build() the settings are only read; what
// changes later is the trouble map, under its own mutex, and the share, under the lock callbacks.
struct HttpClient::Impl {
  std::string user_agent;
  HttpClientOptions options;
  // The kind of trouble last reported per proxy (host:port), until a request through it succeeds.
  std::mutex trouble_mu;
  std::map<std::string, std::string> trouble;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's own enum, so that a DNS lookup
  // does not wait for the connection pool.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // Owned here and freed in the destructor, also when build() gives up halfway. The trust store
  // takes references of its own.
  std::vector<X509*> extra_certs;
  // The trust of every connection: the system CA bundle and the extra certificates, loaded once
  // and shared by every TLS context (parsing the bundle per connection costs tens of ms).
  X509_STORE* trust = nullptr;

  ~Impl() {
    // The share goes first: cleaning it up closes pooled connections and calls the lock callbacks,
    // which still need this object.
    if (share) curl_share_cleanup(share);
    for (X509* cert : extra_certs) X509_free(cert);
    if (trust) X509_STORE_free(trust);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }
  // One unanswered keep-alive probe ends the connection (after the probe interval, which the
  // transfer sets to the keep-alive timeout), and so does data sent and left unacknowledged for
  // the keep-alive timeout. A failure here leaves the kernel's defaults; the connection still
  // works.
  static int tune_socket(void* user, curl_socket_t fd, curlsocktype) {
    auto* impl = static_cast<Impl*>(user);
    int probes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // TCP_USER_TIMEOUT counts milliseconds, unlike the keep-alive timers, so the value goes in
    // without rounding.
    auto unacked = static_cast<unsigned int>(impl->options.keepalive_timeout.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacked, sizeof unacked);
    return CURL_SOCKOPT_OK;
  }
  // Reports a proxy's trouble unless the same kind of trouble was the last reported for that
  // proxy (the client's own description varies from one attempt to the next).
  void report_proxy_trouble(const std::string& shown, const std::string& kind,
                            const std::string& text) {
    {
      std::lock_guard<std::mutex> l(trouble_mu);
      auto [it, added] = trouble.try_emplace(shown, kind);
      if (!added) {
        if (it->second == kind) return;
        it->second = kind;
      }
    }
    // Called after the mutex is released, so a slow callback does not hold up other transfers, and
    // one that uses the client cannot deadlock on it.
    options.warn(text);
  }
  void proxy_worked(const std::string& shown) {
    std::lock_guard<std::mutex> l(trouble_mu);
    // Forgetting the entry makes the next failure count as new, so trouble that returns after a
    // success is reported again.
    trouble.erase(shown);
  }
  // Gives each new TLS context the shared trust store; verification stays on.
  static CURLcode use_trust(CURL*, void* ssl_ctx, void* user) {
    auto* impl = static_cast<Impl*>(user);
    // The set1 form takes its own reference, so freeing a TLS context leaves the shared store
    // alive.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), impl->trust);
    return CURLE_OK;
  }
};

// One request over one route. The constructor only sets options; start() must succeed before the
// status, headers and body are meaningful, and next_chunk() then runs until it gives an empty
// optional or a failure. libcurl holds raw pointers to this object and its buffers, so it must not
// move.
class Transfer {
 public:
  Transfer(std::shared_ptr<HttpClient::Impl> owner, const HttpRequestSpec& request,
           ProxyRoute route)
      : owner_(std::move(owner)),
        client_(owner_.get()),
        url_(request.url),
        route_(std::move(route)) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    errbuf_[0] = '\0';
    read_limit_ = client_->options.read_limit;
    // The read limit counts from here, so connecting and waiting for the first header line are
    // covered by it as well.
    last_activity_ = std::chrono::steady_clock::now();
    configure(request);
  }

  ~Transfer() {
    // The easy handle leaves the multi handle before either is destroyed, and the header list is
    // freed last because the easy handle refers to it.
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (slist_) curl_slist_free_all(slist_);
  }

  bool valid() const { return easy_ && multi_; }

  // Sends and waits for the final status and headers.
  Result<void, NetFailure> start() {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      return fail(failure(CURLE_FAILED_INIT, true));
    }
    pump([&] { return headers_done_; });
    // Tested before done_: a short response can finish in the same round as its headers, and its
    // body, or an error after the headers, is then left for next_chunk().
    if (headers_done_) return {};
    // libcurl has no result of its own here; failure() recognises this case by read_timed_out_ and
    // not by the code.
    if (read_timed_out_) return fail(failure(CURLE_OK, true));
    if (done_) return fail(failure(result_, true));
    return fail(failure(CURLE_ABORTED_BY_CALLBACK, true));
  }

  Result<std::optional<std::string>, NetFailure> next_chunk() {
    if (cancelled_) return std::optional<std::string>{};
    pump([&] { return !pending_.empty(); });
    // Received bytes are handed out before any error or end is reported, so a connection that
    // breaks late does not swallow data that had arrived.
    if (!pending_.empty()) {
      std::string out;
      out.swap(pending_);
      return std::optional<std::string>{std::move(out)};
    }
    // Cancelling looks like the end of the body to the reader; cancelled() tells the two apart.
    if (cancelled_) return std::optional<std::string>{};
    if (read_timed_out_) return fail(failure(CURLE_OK, false));
    if (done_ && result_ == CURLE_OK) return std::optional<std::string>{};
    return fail(failure(result_, false));
  }

  void cancel() {
    // The flag is set before the wake-up, so the loop in pump() sees it as soon as its poll
    // returns. curl_multi_wakeup may be called from another thread, and one sent just before the
    // poll starts still ends that poll.
    cancelled_ = true;
    curl_multi_wakeup(multi_);
  }
  bool cancelled() const { return cancelled_; }

  std::uint16_t status() const { return static_cast<std::uint16_t>(status_); }
  const HeaderList& headers() const { return headers_; }
  // After a failed start: what went wrong with the proxy (for the log), empty when the proxy was
  // not at fault; and whether the proxy could not be reached at all, so that the next route of
  // the answer may be tried (nothing reached the server).
  const std::string& proxy_trouble() const { return proxy_trouble_; }
  const std::string& proxy_trouble_kind() const { return proxy_trouble_kind_; }
  bool proxy_unreachable() const { return proxy_unreachable_; }

 private:
  void configure(const HttpRequestSpec& request) {
    if (!valid()) return;
    const auto& opts = client_->options;
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    // Connections live in the share and not in this transfer's multi handle, which is what lets a
    // later request reuse them.
    curl_easy_setopt(easy_, CURLOPT_SHARE, client_->share);
    // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program
    // with several threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // Offers HTTP/2 during the TLS handshake and falls back to HTTP/1.1 when the server does not
    // choose it.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // No file or folder is given to libcurl, since use_trust installs the store that is already
    // loaded.
    curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &HttpClient::Impl::use_trust);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, client_);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, client_->user_agent.c_str());
    if (opts.accept_encoding) curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip");
    // The route is decided before the transfer: libcurl's own reading of the environment is
    // switched off (an empty proxy is a direct connection, an empty list excludes no host).
    curl_easy_setopt(easy_, CURLOPT_PROXY, route_.proxy.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
    // Asks the proxy for a CONNECT tunnel, so TLS runs between this client and the server. The
    // proxy's answer to CONNECT is what failure() reads as connect_code.
    if (!route_.direct()) curl_easy_setopt(easy_, CURLOPT_HTTPPROXYTUNNEL, 1L);
    // The rule applies to direct routes only: through a proxy, the address being opened is the
    // proxy's and not the server's.
    if (opts.peer_allowed && route_.direct()) {
      curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &Transfer::open_socket);
      curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
    }
    stop_ = request.stop;
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(opts.connect_limit.count()));
    if (request.total_limit) {
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit->count()));
    }
    curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    // With the single probe set in tune_socket, an idle connection to a vanished peer ends after
    // interval plus timeout: 20 s and 5 s would give about 25 s.
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, whole_seconds(opts.keepalive_interval));
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, whole_seconds(opts.keepalive_timeout));
    curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &HttpClient::Impl::tune_socket);
    curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, client_);
    // A pooled connection that has been idle for more than 90 seconds is not reused.
    curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);

    if (request.method == "HEAD") {
      // Renaming the method alone would leave libcurl waiting for a body that a HEAD response does
      // not have.
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
      // Setting POSTFIELDS turns the request into a POST, so a GET with a body needs its method
      // named too. A plain GET keeps libcurl's default.
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      // libcurl keeps only the pointer it is given, so the body is copied into a member that lives
      // as long as the handle. The explicit size lets it contain zero bytes.
      body_ = *request.body;
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    }
    bool has_accept = false;
    for (const auto& [name, value] : request.headers) {
      // The comparison is exact, so a caller's own header replaces the default below when its name
      // is given in lower case.
      if (name == "accept") has_accept = true;
      slist_ = curl_slist_append(slist_, (name + ": " + value).c_str());
    }
    if (!has_accept) slist_ = curl_slist_append(slist_, "accept: */*");
    // A name without a value removes the header. Otherwise libcurl may add "Expect: 100-continue"
    // to a larger body and pause for the server's go-ahead.
    slist_ = curl_slist_append(slist_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, slist_);
  }

  // Opens the socket only for an address the client's peer rule allows.
  static curl_socket_t open_socket(void* user, curlsocktype, struct curl_sockaddr* address) {
    auto* self = static_cast<Transfer*>(user);
    if (!self->client_->options.peer_allowed(&address->addr)) {
      char text[INET6_ADDRSTRLEN] = "?";
      if (address->family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text,
                  sizeof text);
      } else if (address->family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text,
                  sizeof text);
      }
      // Kept for failure(), because libcurl itself would only report that it could not connect.
      self->refused_peer_ = text;
      return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    self->last_activity_ = std::chrono::steady_clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
      // Each status line opens a new block, so fields of an interim response do not mix with those
      // of the final one.
      self->headers_.clear();
      self->headers_done_ = false;
      return line.size();
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      // Interim answers such as 100 or 103 are passed over and the wait goes on; 101 counts as
      // final because no further HTTP response follows it.
      if (code >= 200 || code == 101) {
        self->status_ = code;
        self->headers_done_ = true;
        self->drop_encoding_headers();
      }
      return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = ascii_lower(trim_ows(line.substr(0, colon)));
      std::string value = trim_ows(line.substr(colon + 1));
      self->headers_.emplace_back(std::move(name), std::move(value));
    }
    // A line without a colon is skipped but still reported as consumed; any other count would make
    // libcurl abort the transfer.
    return line.size();
  }

  // A gzip body is handed on decoded, so its content-encoding and content-length no longer
  // describe it.
  void drop_encoding_headers() {
    bool gzip = std::any_of(headers_.begin(), headers_.end(), [](const auto& h) {
      return h.first == "content-encoding" && ascii_lower(h.second) == "gzip";
    });
    if (!gzip) return;
    std::erase_if(headers_, [](const auto& h) {
      return h.first == "content-encoding" || h.first == "content-length";
    });
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    // Bytes arrive here already decoded. Several calls within one round pile up and leave
    // next_chunk() as a single piece, so chunk borders say nothing about how the server sent them.
    self->pending_.append(data, size * count);
    self->last_activity_ = std::chrono::steady_clock::now();
    return size * count;
  }

  // Drives the transfer on the caller's thread until ready() holds, the transfer ends, it is
  // stopped or cancelled, or the read limit passes. It returns no reason; callers read it from the
  // flags, so they must test those in a fitting order.
  template <class Pred>
  void pump(Pred ready) {
    while (!cancelled_) {
      if (stop_ != nullptr && stop_->load()) {
        stopped_ = true;
        return;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      // The queue is drained before ready() is tested, because the final result is available only
      // through this message.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      // Comes before the idle check, so data that arrived in this round wins over a limit that has
      // just run out.
      if (ready() || done_) return;
      auto idle = std::chrono::steady_clock::now() - last_activity_;
      if (idle >= read_limit_) {
        read_timed_out_ = true;
        return;
      }
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(read_limit_ - idle);
      // The added millisecond makes up for truncation: with 0.4 ms left the count is 0, and a zero
      // wait would spin. The cap of 1000 bounds how long a raised stop flag goes unnoticed, as
      // nothing wakes the poll for it: 5000 ms left waits 1000.
      int wait_ms = static_cast<int>(std::min<std::int64_t>(remaining.count() + 1, 1000));
      curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  // Builds the error chain from libcurl's code and the transfer's own flags, and as a side effect
  // records proxy trouble for send(). The branches run from the most specific cause to the most
  // general, so proxy cases come before the plain connect cases that share their codes.
  NetFailure failure(CURLcode code, bool sending) {
    TransportError error;
    error.description =
        (sending ? "error sending request for url (" : "error reading response body from url (") +
        url_ + ")";
    std::string detail = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(code));
    // Must happen before detail is used, since it goes into both the causes and the logged proxy
    // text.
    drop_proxy_credentials(detail);
    long connect_code = 0;
    // Stays zero when no proxy answered a CONNECT, which separates an unreachable proxy from one
    // that refused.
    curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    const std::string& proxy = route_.shown;
    if (stopped_) {
      error.causes = {"the request was stopped"};
    } else if (!route_.direct() && code == CURLE_COULDNT_RESOLVE_PROXY) {
      error.connecting = true;
      error.causes = {"client error (Connect)", "dns error", "proxy " + proxy + " not found",
                      detail};
      proxy_trouble_ = "proxy " + proxy + ": cannot connect: " + detail;
      proxy_trouble_kind_ = "not found";
      // Nothing has reached the server at this point, so send() may repeat the request over the
      // next route without the risk of running it twice.
      proxy_unreachable_ = true;
    } else if (!route_.direct() && code == CURLE_COULDNT_CONNECT && connect_code == 0) {
      error.connecting = true;
      error.causes = {"client error (Connect)", "tcp connect error",
                      "cannot connect to proxy " + proxy, detail};
      proxy_trouble_ = "proxy " + proxy + ": cannot connect: " + detail;
      proxy_trouble_kind_ = "cannot connect";
      proxy_unreachable_ = true;
    } else if (!route_.direct() && connect_code != 0 &&
               (connect_code < 200 || connect_code > 299)) {
      error.connecting = true;
      error.causes = {"client error (Connect)",
                      fmt::format("proxy {} refused the tunnel: HTTP {}", proxy, connect_code),
                      detail};
      proxy_trouble_ = fmt::format("proxy {} refused the tunnel to {}: HTTP {}", proxy,
                                   target_authority(), connect_code);
      // The target and code are part of the kind, so a refusal for another host, or with another
      // code, is reported as new trouble.
      proxy_trouble_kind_ = fmt::format("refused {} {}", target_authority(), connect_code);
    } else if (!refused_peer_.empty()) {
      error.connecting = true;
      error.causes = {"client error (Connect)", "refused peer address " + refused_peer_};
    } else if (read_timed_out_) {
      error.timed_out = true;
      error.causes = {"operation timed out", "no data arrived within the read limit"};
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      error.timed_out = true;
      error.causes = {"operation timed out", detail};
    } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
      error.connecting = true;
      error.causes = {"client error (Connect)", "dns error", detail};
    } else if (code == CURLE_COULDNT_CONNECT) {
      error.connecting = true;
      error.causes = {"client error (Connect)", "tcp connect error", detail};
    } else if (is_tls_code(code)) {
      error.connecting = true;
      // Marks the layer explicitly, so the kind does not depend on how the TLS library words its
      // message.
      error.tls_layer = true;
      error.causes = {"client error (Connect)", "tls handshake error", detail};
    } else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
      error.causes = {"builder error", detail};
    } else {
      error.causes = {"connection error", detail};
    }
    // Names the proxy only where the causes above have not already done so.
    if (!route_.direct() && proxy_trouble_.empty() && !stopped_) {
      error.causes.push_back("through proxy " + proxy);
    }
    return classify_transport_error(error);
  }

  // The client's description of some failures quotes the proxy's URL: its credentials go.
  void drop_proxy_credentials(std::string& text) const {
    std::string_view proxy = route_.proxy.view();
    auto start = proxy.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    auto at = proxy.substr(0, proxy.find('/', start)).rfind('@');
    if (at == std::string_view::npos || at < start) return;
    std::string_view userinfo = proxy.substr(start, at + 1 - start);
    for (auto pos = text.find(userinfo); pos != std::string::npos; pos = text.find(userinfo, pos)) {
      // Overwritten before being erased, because erase() only shifts the tail and can leave old
      // bytes in the buffer.
      wipe_memory(text.data() + pos, userinfo.size());
      text.erase(pos, userinfo.size());
    }
  }

  // host:port of the request's URL, for the log.
  std::string target_authority() const {
    std::string out;
    CURLU* u = curl_url();
    char* host = nullptr;
    char* port = nullptr;
    if (u && curl_url_set(u, CURLUPART_URL, url_.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = std::string(host) + ":" + port;
    }
    // Both pointers start as null and curl_free accepts null, so one cleanup path serves success
    // and failure; on failure the result is an empty string.
    curl_free(host);
    curl_free(port);
    if (u) curl_url_cleanup(u);
    return out;
  }

  std::shared_ptr<HttpClient::Impl> owner_;  // keeps the share alive while the transfer lives
  HttpClient::Impl* client_;
  std::string url_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* slist_ = nullptr;
  std::string body_;
  // libcurl writes its description here during the transfer, so the buffer has to last as long as
  // the easy handle.
  char errbuf_[CURL_ERROR_SIZE];
  long status_ = 0;
  HeaderList headers_;
  bool headers_done_ = false;
  std::string pending_;
  bool done_ = false;
  // Means something only once done_ is set; until then CURLE_OK is just the starting value.
  CURLcode result_ = CURLE_OK;
  bool read_timed_out_ = false;
  std::chrono::milliseconds read_limit_;
  std::chrono::steady_clock::time_point last_activity_;
  // Atomic because cancel() may be called while another thread is inside pump().
  std::atomic<bool> cancelled_{false};
  // Borrowed from the request, so the flag must outlive the transfer and not only the call to
  // send().
  const std::atomic<bool>* stop_ = nullptr;
  bool stopped_ = false;
  std::string refused_peer_;
  ProxyRoute route_;
  std::string proxy_trouble_;
  std::string proxy_trouble_kind_;
  bool proxy_unreachable_ = false;
};

// Takes a transfer whose start() has succeeded, so the status and headers are already final.
HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::~HttpResponse() = default;
std::uint16_t HttpResponse::status() const { return transfer_->status(); }
const HeaderList& HttpResponse::headers() const { return transfer_->headers(); }
Result<std::optional<std::string>, NetFailure> HttpResponse::next_chunk() {
  return transfer_->next_chunk();
}
// A failure partway drops what was read so far; a cancelled transfer returns the part read up to
// then as a success.
Result<std::string, NetFailure> HttpResponse::read_all() {
  std::string body;
  while (true) {
    auto chunk = transfer_->next_chunk();
    if (!chunk) return fail(std::move(chunk).error());
    if (!chunk->has_value()) return body;
    body += **chunk;
  }
}
void HttpResponse::cancel() { transfer_->cancel(); }
bool HttpResponse::cancelled() const { return transfer_->cancelled(); }

Result<std::shared_ptr<HttpClient>> HttpClient::build(const std::string& version,
                                                      HttpClientOptions options) {
  static std::once_flag global_init;
  // libcurl's global setup must run once before other use, and call_once makes a second thread
  // wait until it is finished.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto impl = std::make_shared<Impl>();
  impl->user_agent =
      options.user_agent.empty() ? "VelmorTill/" + version + " (windows)" : options.user_agent;
  // The text becomes a header line, so a line break in it would start another header.
  if (!visible_ascii_or_tab(impl->user_agent)) {
    return fail(std::string(texts::kClientNotBuilt) +
                "builder error: invalid user agent header value");
  }
  if (options.extra_ca_file.empty()) {
    // The environment is consulted only when the options name no file, and an empty variable
    // counts as unset.
    if (const char* env = std::getenv("TILL_EXTRA_CA_FILE"); env && *env) {
      options.extra_ca_file = env;
    }
  }
  if (!options.extra_ca_file.empty()) {
    BIO* bio = BIO_new_file(options.extra_ca_file.c_str(), "r");
    if (!bio) {
      return fail(std::string(texts::kClientNotBuilt) + "builder error: the CA file " +
                  options.extra_ca_file + " cannot be read");
    }
    // One file may hold several certificates. Reading stops at the end or at the first block that
    // does not parse, and those read before it are kept.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      impl->extra_certs.push_back(cert);
    }
    BIO_free(bio);
    if (impl->extra_certs.empty()) {
      return fail(std::string(texts::kClientNotBuilt) + "builder error: the CA file " +
                  options.extra_ca_file + " holds no certificate");
    }
  }
  // Defaults are filled in before the options are copied, because send() and the trouble reports
  // use the policy and the callback without checking for null.
  if (!options.proxy) options.proxy = system_proxy_policy();
  if (!options.warn) options.warn = [](std::string_view m) { log_warn("net", m); };
  impl->options = options;
  impl->trust = X509_STORE_new();
  if (!impl->trust)
    return fail(std::string(texts::kClientNotBuilt) + "builder error: no trust store");
  {
    // The system trust: libcurl's own CA bundle and CA folder.
    CURL* probe = curl_easy_init();
    char* ca_file = nullptr;
    char* ca_path = nullptr;
    if (probe) {
      curl_easy_getinfo(probe, CURLINFO_CAINFO, &ca_file);
      curl_easy_getinfo(probe, CURLINFO_CAPATH, &ca_path);
    }
    bool loaded = false;
    if (ca_file && X509_STORE_load_file(impl->trust, ca_file) == 1) loaded = true;
    if (ca_path && X509_STORE_load_path(impl->trust, ca_path) == 1) loaded = true;
    // Either source is enough; OpenSSL's default locations are used only when neither the bundle
    // nor the folder could be loaded.
    if (!loaded) X509_STORE_set_default_paths(impl->trust);
    // The two path strings belong to this handle, so it is released after they have been used.
    if (probe) curl_easy_cleanup(probe);
  }
  for (X509* cert : impl->extra_certs) X509_STORE_add_cert(impl->trust, cert);
  impl->share = curl_share_init();
  if (!impl->share) return fail(std::string(texts::kClientNotBuilt) + "builder error: no share");
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // A plain pointer is enough here, because the share is destroyed in Impl's own destructor. A
  // shared_ptr held by the share would keep Impl alive forever.
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  for (curl_lock_data data :
       {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(impl->share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      return fail(std::string(texts::kClientNotBuilt) + "builder error: share setup failed");
    }
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Releases only the client's own reference; a response still being read keeps the share and the
// trust store alive.
HttpClient::~HttpClient() = default;
const std::string& HttpClient::user_agent() const { return impl_->user_agent; }

Result<std::unique_ptr<HttpResponse>, NetFailure> HttpClient::send(const HttpRequestSpec& request) {
  const std::string description = "error sending request for url (" + request.url + ")";
  auto routes = impl_->options.proxy->routes(request.url, impl_->options.connect_limit);
  if (!routes) {
    // A policy that yields no route is reported as a connect-phase failure, unless its text points
    // to a more specific kind.
    TransportError error{description, {"client error (Connect)", routes.error()}};
    error.connecting = true;
    return fail(classify_transport_error(error));
  }
  for (std::size_t i = 0;; ++i) {
    ProxyRoute& route = (*routes)[i];
    // Copied first, because the route is moved into the transfer on the next line.
    std::string shown = route.shown;
    auto transfer = std::make_unique<Transfer>(impl_, request, std::move(route));
    if (!transfer->valid()) {
      return fail(classify_transport_error({description, {"client setup failed"}}));
    }
    auto started = transfer->start();
    if (started) {
      // A success clears the remembered trouble of this proxy only; other proxies keep theirs.
      if (!shown.empty()) impl_->proxy_worked(shown);
      return std::make_unique<HttpResponse>(std::move(transfer));
    }
    if (!transfer->proxy_trouble().empty()) {
      impl_->report_proxy_trouble(shown, transfer->proxy_trouble_kind(), transfer->proxy_trouble());
    }
    // Only a proxy that could not be reached gives way to the next route: nothing was sent.
    bool stopped = request.stop != nullptr && request.stop->load();
    // With two routes, an unreachable first proxy gives 0 + 1 >= 2, which is false, so the second
    // is tried; if that fails too, 1 + 1 >= 2 ends the loop with the second failure. A proxy that
    // answered but refused ends it at once.
    if (!transfer->proxy_unreachable() || i + 1 >= routes->size() || stopped) {
      return fail(std::move(started).error());
    }
  }
}

}  // namespace till::net
