// The window's request proxy: net_request checks the method and the path of a request the web
// interface describes, sends it through the authorised pipeline and answers the server's answer,
// taking the secrets out of a successful login or attendance-device answer. Also the readers of
// the command's records. Plain functions that block their caller; any thread but the window's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/app_error.h"
#include "net/json_io.h"
#include "net/net_state.h"
#include "net/request.h"
#include "net/window_hooks.h"

namespace till::net {

// The command argument `request`.
struct WindowRequest {
  std::string method;
  std::string path;
  RequestClass cls = RequestClass::Read;
  HeaderList headers;
  std::optional<std::string> body;
};

// Readers of the command records from JSON (an object by key, or an array of the fields in the
// order method, path, headers, body, class). Failure: the reader's reason text.
Result<WindowRequest> read_window_request(const Json& value);
Result<HeaderList> read_header_pairs(const Json& value);
Result<RequestClass> read_request_class(const Json& value);

// Refusals are AppError kind "refused".
Result<void, AppError> check_request_path(std::string_view path);
Result<ServerRequest, AppError> check_request_method(const std::string& method,
                                                     const std::string& path,
                                                     const HeaderList& headers,
                                                     const std::optional<std::string>& body,
                                                     RequestClass cls);

// The route of a path (before "?") with "." segments, percent-encoded unreserved characters and a
// trailing "/" taken away: what the server will take the path to name.
std::string normalized_route(std::string_view path);

Result<NetAnswer, AppError> net_request(NetState& net, const WindowHooks& hooks,
                                        const WindowRequest& request);

}  // namespace till::net
