// Answer bodies of other shapes for scripted answers: a body given as base64 in a control script
// ("bodyBase64"), a body sent chunked without a Content-Length ("chunked"), and a declared
// Content-Length larger than the body ("declaredLength"), plus serving a photo file at a path.
// Used by the fake cloud's request handlers (server threads) and by tests (any thread).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fake_cloud.h"

namespace till::fake_cloud {

// Standard base64 (padding optional); nothing when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

// Reads "bodyBase64", "chunked" and "declaredLength" of a control script into the answer.
void read_body_shape(const nlohmann::json& script, Scripted& s);

// Sends s.body chunked, or with the declared length and then a closed connection.
void serve_shaped_body(httplib::Response& res, const Scripted& s);

// Serves `bytes` at GET `path` for every call (no authorisation, like any scripted answer).
inline void serve_photo(FakeCloud& cloud, const std::string& path, std::string bytes,
                        std::string content_type = "image/jpeg") {
  Scripted s;
  s.body = std::move(bytes);
  s.content_type = std::move(content_type);
  s.times = std::numeric_limits<std::size_t>::max();
  cloud.script("GET", path, std::move(s));
}

}  // namespace till::fake_cloud
