/*
 * Opens long-running GET requests and passes their bodies on as JSON text events, with one reader
 * thread per stream; it also decodes whole bodies to UTF-8. net_stream_open registers a
 * StreamControl under an id and then starts the reader, which pulls chunks, holds back a split
 * UTF-8 sequence, sends events and removes its id. Closing sets aborted before it cancels the
 * response, so the reader stops without an end event. The open streams and the reader threads have
 * separate mutexes, never held together. Finished threads are joined on a later open or in the
 * destructor.
 */
#include "net/streams.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/utf8.h"
#include "net/json_io.h"
#include "net/proxy.h"
#include "net/texts.h"

namespace till::net {

// ---- Text decoding ----

namespace {

// Length of the well-formed sequence starting at i, 0 when it is ill-formed, or -1 when the
// buffer ends inside a sequence that is well-formed so far.
int sequence_length(std::string_view b, std::size_t i) {
  // The index i must lie inside b, because the first byte is read without a check. At the end of
  // the buffer E2 82 gives -1, since a third byte may still come, while E2 41 gives 0 at once.
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
  unsigned char c = u(i);
  if (c < 0x80) return 1;
  int n;
  // Range of the second byte, narrowed below for four lead bytes: E0 and F0 would otherwise admit
  // overlong forms, ED the surrogates, and F4 code points above U+10FFFF. Later bytes use the full
  // 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < n; ++k) {
    if (i + k >= b.size()) return -1;
    unsigned char d = u(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
  }
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trim_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The WHATWG encoding name of a label; nullopt for an unknown label.
std::optional<std::string> encoding_of_label(std::string_view raw) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"unicode-1-1-utf-8", "UTF-8"},
      {"unicode11utf8", "UTF-8"},
      {"unicode20utf8", "UTF-8"},
      {"utf-8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"x-unicode20utf8", "UTF-8"},
      {"csunicode", "UTF-16LE"},
      {"iso-10646-ucs-2", "UTF-16LE"},
      {"ucs-2", "UTF-16LE"},
      {"unicode", "UTF-16LE"},
      {"unicodefeff", "UTF-16LE"},
      {"utf-16", "UTF-16LE"},
      {"utf-16le", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"utf-16be", "UTF-16BE"},
      {"cp1251", "WINDOWS-1251"},
      {"windows-1251", "WINDOWS-1251"},
      {"x-cp1251", "WINDOWS-1251"},
      {"ansi_x3.4-1968", "WINDOWS-1252"},
      {"ascii", "WINDOWS-1252"},
      {"cp1252", "WINDOWS-1252"},
      {"cp819", "WINDOWS-1252"},
      {"csisolatin1", "WINDOWS-1252"},
      {"ibm819", "WINDOWS-1252"},
      {"iso-8859-1", "WINDOWS-1252"},
      {"iso-ir-100", "WINDOWS-1252"},
      {"iso8859-1", "WINDOWS-1252"},
      {"iso88591", "WINDOWS-1252"},
      {"iso_8859-1", "WINDOWS-1252"},
      {"l1", "WINDOWS-1252"},
      {"latin1", "WINDOWS-1252"},
      {"us-ascii", "WINDOWS-1252"},
      {"windows-1252", "WINDOWS-1252"},
      {"x-cp1252", "WINDOWS-1252"},
      {"866", "IBM866"},
      {"cp866", "IBM866"},
      {"csibm866", "IBM866"},
      {"ibm866", "IBM866"},
      {"cskoi8r", "KOI8-R"},
      {"koi", "KOI8-R"},
      {"koi8", "KOI8-R"},
      {"koi8-r", "KOI8-R"},
      {"koi8_r", "KOI8-R"},
      {"koi8-ru", "KOI8-U"},
      {"koi8-u", "KOI8-U"},
      {"cyrillic", "ISO-8859-5"},
      {"iso-8859-5", "ISO-8859-5"},
      {"iso8859-5", "ISO-8859-5"},
      {"iso88595", "ISO-8859-5"},
      {"iso_8859-5", "ISO-8859-5"},
  };
  // Labels match regardless of case and outer white space, so " Latin1 " finds latin1 and gives
  // WINDOWS-1252. For an unknown label decode_body_text stays with UTF-8.
  std::string label = ascii_lower(trim_ascii(raw));
  for (const auto& [name, encoding] : kLabels) {
    if (label == name) return std::string(encoding);
  }
  return std::nullopt;
}

// The charset parameter of a media type, when the value parses as one.
std::optional<std::string> charset_of(const std::string& content_type) {
  if (!is_visible_ascii(content_type)) return std::nullopt;
  std::size_t semi = content_type.find(';');
  // Without a semicolon, semi is npos and substr takes the whole text. The type needs characters
  // on both sides of its slash, or the charset is not looked for.
  std::string essence = trim_ascii(content_type.substr(0, semi));
  std::size_t slash = essence.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == essence.size()) return std::nullopt;
  std::optional<std::string> charset;
  // Each round handles one parameter, and semi stands on the semicolon before it. In
  // text/html;charset=koi8-r, semi is 9, the equals sign is at 17 and the value runs from 18 to
  // the end.
  while (semi != std::string::npos) {
    std::size_t next = semi + 1;
    std::size_t eq = content_type.find('=', next);
    std::size_t end = content_type.find(';', next);
    // A parameter without its own equals sign is skipped; otherwise the sign of the next parameter
    // would be taken for it.
    if (eq == std::string::npos || (end != std::string::npos && eq > end)) {
      semi = end;
      continue;
    }
    std::string name = ascii_lower(trim_ascii(content_type.substr(next, eq - next)));
    std::string value;
    std::size_t v = eq + 1;
    if (v < content_type.size() && content_type[v] == '"') {
      std::size_t close = content_type.find('"', v + 1);
      value = content_type.substr(v + 1,
                                  close == std::string::npos ? std::string::npos : close - v - 1);
      // The end is searched again from the closing quote, so a semicolon inside the quotes does
      // not split the value. An unclosed quote takes the rest of the text and ends the loop.
      end = close == std::string::npos ? std::string::npos : content_type.find(';', close);
    } else {
      value = trim_ascii(
          content_type.substr(v, end == std::string::npos ? std::string::npos : end - v));
    }
    // The first charset parameter wins; later ones are ignored.
    if (name == "charset" && !charset) charset = value;
    semi = end;
  }
  return charset;
}

