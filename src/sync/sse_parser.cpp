/*
 * Turns the raw bytes of an event stream into messages, keeping whatever is unfinished in the
 * caller's SseParser between calls. Each piece joins the undecoded bytes, is decoded up to the
 * last whole character, gets LF line ends and is cut at blank lines; each block then yields one
 * event at most. Because state carries over, the pieces of a stream must go to the same parser in
 * arrival order.
 */
#include "sync/sse_parser.h"

#include "core/utf8.h"

namespace till::sync {

namespace {

// Length of a UTF-8 sequence cut short at the very end (a valid start still waiting for its
// continuation bytes), or 0.
std::size_t incomplete_tail(std::string_view bytes) {
  // Three bytes back is enough, as a cut sequence lacks at least one of its four. A tail of E2 82
  // gives 2; once AC follows, the lead needs 3 and has 3, so the result is 0.
  std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto lead = static_cast<unsigned char>(bytes[n - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the start lies further back
    std::size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
    // Covers whole sequences and, with need 0, bytes that cannot start one: waiting would not help
    // either.
    if (need <= back) return 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
    for (std::size_t k = 1; k < back; ++k) {
      auto c = static_cast<unsigned char>(bytes[n - back + k]);
      if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return 0;
    }
    return back;
  }
  return 0;
}

void read_block(std::string_view block, SseParser& parser, std::vector<OrderStreamEvent>& out) {
  std::string type = "message";
  std::vector<std::string_view> data;
  std::optional<std::string> id;
  std::size_t start = 0;
  while (start <= block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    start = end + 1;
    // An empty line occurs when an extra line end after a blank line opens the next block.
    if (line.empty() || line[0] == ':') continue;
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
      value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    }
    if (name == "id") {
      if (value.find('\0') == std::string_view::npos) id = std::string(value);
    } else if (name == "data") {
      data.push_back(value);
    } else if (name == "event") {
      type = std::string(value);
    }
  }
  // Stored before the data check, so a block with an id but no data still sets the id later
  // messages inherit.
  if (id) parser.last_id = id;
  if (data.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) joined += '\n';
    joined += data[i];
  }
  out.push_back({std::move(type), std::move(joined), id ? id : parser.last_id});
}

}  // namespace

std::vector<OrderStreamEvent> parse_sse_lines(SseParser& parser, std::string_view piece,
                                              std::size_t max_message_bytes) {
  std::vector<OrderStreamEvent> out;
  if (parser.overflowed) return out;
  parser.pending.append(piece);
  std::size_t keep = incomplete_tail(parser.pending);
  std::string_view ready(parser.pending.data(), parser.pending.size() - keep);
  std::string decoded = utf8_lossy(ready);
  parser.pending.erase(0, parser.pending.size() - keep);

  // Unify line ends; a CR that ended the previous piece swallows an LF that starts this one.
  std::size_t i = 0;
  if (parser.cr_at_end && !decoded.empty() && decoded[0] == '\n') i = 1;
  if (!decoded.empty()) parser.cr_at_end = false;
  for (; i < decoded.size(); ++i) {
    char c = decoded[i];
    if (c == '\r') {
      // The line ends at once, without waiting to see whether an LF follows, so a message closed
      // by CR is not held up until the next piece.
      parser.text += '\n';
      if (i + 1 < decoded.size() && decoded[i + 1] == '\n') {
        ++i;
      } else if (i + 1 == decoded.size()) {
        parser.cr_at_end = true;
      }
    } else {
      parser.text += c;
    }
  }

  std::size_t from = 0;
  for (;;) {
    std::size_t blank = parser.text.find("\n\n", from);
    if (blank == std::string::npos) break;
    read_block(std::string_view(parser.text).substr(from, blank - from), parser, out);
    from = blank + 2;
  }
  parser.text.erase(0, from);
  // Measured after finished blocks are cut off; messages this piece completed are still returned
  // when the rest overflows.
  if (parser.text.size() + parser.pending.size() > max_message_bytes) {
    parser.overflowed = true;
    parser.text.clear();
    parser.pending.clear();
  }
  return out;
}

}  // namespace till::sync
