// The strict JSON reader in both modes (duplicate keys and a byte-order mark allowed, then
// refused) and the writers' round trip: what the reader accepts, the canonical writer writes and
// the reader reads back equal, and the record writers keep the same value.
#include "core/utf8.h"
#include "fuzz/check.h"
#include "json/json.h"

using namespace till;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const json::ReadOptions lenient{};
  const json::ReadOptions strict{.refuse_duplicate_keys = true, .refuse_bom = true};

  auto loose = json::parse(text, lenient);
  auto tight = json::parse(text, strict);
  auto ordered = json::parse_ordered(text, lenient);

  // Never a value for ill-formed UTF-8; refusing more never accepts more.
  if (loose) FUZZ_CHECK(is_valid_utf8(text), "a value read from ill-formed UTF-8");
  if (tight) FUZZ_CHECK(loose && json::json_equal(*tight, *loose), "strict and lenient differ");
  FUZZ_CHECK(ordered.ok() == loose.ok(), "ordered and sorted readers disagree");
  if (!loose) {
    FUZZ_CHECK(loose.error().find(" at line ") != std::string::npos, "failure without position");
    return 0;
  }

  // Canonical round trip: equal value, and the canonical text is a fixed point.
  const std::string canonical = json::write_canonical(*loose);
  auto back = json::parse(canonical, strict);
  FUZZ_CHECK(back.ok(), "the reader refuses the canonical writer's text");
  FUZZ_CHECK(json::json_equal(*back, *loose), "canonical text reads back as another value");
  FUZZ_CHECK(json::write_canonical(*back) == canonical, "canonical text is not a fixed point");

  // The ordered value sorts to the same canonical text; its record forms read back equal.
  FUZZ_CHECK(json::write_canonical(*ordered) == canonical, "ordered canonical text differs");
  for (const std::string& record :
       {json::write_record(*ordered), json::write_record_pretty(*ordered)}) {
    auto again = json::parse_ordered(record, lenient);
    FUZZ_CHECK(again.ok(), "the reader refuses a record writer's text");
    FUZZ_CHECK(json::write_record(*again) == json::write_record(*ordered),
               "record text reads back in another order or value");
  }
  return 0;
}