std::string decode_utf16(std::string_view b, bool little) {
  std::string out;
  std::size_t i = 0;
  auto unit = [&](std::size_t k) -> char16_t {
    auto a = static_cast<unsigned char>(b[k]), c = static_cast<unsigned char>(b[k + 1]);
    return little ? static_cast<char16_t>(a | (c << 8)) : static_cast<char16_t>((a << 8) | c);
  };
  // Needs two bytes for a unit, so an odd last byte leaves the loop and becomes one U+FFFD below.
  while (i + 1 < b.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < b.size()) {
        char16_t l = unit(i);
        if (l >= 0xDC00 && l <= 0xDFFF) {
          i += 2;
          // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
          continue;
        }
      }
      // A high surrogate without its partner is replaced on its own. The unit after it is not
      // consumed, so the next round decodes it normally.
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < b.size()) append_utf8(out, 0xFFFD);
  return out;
}

std::string decode_with_iconv(std::string_view b, const std::string& encoding) {
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  // An encoding that iconv does not offer falls back to UTF-8 decoding, so the caller still gets
  // text.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(b);
  std::string out;
  // iconv takes a pointer to non-const input and moves it forward, so it works on a copy of the
  // view.
  std::string input(b);
  char* in = input.data();
  std::size_t in_left = input.size();
  char buf[4096];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Appended before the result is checked, because iconv may have converted part of the input
    // before it stopped.
    out.append(buf, sizeof buf - o_left);
    if (r == static_cast<std::size_t>(-1)) {
      // The output buffer was full; the next round goes on from the moved input pointer with an
      // empty buffer.
      if (errno == E2BIG) continue;
      append_utf8(out, 0xFFFD);  // a byte the encoding does not define
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

// Takes the text that is ready out of buffer and leaves an unfinished sequence at its end, at most
// three bytes, for the next call. With "ab" E2 82 it returns "ab" and keeps E2 82; once AC is
// appended, the next call returns the euro sign. The result is empty while only an unfinished
// sequence is held.
std::string take_utf8_text(std::string& buffer) {
  std::string_view b = buffer;
  std::size_t i = 0;
  while (i < b.size()) {
    int n = sequence_length(b, i);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0) {
      std::string text = buffer.substr(0, i);
      buffer.erase(0, i);
      return text;
    }
    // The text is built before the clear, since b is a view into buffer.
    std::string text = utf8_lossy(b);
    buffer.clear();
    return text;
  }
  std::string text;
  text.swap(buffer);
  return text;
}

std::string decode_body_text(std::string_view bytes,
                             const std::optional<std::string>& content_type) {
  // A byte order mark outranks the charset in content_type and is left out of the text. Without a
  // mark, a missing, unparsable or unknown charset means UTF-8.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return utf8_lossy(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
    return decode_utf16(bytes.substr(2), true);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
    return decode_utf16(bytes.substr(2), false);
  std::string encoding = "UTF-8";
  if (content_type) {
    if (auto charset = charset_of(*content_type)) {
      if (auto known = encoding_of_label(*charset)) encoding = *known;
    }
  }
  if (encoding == "UTF-8") return utf8_lossy(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, true);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, false);
  return decode_with_iconv(bytes, encoding);
}

