// SseParser: the server-sent-events reader of one order-stream connection. Pieces of the body go
// in as they arrive (UTF-8 split across pieces, CR, LF and CR LF line ends, comments); complete
// messages come out in order. An unfinished message longer than kMaxSseMessageBytes is refused, so
// a server that never ends a message cannot fill the till's memory. One parser per connection,
// used by one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace till::sync {

inline constexpr std::size_t kMaxSseMessageBytes = 1024 * 1024;

struct OrderStreamEvent {
  std::string event;
  std::string data;
  std::optional<std::string> id;
  bool operator==(const OrderStreamEvent&) const = default;
};

struct SseParser {
  std::string pending;     // undecoded bytes: an incomplete UTF-8 sequence at the end
  std::string text;        // decoded text not yet ended by a blank line; line ends unified
  bool cr_at_end = false;  // the last piece ended with CR (its LF may start the next piece)
  std::optional<std::string> last_id;
  bool overflowed = false;  // an unfinished message grew past the limit
};

// Feeds one piece; returns the messages it completed. After an overflow nothing more is parsed
// (parser.overflowed is set); the caller ends the connection.
std::vector<OrderStreamEvent> parse_sse_lines(SseParser& parser, std::string_view piece,
                                              std::size_t max_message_bytes = kMaxSseMessageBytes);

}  // namespace till::sync
