/*
 * Takes a request described as JSON by the page, checks it, sends it with the device's credentials
 * and keeps secrets out of the answer. read_window_request only checks the shape; net_request then
 * applies the method and path rules, sends, reads the body and rewrites it for three routes. The
 * path rules and the rewrites both use normalized_route, so another spelling of a route meets the
 * same treatment. Secrets go to the window hooks or are dropped, and if a needed hook is missing
 * or fails the whole request fails.
 */
#include "net/proxy.h"

#include <algorithm>
#include <cctype>

#include "core/utf8.h"
#include "net/texts.h"

namespace till::net {

namespace {

// Accepts the characters of an HTTP token. The cast matters because isalnum is undefined for
// negative char values.
bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

AppError path_refused() { return AppError{kind::kRefused, texts::kPathRefused}; }

// Returns -1 for anything but a hex digit, which callers test before combining two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters RFC 3986 calls unreserved: encoding them does not change what a URL means, so
// decoding them is harmless to the route.
bool is_unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Without a "?" find gives npos and substr returns the whole path. The result points into the
// caller's text.
std::string_view route_of(std::string_view path) { return path.substr(0, path.find('?')); }

}  // namespace

// Gives one spelling to compare routes by: "/device/./%74oken/?x=1" becomes "/device/token". Empty
// segments go as well, and "/" alone becomes an empty string. A ".." segment is kept, since
// check_request_path refuses such paths. The result is for comparison only; the request is sent
// with the path as written.
std::string normalized_route(std::string_view path) {
  std::string_view route = route_of(path);
  std::string decoded;
  for (std::size_t i = 0; i < route.size(); ++i) {
    // Two more characters must follow, so a cut-off escape at the end is copied as it stands.
    if (route[i] == '%' && i + 2 < route.size()) {
      int hi = hex_value(route[i + 1]);
      int lo = hex_value(route[i + 2]);
      // Other escapes stay encoded: decoding "%2F" would create a segment boundary that was not
      // written.
      if (hi >= 0 && lo >= 0 && is_unreserved(static_cast<unsigned char>(hi * 16 + lo))) {
        decoded += static_cast<char>(hi * 16 + lo);
        // With the loop's own step this skips the whole escape. Decoded text is not looked at
        // again, so "%2574" stays as it is instead of turning into "t".
        i += 2;
        continue;
      }
    }
    decoded += route[i];
  }
  // Drop "." segments and a trailing "/".
  std::string out;
  std::size_t start = 0;
  // The bound includes the size itself, so the empty segment after a trailing "/" is visited, and
  // dropped, before the loop ends.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment = std::string_view(decoded).substr(start, end - start);
    // The text before the first "/" is taken without a separator. For an absolute path it is
    // empty, and the next segment adds the leading slash.
    if (start == 0) {
      out += segment;
    } else if (segment != "." && !segment.empty()) {
      out += "/";
      out += segment;
    }
    start = end + 1;
  }
  return out;
}

// Every refusal gives the same error, so the page does not learn which rule it broke. The order
// matters in places: emptiness is tested before front(), and UTF-8 validity before decoding.
Result<void, AppError> check_request_path(std::string_view path) {
  std::string_view route = route_of(path);
  if (path.empty()) return fail(path_refused());
  if (path.size() > 2048) return fail(path_refused());
  if (path.front() != '/') return fail(path_refused());
  // These are searched in the whole path, query included, so "/core/a?q=x..y" is refused too.
  for (std::string_view bad : {"..", "//", "\\", "#"}) {
    if (path.find(bad) != std::string_view::npos) return fail(path_refused());
  }
  // Encoded ".", "/" and "\" in the route would let it reach another route once the server
  // decodes it. The query is no route: a cursor or a search text may carry them encoded.
  for (std::size_t i = 0; i + 2 < route.size(); ++i) {
    // Looks for %2e, %2f and %5c. Only the second digit can be a letter here, so only that one is
    // lowered.
    if (route[i] != '%') continue;
    char a = route[i + 1];
    char b = static_cast<char>(std::tolower(static_cast<unsigned char>(route[i + 2])));
    if ((a == '2' && (b == 'e' || b == 'f')) || (a == '5' && b == 'c')) return fail(path_refused());
  }
  if (!is_valid_utf8(path)) return fail(path_refused());
  for (char32_t cp : utf8_to_u32(path)) {
    // Refuses spaces, control characters, DEL and the C1 range 0x80 to 0x9F. Other non-ASCII
    // letters pass.
    if (cp < 0x21 || (cp >= 0x7F && cp <= 0x9F)) return fail(path_refused());
  }
  bool allowed = false;
  for (std::string_view prefix :
       {"/device/", "/device-auth/", "/device-sync/", "/core/", "/attendance/"}) {
    // The closing slash is part of each prefix, so "/devices/x" does not pass as "/device/".
    if (route.substr(0, prefix.size()) == prefix) allowed = true;
  }
  if (!allowed) return fail(path_refused());
  // The token and pairing exchanges hand out credentials and are not open to the page. The
  // normalized form catches spellings such as "/device/%74oken" or "/device/token/".
  std::string normal = normalized_route(path);
  if (route == "/device/token" || route == "/device/pair" || normal == "/device/token" ||
      normal == "/device/pair") {
    return fail(path_refused());
  }
  return {};
}