// ---- Streams ----

namespace {

// Shared by the reader and whoever closes the stream, so the response lives until both have let
// go. Once aborted is set, the reader sends no end event.
struct StreamControl {
  std::shared_ptr<HttpResponse> response;
  std::atomic<bool> aborted{false};
};

std::string chunk_event(const std::string& text) {
  return "{\"type\":\"chunk\",\"text\":" + quote_json(text) + "}";
}

// A null error marks a normal end; otherwise the error is a quoted string.
std::string end_event(const std::optional<std::string>& error) {
  return std::string("{\"type\":\"end\",\"error\":") + (error ? quote_json(*error) : "null") + "}";
}

}  // namespace

// Each reader thread holds a shared pointer to this state. mu guards open, and readers_mu guards
// readers.
struct Streams::Inner {
  StreamOptions options;
  std::atomic<std::uint64_t> next_id{0};
  // Raised by net_stream_close_all; a stream opened across a raise is closed at once.
  std::atomic<std::uint64_t> page_generation{0};
  PoisonableMutex mu;
  std::map<std::uint64_t, std::shared_ptr<StreamControl>> open;

  struct Reader {
    std::thread thread;
    // Set as the last step of the thread, so that reap can tell without blocking whether a join
    // will be short.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex readers_mu;
  std::vector<Reader> readers;

