/*
 * Reads the special body shapes of a control script and sends them. read_body_shape() fills the
 * fields of a scripted answer, and serve_shaped_body() later turns them into an httplib content
 * provider that produces the body piece by piece. Nothing is shared between answers: each provider
 * holds its own copy of the body.
 */
#include "bodies.h"

#include <memory>

namespace till::fake_cloud {

std::optional<std::string> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  // Six bits enter per character and a byte leaves once eight are there. "Zm8" brings 18 bits: "f"
  // leaves after the second character, "o" after the third, and the last two bits are dropped.
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

void read_body_shape(const nlohmann::json& script, Scripted& s) {
  if (script.contains("bodyBase64") && script["bodyBase64"].is_string()) {
    // Text that is not base64 leaves the plain body in place.
    if (auto bytes = decode_base64(script["bodyBase64"].get<std::string>())) s.body = *bytes;
  }
  s.chunked = script.value("chunked", false);
  // A negative or fractional length is ignored.
  if (script.contains("declaredLength") && script["declaredLength"].is_number_unsigned()) {
    s.declared_length = script["declaredLength"].get<std::size_t>();
  }
}

void serve_shaped_body(httplib::Response& res, const Scripted& s) {
  // The providers run after this function has returned, so they share ownership of the body.
  auto body = std::make_shared<std::string>(s.body);
  if (s.chunked) {
    // Pieces of 64 KiB, so a large body really arrives in several chunks.
    res.set_chunked_content_provider(
        s.content_type,
        [body, offset = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          // The call after the last piece ends the body properly; an empty body ends on the first
          // call.
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
          sink.write(body->data() + offset, n);
          offset += n;
          return true;
        });
    return;
  }
  // Without `chunked` the caller must have a declared length. It is raised to the body's size if
  // smaller: 10 declared for 4 bytes leaves 6 never sent, while 2 declared becomes 4.
  std::size_t declared = std::max(*s.declared_length, body->size());
  res.set_content_provider(declared, s.content_type,
                           [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset < body->size()) {
                               sink.write(body->data() + offset, body->size() - offset);
                               return true;
                             }
                             return false;  // closes the connection short of the declared size
                           });
}

}  // namespace till::fake_cloud
