/*
 * Sends a ServerRequest to the server and turns what comes back into a NetAnswer or its JSON text.
 * build_and_send_request picks the time limit of the class, filters the caller's headers, adds the
 * bearer and hands the spec to the client. read_server_response later drains a RawAnswer, whose
 * body is either still open or already read, as it is in the one revoked_answer makes. Header
 * lookups compare names exactly, so the lists must hold lower-case names. No state is kept between
 * calls.
 */
#include "net/request.h"

#include <algorithm>

#include "core/utf8.h"
#include "net/json_io.h"
#include "net/texts.h"

namespace till::net {

std::optional<std::chrono::milliseconds> class_time_limit(RequestClass cls,
                                                          const RequestLimits& limits) {
  switch (cls) {
    case RequestClass::Read:
      return limits.read;
    case RequestClass::Write:
      return limits.write;
    case RequestClass::Wait:
      return limits.wait;
    case RequestClass::Stream:
      return std::nullopt;
  }
  // Reached only by a value outside the enum, such as a cast integer, which then has no total
  // limit, like Stream.
  return std::nullopt;
}

const char* request_class_name(RequestClass cls) {
  switch (cls) {
    case RequestClass::Read:
      return "read";
    case RequestClass::Write:
      return "write";
    case RequestClass::Wait:
      return "wait";
    case RequestClass::Stream:
      return "stream";
  }
  // A value outside the enum is named read, while request_class_from_name answers unknown text
  // with nullopt.
  return "read";
}

std::optional<RequestClass> request_class_from_name(std::string_view name) {
  if (name == "read") return RequestClass::Read;
  if (name == "write") return RequestClass::Write;
  if (name == "wait") return RequestClass::Wait;
  if (name == "stream") return RequestClass::Stream;
  return std::nullopt;
}

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // char may be signed, so a byte such as 0xC3 could compare as negative; the cast makes it 195,
    // above 0x7E, and it is refused. CR and LF are refused too, so a value cannot begin a new
    // header line. Empty text passes.
    auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u <= 0x7E);
  });
}

// Compares exactly, so the name must be lower-cased first: accept is allowed, Accept is not.
// authorization is not on the list, which keeps a caller from supplying one beside the bearer.
bool is_allowed_request_header(std::string_view name) {
  static constexpr std::string_view kAllowed[] = {
      "accept",        "content-type",    "x-approval-id",  "if-none-match",
      "last-event-id", "idempotency-key", "x-staff-session"};
  return std::find(std::begin(kAllowed), std::end(kAllowed), name) != std::end(kAllowed);
}

namespace {

bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> first_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::optional<std::string> last_header(const HeaderList& headers, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [n, v] : headers) {
    if (n == name) found = v;
  }
  return found;
}

Result<std::unique_ptr<HttpResponse>, AppError> build_and_send_request(
    HttpClient& client, const std::string& server, const ServerRequest& request,
    const SecretString* bearer, const RequestLimits& limits) {
  HttpRequestSpec spec;
  spec.method = request.method;
  spec.url = server + request.path;
  spec.total_limit = class_time_limit(request.cls, limits);
  // Allowed caller headers, lower-cased; the last of several pairs with one name wins.
  for (const auto& [raw_name, value] : request.headers) {
    std::string name = ascii_lower(raw_name);
    // A refused header is skipped without an error, so a later pair with a bad value leaves an
    // earlier good one in place.
    if (!is_allowed_request_header(name) || !is_header_name(name) || !is_visible_ascii(value)) {
      continue;
    }
    auto it = std::find_if(spec.headers.begin(), spec.headers.end(),
                           [&](const auto& h) { return h.first == name; });
    // Accept: a followed by accept: b ends as the single header accept: b, at the position of the
    // first.
    if (it != spec.headers.end()) {
      it->second = value;
    } else {
      spec.headers.emplace_back(std::move(name), value);
    }
  }
  // A null bearer sends the request without authorization. A bearer with a refused byte fails the
  // whole call before anything is sent, unlike a caller's header, which is only dropped.
  if (bearer) {
    std::string value = "Bearer " + bearer->reveal();
    SecretString wipe_value(std::move(value));
    if (!is_visible_ascii(wipe_value.view()))
      return fail(AppError{kind::kOther, texts::kKeyDamaged});
    spec.headers.emplace_back("authorization", wipe_value.reveal());
  }
  // Runs after the filter, so a content-type that was dropped there counts as absent and the
  // default takes its place.
  if (request.body && !first_header(spec.headers, "content-type")) {
    spec.headers.emplace_back("content-type", "application/json");
  }
  spec.body = request.body;
  auto sent = client.send(spec);
  // The header list held the bearer; wipe it before it is released.
  for (auto& [name, value] : spec.headers) {
    if (name == "authorization") wipe_memory(value.data(), value.size());
  }
  // Checked only after the wipe, so that a failed send clears the header value as well.
  if (!sent) return fail(sent.error().to_app_error());
  return std::move(sent).value();
}

// Takes the answer by value because the body is moved out of it. An answer with neither kind of
// body gives an empty body and a bytes_in of 0.
Result<NetAnswer, AppError> read_server_response(RawAnswer answer) {
  std::string bytes;
  if (answer.read_body) {
    bytes = std::move(*answer.read_body);
  } else if (answer.open_body) {
    auto read = answer.open_body->read_all();
    if (!read) return fail(read.error().to_app_error());
    bytes = std::move(read).value();
  }
  NetAnswer out;
  out.status = answer.status;
  // Counted before utf8_lossy, whose output can differ in length from the bytes received.
  out.bytes_in = bytes.size();
  out.bytes_out = answer.bytes_out;
  out.body = utf8_lossy(bytes);
  for (const char* name : {"content-type", "etag", "retry-after", "date"}) {
    // The first of several headers with one name counts here, while net_stream_open takes the
    // last.
    auto value = first_header(answer.headers, name);
    if (value && is_visible_ascii(*value)) out.headers.emplace(name, *value);
  }
  return out;
}

// Filling read_body lets read_server_response handle this answer without an open response;
// bytes_out stays 0 because nothing was sent.
RawAnswer revoked_answer(std::string_view reason) {
  RawAnswer answer;
  answer.status = 401;
  answer.headers = {{"content-type", "application/json"}};
  Json body = Json::object();
  body["code"] = "device_unauthorized";
  body["message"] = texts::kRevokedMessage;
  body["reason"] = std::string(reason);
  body["statusCode"] = 401;
  answer.read_body = write_json(body);
  return answer;
}

std::string serialize_net_answer(const NetAnswer& answer) {
  std::string out = "{\"status\":" + std::to_string(answer.status) + ",\"headers\":{";
  bool first = true;
  // The map iterates in name order, so the same answer gives the same text, with date before etag.
  for (const auto& [name, value] : answer.headers) {
    if (!first) out += ",";
    first = false;
    out += quote_json(name) + ":" + quote_json(value);
  }
  out += "},\"body\":" + quote_json(answer.body);
  out += ",\"bytesIn\":" + std::to_string(answer.bytes_in);
  out += ",\"bytesOut\":" + std::to_string(answer.bytes_out) + "}";
  return out;
}

}  // namespace till::net