  // Joins the readers that have finished (all of them when `all`).
  void reap(bool all) {
    std::vector<Reader> finished;
    {
      std::lock_guard<std::mutex> l(readers_mu);
      for (auto it = readers.begin(); it != readers.end();) {
        if (all || it->done->load()) {
          finished.push_back(std::move(*it));
          it = readers.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Joined after readers_mu is released, so a slow thread does not hold up another open that
    // needs the list.
    for (auto& r : finished) {
      if (r.thread.joinable()) r.thread.join();
    }
  }
};

Streams::Streams(StreamOptions options) : inner_(std::make_shared<Inner>()) {
  inner_->options = options;
}

Streams::~Streams() {
  if (auto guard = inner_->mu.lock()) {
    for (auto& [id, control] : inner_->open) {
      control->aborted = true;
      control->response->cancel();
    }
    inner_->open.clear();
  }
  // mu must be free by now: each reader locks it to remove its id, and joining while holding it
  // would deadlock.
  inner_->reap(true);
}

std::size_t Streams::open_count() {
  auto guard = inner_->mu.lock();
  // Answers 0 as well when the lock is not granted.
  return guard ? inner_->open.size() : 0;
}

namespace {

void run_net_stream_reader(std::shared_ptr<Streams::Inner> inner,
                           std::shared_ptr<StreamControl> control,
                           std::shared_ptr<ChannelSender> channel, std::uint64_t id) {
  std::string buffer;
  std::optional<std::string> error;
  try {
    while (true) {
      auto chunk = control->response->next_chunk();
      // Looked at before the chunk, so an error caused by the cancel of a close is not reported as
      // a stream error.
      if (control->aborted) break;
      if (!chunk) {
        error = chunk.error().message;
        break;
      }
      // A chunk without a value is the end of the body; error stays empty and the end event
      // carries null.
      if (!chunk->has_value()) break;
      // Bytes held without being handed on are bounded, so a body without text boundaries
      // cannot grow the reader without limit.
      if (buffer.size() + (*chunk)->size() > inner->options.max_buffered_bytes) {
        error = texts::kStreamTooLarge;
        break;
      }
      buffer += **chunk;
      std::string text = take_utf8_text(buffer);
      // Only part of a character has arrived, so nothing is sent until more bytes complete it.
      if (text.empty()) continue;
      if (control->aborted) break;
      // A failed send means the receiver takes no more, so reading stops; the end event is still
      // tried and its result ignored.
      if (!channel->send(chunk_event(text))) break;
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!control->aborted) (void)channel->send(end_event(error));
  control->response->cancel();
  if (auto guard = inner->mu.lock()) {
    auto it = inner->open.find(id);
    // The id may already be gone, since a close removes it before the reader gets here.
    if (it != inner->open.end() && it->second == control) inner->open.erase(it);
  }
}

}  // namespace

std::string stream_open_answer_to_json(const StreamOpenAnswer& answer) {
  std::string out = "{\"id\":" + std::to_string(answer.id) +
                    ",\"status\":" + std::to_string(answer.status) + ",\"headers\":{";
  bool first = true;
  for (const auto& [name, value] : answer.headers) {
    if (!first) out += ",";
    first = false;
    out += quote_json(name) + ":" + quote_json(value);
  }
  // A null body tells the receiver that a stream is open and events will follow; a string is the
  // complete answer.
  out += "},\"body\":" + (answer.body ? quote_json(*answer.body) : std::string("null")) + "}";
  return out;
}

Result<StreamOpenAnswer, AppError> net_stream_open(NetState& net, Streams& streams,
                                                   const std::string& path,
                                                   const HeaderList& headers,
                                                   std::shared_ptr<ChannelSender> on_event) {
  auto checked = check_request_method("GET", path, headers, std::nullopt, RequestClass::Stream);
  if (!checked) return fail(std::move(checked).error());
  auto& inner = streams.inner_;
  // Read before the request goes out, so that a net_stream_close_all during the wait for the
  // server is noticed below.
  std::uint64_t generation = inner->page_generation.load();
  auto raw = send_device_request(net, *checked);
  if (!raw) return fail(std::move(raw).error());
  inner->reap(false);

  StreamOpenAnswer answer;
  // Ids start at 1. An answer with a body uses one up too, but it never enters open, so closing
  // that id does nothing.
  answer.id = inner->next_id.fetch_add(1) + 1;
  answer.status = raw->status;
  for (const char* name : {"content-type", "date"}) {
    auto value = last_header(raw->headers, name);
    if (value && is_visible_ascii(*value)) answer.headers.emplace(name, *value);
  }
  // An answer whose body was already read is returned whole, whatever its status, and no reader
  // starts.
  if (raw->read_body) {
    answer.body = utf8_lossy(*raw->read_body);
    return answer;
  }
  if (raw->status < 200 || raw->status > 299) {
    // A body that cannot be read answers the failure: a null body would read as an open stream.
    auto body = raw->open_body->read_all();
    if (!body) return fail(body.error().to_app_error());
    answer.body = decode_body_text(*body, last_header(raw->headers, "content-type"));
    return answer;
  }
  auto control = std::make_shared<StreamControl>();
  control->response = std::shared_ptr<HttpResponse>(std::move(raw->open_body));
  // Held by both the thread and its Reader entry, so the flag outlives whichever goes first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Entered before the reader starts, so that a reader that ends at once still removes its id.
  if (auto guard = inner->mu.lock()) {
    // net_stream_close_all raises the generation while holding mu. So either it finds this entry
    // in open and closes it, or the raise is seen here. An entry aborted here still gets a reader,
    // which sends no event and removes the id.
    if (inner->page_generation.load() != generation) control->aborted = true;
    inner->open.emplace(answer.id, control);
  }
  if (control->aborted) control->response->cancel();
  {
    std::lock_guard<std::mutex> l(inner->readers_mu);
    // The captured copies keep the state, the response and the channel alive for as long as the
    // thread runs.
    inner->readers.push_back({std::thread([inner, control, on_event, id = answer.id, done] {
                                run_net_stream_reader(inner, control, on_event, id);
                                done->store(true);
                              }),
                              done});
  }
  return answer;
}

// Returns without waiting for the reader, which ends by itself and is joined later. An unknown,
// finished or already closed id is ignored.
void net_stream_close(Streams& streams, std::uint64_t id) {
  auto guard = streams.inner_->mu.lock();
  if (!guard) return;
  auto it = streams.inner_->open.find(id);
  if (it == streams.inner_->open.end()) return;
  // Set before the cancel, so a reader woken by it already sees the flag and leaves without an end
  // event.
  it->second->aborted = true;
  it->second->response->cancel();
  streams.inner_->open.erase(it);
}

void net_stream_close_all(Streams& streams) {
  auto guard = streams.inner_->mu.lock();
  // Raised even when the lock was not granted, so that opens still waiting for the server are
  // closed in any case.
  streams.inner_->page_generation.fetch_add(1);
  if (!guard) return;
  for (auto& [id, control] : streams.inner_->open) {
    control->aborted = true;
    control->response->cancel();
  }
  streams.inner_->open.clear();
}

}  // namespace till::net
