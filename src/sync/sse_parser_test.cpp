// The event-stream parser: pieces in, messages out, over the cases that matter for the order
// stream (field forms, ids carried over, line ends and UTF-8 split across pieces, the size cap).
#include "sync/sse_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace till::sync {
namespace {

using Events = std::vector<OrderStreamEvent>;

// Each row feeds its pieces one by one to a fresh parser and compares everything that came out. In
// the row with CR and LF in two pieces, the second piece's LF is swallowed as the rest of the
// first CR, its own CR makes the blank line, and the last LF is swallowed in turn.
TEST(SseParser, TurnsPiecesIntoMessages) {
  struct Case {
    const char* name;
    // Each element is one call of the parser. The NUL row passes its length, 17, because building
    // a string from a plain literal would stop at the NUL.
    std::vector<std::string> pieces;
    Events expected;
  } cases[] = {
      {"data without and with one space",
       {"data:x\n\ndata: x\n\n"},
       {{"message", "x", std::nullopt}, {"message", "x", std::nullopt}}},
      {"two spaces keep one", {"data:  x\n\n"}, {{"message", " x", std::nullopt}}},
      {"two data lines", {"data: a\ndata: b\n\n"}, {{"message", "a\nb", std::nullopt}}},
      {"event without data yields nothing", {"event: order\n\n"}, {}},
      {"event, id and data", {"id: 5\nevent: order\ndata: {}\n\n"}, {{"order", "{}", "5"}}},
      {"id with NUL is ignored",
       {std::string("id: 1\0x\ndata: a\n\n", 17)},
       {{"message", "a", std::nullopt}}},
      {"the last id carries over",
       {"id: 7\ndata: a\n\ndata: b\n\n"},
       {{"message", "a", "7"}, {"message", "b", "7"}}},
      {"empty id and empty event", {"id:\nevent:\ndata: a\n\n"}, {{"", "a", ""}}},
      {"comments and other fields",
       {": hi\nretry: 5\nData: no\ndata: a\n\n"},
       {{"message", "a", std::nullopt}}},
      {"a line without colon is a field", {"data\n\n"}, {{"message", "", std::nullopt}}},
      {"CR LF, lone CR and LF end lines",
       {"data: a\r\n\r\ndata: b\r\rdata: c\n\n"},
       {{"message", "a", std::nullopt},
        {"message", "b", std::nullopt},
        {"message", "c", std::nullopt}}},
      {"CR and LF in two pieces", {"data: a\r", "\n\r", "\n"}, {{"message", "a", std::nullopt}}},
      {"UTF-8 split across pieces",
       {"data: \xD0", "\x9F\xD1\x80\xE2\x82", "\xAC\n\n"},
       {{"message", "\xD0\x9F\xD1\x80\xE2\x82\xAC", std::nullopt}}},
      {"invalid bytes become U+FFFD",
       {"data: \xFF\n\n"},
       {{"message", "\xEF\xBF\xBD", std::nullopt}}},
      {"a message waits for its blank line", {"id: 3\ndata: a\n", "\n"}, {{"message", "a", "3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new parser for each row keeps a remembered id or a trailing CR from leaking into the next
    // one.
    SseParser parser;
    Events got;
    for (const auto& p : c.pieces) {
      for (auto& e : parse_sse_lines(parser, p)) got.push_back(std::move(e));
    }
    // The comparison includes the id, so a missing id (nullopt) and an empty one ("") count as
    // different.
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SseParser, AnUnfinishedMessagePastTheCapStopsTheParser) {
  SseParser parser;
  // 6 + 50 = 56 bytes stay unfinished, within the cap of 64.
  EXPECT_TRUE(parse_sse_lines(parser, "data: " + std::string(50, 'x'), 64).empty());
  EXPECT_FALSE(parser.overflowed);
  // Ten more make 66, which passes the cap.
  EXPECT_TRUE(parse_sse_lines(parser, "xxxxxxxxxx", 64).empty());
  EXPECT_TRUE(parser.overflowed);
  // Even a complete message yields nothing now, since the overflow flag stays set and the parser
  // returns before reading the piece.
  EXPECT_TRUE(parse_sse_lines(parser, "\n\ndata: a\n\n", 64).empty());
  // Finished messages never count against the cap.
  SseParser other;
  std::string many;
  // Each message takes 6 + 40 + 2 = 48 bytes, so the single piece holds 960, far over the cap, yet
  // nothing unfinished remains once the blocks are cut off.
  for (int i = 0; i < 20; ++i) many += "data: " + std::string(40, 'y') + "\n\n";
  EXPECT_EQ(parse_sse_lines(other, many, 64).size(), 20u);
  EXPECT_FALSE(other.overflowed);
}

}  // namespace
}  // namespace till::sync
