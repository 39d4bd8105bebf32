// The request proxy's checks on what the page asks it to send: the request record, the method and
// the path. An accepted path never names the device-key routes however it is spelt, never leaves
// the allowed route families once the server decodes it, and carries no space or control byte.
#include "core/utf8.h"
#include "fuzz/check.h"
#include "json/json.h"
#include "net/proxy.h"

using namespace till;
using namespace till::net;

namespace {

constexpr std::string_view kFamilies[] = {"/device/", "/device-auth/", "/device-sync/", "/core/",
                                          "/attendance/"};

void check_accepted_path(std::string_view path) {
  FUZZ_CHECK(is_valid_utf8(path), "an accepted path of ill-formed UTF-8");
  for (unsigned char c : path) FUZZ_CHECK(c > 0x20 && c != 0x7F, "an accepted path with a control");
  const std::string route = normalized_route(path);
  FUZZ_CHECK(route != "/device/token" && route != "/device/pair", "a device-key route passed");
  bool in_family = false;
  for (std::string_view family : kFamilies) {
    in_family |= route.rfind(family, 0) == 0 || route + "/" == family;
  }
  FUZZ_CHECK(in_family, "an accepted path outside the allowed routes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (check_request_path(text)) check_accepted_path(text);

  auto value = till::json::parse(text);
  if (!value) return 0;
  auto request = read_window_request(*value);
  if (!request) return 0;
  auto checked = check_request_method(request->method, request->path, request->headers,
                                      request->body, request->cls);
  if (!checked) {
    FUZZ_CHECK(checked.error().kind == kind::kRefused, "a refusal of another kind");
    return 0;
  }
  check_accepted_path(checked->path);
  return 0;
}
