// The login answer as the page-facing rewrite sees it: the offline pass's secret is taken out of
// a successful POST /device-auth/login answer and held under a handle. Whatever the answer holds,
// the page's copy keeps no secret member in the pass, carries a handle in its place, and at most
// the allowed number of passes stay open.
#include <cctype>

#include "fuzz/check.h"
#include "json/json.h"
#include "pass_keys/pass_keys.h"

using namespace till;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static pass_keys::PassKeys keys;
  auto rewritten = pass_keys::hold_login_pass_secret(keys, fuzz::as_text(data, size));
  FUZZ_CHECK(keys.size() <= pass_keys::kMaxOpenPasses, "more passes open than allowed");
  if (!rewritten) return 0;
  auto doc = json::parse(*rewritten);
  FUZZ_CHECK(doc.ok(), "the page's copy is not JSON");
  const json::Json* pass = json::find_key(*doc, "offlinePass");
  if (pass == nullptr || !pass->is_object()) return 0;
  FUZZ_CHECK(json::find_key(*pass, "secret") == nullptr, "the secret reached the page");
  const json::Json* handle = json::find_key(*pass, "handle");
  FUZZ_CHECK(handle && handle->is_string() && handle->get<std::string>().size() == 32,
             "no handle in place of the secret");
  for (char c : handle->get<std::string>())
    FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c),
               "a handle that is not lower-case hexadecimal");
  return 0;
}
