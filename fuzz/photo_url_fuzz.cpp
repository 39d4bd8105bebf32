// The photo address rule over any text. Checked: a parsed address serialises to UTF-8 text
// without white space or control bytes, its host appears in it, and parsing that serialisation
// again gives the same serialisation and host (the host checked is the host connected); an
// admitted address parses, is https (or a local http one) and fits the length limit.
#include "core/utf8.h"
#include "fuzz/check.h"
#include "photos/url_rule.h"

using namespace till;
using namespace till::photos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  for (bool local : {false, true}) {
    if (!is_allowed_photo_url(text, local)) continue;
    FUZZ_CHECK(text.size() <= kMaxUrlBytes, "an admitted address is too long");
    auto parsed = parse_web_url(text);
    FUZZ_CHECK(parsed.has_value(), "an admitted address does not parse");
    FUZZ_CHECK(parsed->scheme == "https" || (local && parsed->scheme == "http"),
               "an admitted address has another scheme");
  }
  auto parsed = parse_web_url(text);
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->scheme == "http" || parsed->scheme == "https", "another scheme parsed");
  FUZZ_CHECK(is_valid_utf8(parsed->href), "a serialisation is not UTF-8");
  for (unsigned char c : parsed->href) {
    FUZZ_CHECK(c > 0x20 && c != 0x7F, "a serialisation holds white space or a control byte");
  }
  FUZZ_CHECK(parsed->href.find(parsed->host) != std::string::npos,
             "the host is not in the serialisation");
  auto again = parse_web_url(parsed->href);
  FUZZ_CHECK(again.has_value(), "a serialisation does not parse");
  FUZZ_CHECK(again->href == parsed->href, "a serialisation parses to another serialisation");
  FUZZ_CHECK(again->host == parsed->host && again->scheme == parsed->scheme,
             "a serialisation parses to another host");
  return 0;
}
