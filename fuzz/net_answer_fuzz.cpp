// The server's HTTP answers as the till reads them: a loopback TLS server (with a CA made for the
// run) sends the input's bytes as the raw HTTP/1.1 answer (status line, headers, body, chunked or
// gzip as the bytes say) to the real HTTP client. The first input byte picks the reader:
// - even: an ordinary request read by read_server_response, as the request proxy hands it on;
// - odd: the pairing exchange device_pair, whose answer the page receives with every token
//   member taken out, and whose key is stored.
// Checked: the page's answer is JSON of well-formed UTF-8 with only the four kept headers; a
// paired answer carries no token (member or array element) and the stored key reads back as a
// key of that server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/utf8.h"
#include "fuzz/check.h"
#include "fuzz/temp_folder.h"
#include "json/json.h"
#include "net/device.h"
#include "net/http_client.h"
#include "net/key_record.h"
#include "net/net_state.h"
#include "net/request.h"
#include "platform/credentials/credential_store.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "test_ca.h"

using namespace till;
using namespace till::net;

namespace {

// Accepts one connection at a time, reads the request's head and body, sends the answer of the
// moment and closes the connection.
class RawTlsServer {
 public:
  RawTlsServer() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, ca_.server_cert()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, ca_.server_key()) != 1)
      std::abort();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    ca_file_ = (fuzz::temp_folder() / "ca.pem").string();
    ca_.write_ca(ca_file_);
    std::thread([this] { serve(); }).detach();
  }

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_file() const { return ca_file_; }
  void set_answer(std::string_view answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_.assign(answer);
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1 && read_request(ssl)) {
        std::string answer;
        {
          std::lock_guard<std::mutex> lock(mu_);
          answer = answer_;
        }
        std::size_t sent = 0;
        while (sent < answer.size()) {
          int n = SSL_write(ssl, answer.data() + sent, static_cast<int>(answer.size() - sent));
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }

  // Reads up to the blank line and then the body that Content-Length announces.
  static bool read_request(SSL* ssl) {
    std::string in;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = in.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          head_end += 4;
          std::string head = in.substr(0, head_end);
          for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          auto at = head.find("\r\ncontent-length:");
          if (at != std::string::npos) want = std::stoul(head.substr(at + 17));
        }
      }
      if (head_end != std::string::npos && in.size() >= head_end + want) return true;
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  fake_cloud::TestCa ca_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string ca_file_;
  std::mutex mu_;
  std::string answer_;
};

struct World {
  RawTlsServer server;
  std::shared_ptr<HttpClient> client;
};

World& world() {
  static World* w = [] {
    auto* w = new World;
    HttpClientOptions options;
    options.extra_ca_file = w->server.ca_file();
    options.read_limit = std::chrono::milliseconds(2000);
    auto client = HttpClient::build("1.0.0", options);
    if (!client) std::abort();
    w->client = std::move(client).value();
    return w;
  }();
  return *w;
}

// The page's copy of an answer: JSON of well-formed UTF-8, only the four kept headers.
void check_page_answer(const NetAnswer& answer) {
  const std::string text = serialize_net_answer(answer);
  FUZZ_CHECK(is_valid_utf8(text), "the page's answer is not UTF-8");
  auto parsed = json::parse(text);
  FUZZ_CHECK(parsed.ok(), "the page's answer is not JSON");
  for (const auto& [name, value] : answer.headers) {
    FUZZ_CHECK(name == "content-type" || name == "etag" || name == "retry-after" || name == "date",
               "a header the page must not see");
    FUZZ_CHECK(is_visible_ascii(value), "a header value with controls");
  }
}

void read_plain(World& w) {
  ServerRequest request;
  request.path = "/core/menu";
  request.headers = {{"accept", "application/json"}};
  auto sent = build_and_send_request(*w.client, w.server.base_url(), request, nullptr);
  if (!sent) return;
  RawAnswer raw;
  raw.status = (*sent)->status();
  raw.headers = (*sent)->headers();
  raw.open_body = std::move(sent).value();
  auto read = read_server_response(std::move(raw));
  if (read) check_page_answer(*read);
}

void pair(World& w) {
  auto backend = std::make_shared<credentials::MemoryCredentialBackend>();
  auto keys = std::make_shared<credentials::DeviceKeyStore>(
      std::make_shared<credentials::CredentialStore>(backend));
  NetOptions options;
  options.http.extra_ca_file = w.server.ca_file();
  auto net = std::make_shared<NetState>(
      w.client, keys, [] { return std::optional<std::string>(); }, "1.0.0",
      [](const std::string&) {}, options);
  auto answer = device_pair(*net, WindowHooks{}, w.server.base_url(), "123456");
  if (!answer) return;
  check_page_answer(*answer);
  if (answer->status < 200 || answer->status > 299) return;
  auto body = json::parse(answer->body);
  FUZZ_CHECK(body.ok(), "a paired answer the page cannot read");
  // The key answer's array form is all tokens: nothing of it reaches the page.
  FUZZ_CHECK(!body->is_array() || body->empty(), "a token element reached the page");
  for (const char* member :
       {"token", "accessToken", "refreshToken", "accessExpiresAt", "accessExpiresInSec"}) {
    FUZZ_CHECK(json::find_key(*body, member) == nullptr, "a token member reached the page");
  }
  auto stored = backend->get(credentials::kTillService, credentials::kDeviceTokenEntry);
  FUZZ_CHECK(stored.has_value(), "paired without a stored key");
  auto key = parse_device_key_record(*stored, std::nullopt);
  FUZZ_CHECK(key && key->server == w.server.base_url(), "the stored key does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World& w = world();
  w.server.set_answer(fuzz::as_text(data + 1, size - 1));
  if (data[0] % 2 == 0) {
    read_plain(w);
  } else {
    pair(w);
  }
  return 0;
}
