// The order stream's event-stream parser. The first input byte gives how many cuts the stream
// gets (0 to 7), the second the size cap of a second parser (16 to 4096 bytes), the next bytes the
// lengths of the pieces before each cut; the rest is the stream. Checked: the messages are the
// same whether the stream arrives whole, in the chosen pieces or byte by byte; every field is
// well-formed UTF-8; a capped parser never holds more than its cap, answers a prefix of the
// messages and nothing more once it has overflowed.
#include <algorithm>
#include <vector>

#include "core/utf8.h"
#include "fuzz/check.h"
#include "sync/sse_parser.h"

using namespace till;
using sync::OrderStreamEvent;
using sync::SseParser;

namespace {

using Events = std::vector<OrderStreamEvent>;

void feed(SseParser& parser, std::string_view piece, Events& out, std::size_t cap) {
  for (auto& e : sync::parse_sse_lines(parser, piece, cap)) out.push_back(std::move(e));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cuts = data[0] % 8;
  const std::size_t cap = 16 + std::size_t{data[1]} * 16;
  if (size < 2 + cuts) return 0;
  const std::uint8_t* lengths = data + 2;
  const std::string_view stream = fuzz::as_text(data + 2 + cuts, size - 2 - cuts);

  Events whole;
  SseParser at_once;
  feed(at_once, stream, whole, sync::kMaxSseMessageBytes);
  FUZZ_CHECK(!at_once.overflowed, "a stream shorter than the cap overflowed");
  for (const auto& e : whole) {
    FUZZ_CHECK(is_valid_utf8(e.event) && is_valid_utf8(e.data) && (!e.id || is_valid_utf8(*e.id)),
               "a message field is not UTF-8");
  }

  Events pieces;
  SseParser split;
  std::size_t at = 0;
  for (std::size_t i = 0; i < cuts; ++i) {
    const std::size_t n = std::min<std::size_t>(lengths[i], stream.size() - at);
    feed(split, stream.substr(at, n), pieces, sync::kMaxSseMessageBytes);
    at += n;
  }
  feed(split, stream.substr(at), pieces, sync::kMaxSseMessageBytes);
  FUZZ_CHECK(pieces == whole, "the messages depend on where the stream was cut");
  FUZZ_CHECK(split.last_id == at_once.last_id, "the last id depends on where the stream was cut");

  Events bytes;
  SseParser one_by_one;
  for (char c : stream) feed(one_by_one, std::string_view(&c, 1), bytes, sync::kMaxSseMessageBytes);
  FUZZ_CHECK(bytes == whole, "the messages differ when the stream comes byte by byte");

  // The cap, fed in the chosen pieces.
  Events capped;
  SseParser small;
  at = 0;
  for (std::size_t i = 0; i <= cuts; ++i) {
    const std::size_t n =
        i < cuts ? std::min<std::size_t>(lengths[i], stream.size() - at) : stream.size() - at;
    const bool was_over = small.overflowed;
    const std::size_t before = capped.size();
    feed(small, stream.substr(at, n), capped, cap);
    at += n;
    FUZZ_CHECK(!was_over || capped.size() == before, "a parser past its cap answered a message");
    FUZZ_CHECK(small.text.size() + small.pending.size() <= cap, "a parser holds more than its cap");
  }
  FUZZ_CHECK(
      capped.size() <= whole.size() && std::equal(capped.begin(), capped.end(), whole.begin()),
      "a capped parser answered other messages");
  FUZZ_CHECK(small.overflowed || capped == whole, "a parser within its cap lost a message");
  return 0;
}
