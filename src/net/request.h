// One HTTP exchange with the cloud server without the device key: the request record
// (ServerRequest) and its class, the answer before (RawAnswer) and after (NetAnswer) its body is
// read, the revoked answer made locally, and the JSON form of NetAnswer. Any thread; a RawAnswer
// is owned and read by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secret.h"
#include "net/app_error.h"
#include "net/http_client.h"

namespace till::net {

enum class RequestClass { Read = 0, Write = 1, Wait = 2, Stream = 3 };

// The total time limit of each class; stream has none.
struct RequestLimits {
  std::chrono::milliseconds read{8000};
  std::chrono::milliseconds write{15000};
  std::chrono::milliseconds wait{40000};
};

std::optional<std::chrono::milliseconds> class_time_limit(RequestClass cls,
                                                          const RequestLimits& limits);
const char* request_class_name(RequestClass cls);
std::optional<RequestClass> request_class_from_name(std::string_view name);

struct ServerRequest {
  std::string path;    // path and query, appended to the server address unchanged
  HeaderList headers;  // the caller's offer; most are dropped
  std::optional<std::string> body;
  std::string method = "GET";
  RequestClass cls = RequestClass::Read;
};

// The answer as send_device_request gives it: the body still open, or already read.
struct RawAnswer {
  std::uint16_t status = 0;
  HeaderList headers;
  std::unique_ptr<HttpResponse> open_body;
  std::optional<std::string> read_body;
  std::uint64_t bytes_out = 0;
};

struct NetAnswer {
  std::uint16_t status = 0;
  std::map<std::string, std::string> headers;  // content-type, etag, retry-after, date
  std::string body;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
};

// The headers a caller may pass to the server.
bool is_allowed_request_header(std::string_view lower_name);

// Sends one request to server + path with the allowed caller headers and, when given, the bearer.
Result<std::unique_ptr<HttpResponse>, AppError> build_and_send_request(
    HttpClient& client, const std::string& server, const ServerRequest& request,
    const SecretString* bearer, const RequestLimits& limits = {});

// Reads the body to its end and keeps the four answer headers.
Result<NetAnswer, AppError> read_server_response(RawAnswer answer);

// The 401 answer given while the device key is revoked, without contacting the server.
RawAnswer revoked_answer(std::string_view reason);

// {"status":..,"headers":{..},"body":..,"bytesIn":..,"bytesOut":..}
std::string serialize_net_answer(const NetAnswer& answer);

// True when every byte is visible ASCII (0x20..0x7E) or tab.
bool is_visible_ascii(std::string_view text);
// The value of the first / last header of that lower-case name.
std::optional<std::string> first_header(const HeaderList& headers, std::string_view name);
std::optional<std::string> last_header(const HeaderList& headers, std::string_view name);

}  // namespace till::net
