// Window streams: net_stream_open sends a GET through the authorised pipeline and, for a 2xx
// answer, hands the body to the window piece by piece as text over the window's channel, until the
// body ends, fails, overflows the buffer limit, or net_stream_close ends it. Streams (the managed
// state "streams") owns the open streams and their reader threads for the whole run.
// net_stream_open blocks its caller (run it as a task); net_stream_close answers at once and may be
// called on the window's thread. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "net/app_error.h"
#include "net/net_state.h"

namespace till::net {

struct StreamOpenAnswer {
  std::uint64_t id = 0;
  std::uint16_t status = 0;
  std::map<std::string, std::string> headers;  // content-type and date
  std::optional<std::string> body;             // null while the body is streamed
};

std::string stream_open_answer_to_json(const StreamOpenAnswer& answer);

struct StreamOptions {
  // The most bytes a stream holds without handing them on; past it the stream ends with an error.
  std::size_t max_buffered_bytes = 1024 * 1024;
};

class Streams {
 public:
  explicit Streams(StreamOptions options = {});
  ~Streams();  // ends every reader and waits for them
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  // Streams whose reader may still run (for tests and diagnostics).
  std::size_t open_count();

  struct Inner;

 private:
  friend Result<StreamOpenAnswer, AppError> net_stream_open(NetState&, Streams&, const std::string&,
                                                            const HeaderList&,
                                                            std::shared_ptr<ChannelSender>);
  friend void net_stream_close(Streams&, std::uint64_t);
  friend void net_stream_close_all(Streams&);
  std::shared_ptr<Inner> inner_;
};

Result<StreamOpenAnswer, AppError> net_stream_open(NetState& net, Streams& streams,
                                                   const std::string& path,
                                                   const HeaderList& headers,
                                                   std::shared_ptr<ChannelSender> on_event);
// Ends the stream of that id without a further message; unknown ids are ignored.
void net_stream_close(Streams& streams, std::uint64_t id);

// Ends every stream without a further message, and any stream still being opened as soon as it
// opens: the page that opened them is gone (its web process ended), so nothing reads them and a
// page loaded again must not meet their messages on its own channels.
void net_stream_close_all(Streams& streams);

// Takes the decodable text out of a reader's byte buffer; an incomplete sequence at its end stays.
std::string take_utf8_text(std::string& buffer);

// Decodes a whole body by the WHATWG rules: a byte-order mark, else the charset of the
// content-type, else UTF-8; malformed sequences become U+FFFD.
std::string decode_body_text(std::string_view bytes,
                             const std::optional<std::string>& content_type);

}  // namespace till::net