// Checks the path as well as the method and builds the request only when both pass. Headers are
// copied unfiltered here.
Result<ServerRequest, AppError> check_request_method(const std::string& method,
                                                     const std::string& path,
                                                     const HeaderList& headers,
                                                     const std::optional<std::string>& body,
                                                     RequestClass cls) {
  // all_of is true for an empty range, so the empty method needs its own test.
  if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char)) {
    return fail(AppError{kind::kRefused, texts::kBadMethod});
  }
  if (auto checked = check_request_path(path); !checked) return fail(std::move(checked).error());
  ServerRequest request;
  request.path = path;
  request.headers = headers;
  request.body = body;
  request.method = method;
  request.cls = cls;
  return request;
}

// ---- Readers ----

Result<RequestClass> read_request_class(const Json& value) {
  const char* expected = "expected one of `read`, `write`, `wait`, `stream`";
  std::string name;
  // Two forms name a class: the plain string "read", or an object with that single key and a null
  // value, {"read": null}.
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return fail(std::string("invalid type: ") + value.type_name() + ", " + expected);
  }
  if (auto cls = request_class_from_name(name)) return *cls;
  return fail("unknown variant `" + name + "`, " + expected);
}

// Order and repeated names are kept. One malformed pair fails the whole list.
Result<HeaderList> read_header_pairs(const Json& value) {
  if (!value.is_array()) {
    return fail(std::string("invalid type: ") + value.type_name() + ", expected a sequence");
  }
  HeaderList out;
  for (const Json& pair : value) {
    // The size is tested before the elements are indexed.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail(std::string("invalid header pair, expected a tuple of size 2"));
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

// Accepts an object with named members or an array of exactly five values in the order method,
// path, headers, body, class. Both forms are first reduced to five pointers, so the type checks
// below are shared.
Result<WindowRequest> read_window_request(const Json& value) {
  const Json* method = nullptr;
  const Json* path = nullptr;
  const Json* headers = nullptr;
  const Json* body = nullptr;
  const Json* cls = nullptr;
  if (value.is_array()) {
    if (value.size() != 5) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct WindowRequest with 5 elements");
    }
    method = &value[0];
    path = &value[1];
    headers = &value[2];
    body = &value[3];
    cls = &value[4];
  } else if (value.is_object()) {
    // An absent member gives a null pointer, which is how missing differs from an explicit null.
    auto member = [&](const char* name) -> const Json* {
      auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    };
    method = member("method");
    path = member("path");
    headers = member("headers");
    body = member("body");
    cls = member("class");
    // Headers and body may be left out; these three may not. After this loop their pointers can be
    // followed without a test.
    for (auto [name, field] : {std::pair{"method", method}, {"path", path}, {"class", cls}}) {
      if (!field) return fail(std::string("missing field `") + name + "`");
    }
  } else {
    return fail(std::string("invalid type: ") + value.type_name() +
                ", expected struct WindowRequest");
  }
  WindowRequest out;
  if (!method->is_string())
    return fail(std::string("invalid type for `method`, expected a string"));
  if (!path->is_string()) return fail(std::string("invalid type for `path`, expected a string"));
  out.method = method->get<std::string>();
  out.path = path->get<std::string>();
  // Absent and null mean the same here: no headers.
  if (headers && !headers->is_null()) {
    auto pairs = read_header_pairs(*headers);
    if (!pairs) return fail(std::move(pairs).error());
    out.headers = std::move(pairs).value();
  }
  if (body && !body->is_null()) {
    if (!body->is_string()) return fail(std::string("invalid type for `body`, expected a string"));
    out.body = body->get<std::string>();
  }
  auto request_class = read_request_class(*cls);
  if (!request_class) return fail(std::move(request_class).error());
  out.cls = *request_class;
  return out;
}

// ---- net_request ----

namespace {

// Removes the attendance secret from the answer and hands it to the window's hook together with
// its public id and version. Success means the key was applied, or that there was none to apply.
Result<void, AppError> take_attendance_secret(NetState& net, const WindowHooks& hooks,
                                              NetAnswer& answer) {
  auto parsed = parse_json(answer.body);
  if (!parsed || !parsed->is_object())
    return fail(AppError{kind::kOther, texts::kBadAttendanceAnswer});
  Json& obj = *parsed;
  std::optional<SecretString> secret;
  if (auto it = obj.find("secret"); it != obj.end()) {
    // A secret that is not a string is not applied, but it is erased all the same.
    if (it->is_string()) secret = SecretString(it->get<std::string>());
    obj.erase(it);
  }
  std::string public_id;
  if (auto it = obj.find("publicId"); it != obj.end() && it->is_string()) {
    public_id = it->get<std::string>();
  }
  // Stays 0 when the version is absent, negative or not an integer.
  std::uint32_t version = 0;
  if (auto it = obj.find("secretVersion"); it != obj.end()) {
    if (it->is_number_unsigned()) {
      version = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      version = static_cast<std::uint32_t>(it->get<std::int64_t>());
    }
  }
  if (secret) {
    // Without a hook the secret would be lost once erased, so the request fails instead of
    // reporting success.
    if (!hooks.apply_attendance_key)
      return fail(AppError{kind::kOther, texts::kAttendanceNotSaved});
    auto applied =
        net.run_blocking([&] { return hooks.apply_attendance_key(public_id, *secret, version); });
    // Two layers can fail: the outer result when the blocking run gave no value, the inner one
    // when the hook itself reported an error, whose text is passed on.
    if (!applied) return fail(AppError{kind::kOther, texts::kAttendanceNotSaved});
    if (!applied->ok()) return fail(AppError{kind::kOther, std::move(*applied).error()});
  }
  // The old text still contains the secret, so it is moved into a SecretString before the body is
  // replaced.
  SecretString wipe_body(std::move(answer.body));
  answer.body = write_json(obj);
  return {};
}

// A resume answer carries the member's offline pass again; the page keeps the pass it opened, so
// the secret is dropped here and no handle is installed. A body that is not a JSON object carries
// no pass and passes unchanged.
void drop_resume_pass_secret(NetAnswer& answer) {
  auto parsed = parse_json(answer.body);
  if (!parsed || !parsed->is_object()) return;
  Json& obj = *parsed;
  auto pass = obj.find("offlinePass");
  // Leaving here keeps the body byte for byte; it is written anew only when there is a secret to
  // remove.
  if (pass == obj.end() || !pass->is_object() || !pass->contains("secret")) return;
  pass->erase("secret");
  SecretString wipe_body(std::move(answer.body));
  answer.body = write_json(obj);
}

}  // namespace

// Runs the checks, the exchange and the rewrite in that order. The rewrite comes last because it
// needs the full body, and each of its failures replaces the answer with an error, so the page is
// not given the unedited text.
Result<NetAnswer, AppError> net_request(NetState& net, const WindowHooks& hooks,
                                        const WindowRequest& request) {
  auto checked = check_request_method(request.method, request.path, request.headers, request.body,
                                      request.cls);
  if (!checked) return fail(std::move(checked).error());
  // Applies the path rules once more to the very value that is about to be sent.
  if (auto again = check_request_path(checked->path); !again) return fail(std::move(again).error());
  auto raw = send_device_request(net, *checked);
  if (!raw) return fail(std::move(raw).error());
  auto read = read_server_response(std::move(raw).value());
  if (!read) return fail(std::move(read).error());
  NetAnswer answer = std::move(read).value();
  // Anything outside 200 to 299 goes back unchanged, without calling a hook; a 401 or 404 is an
  // answer, not an error.
  if (answer.status < 200 || answer.status > 299) return answer;
  // The route as the server will see it, so that a trailing "/" or a "." segment cannot carry a
  // secret past the rewrite.
  std::string route = normalized_route(request.path);
  if (request.method == "POST" && route == "/device-auth/login") {
    // With no hook to take over the pass secret, the answer is withheld.
    if (!hooks.hold_login_pass_secret) return fail(AppError{kind::kOther, texts::kNoLoginHook});
    // The hook sees the whole login body and returns the text that the page gets in its place.
    auto held = hooks.hold_login_pass_secret(answer.body);
    if (!held) return fail(std::move(held).error());
    SecretString wipe_body(std::move(answer.body));
    answer.body = std::move(held).value();
  } else if (request.method == "POST" && route == "/device-auth/resume") {
    drop_resume_pass_secret(answer);
  } else if (request.method == "GET" && route == "/attendance/device") {
    // The server has answered with success, but the page gets an error if the key could not be
    // applied, so it does not take the device as set up.
    if (auto taken = take_attendance_secret(net, hooks, answer); !taken) {
      return fail(std::move(taken).error());
    }
  }
  return answer;
}

}  // namespace till::net
