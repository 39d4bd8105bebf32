/*
 * Plays a receipt printer on a loopback TCP port. One thread accepts connections one at a time,
 * reads a document, decodes its ESC/POS bytes into text lines, puts the receipt in a shared list
 * and emits an event. StubState holds at most one running stub, and its slot lock is kept for the
 * whole of a start or stop, including the join; the thread never takes that lock, so the join
 * cannot deadlock on it. The receipt list has its own lock and outlives a restart of the stub.
 */
#include "stub/stub_printer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/clock.h"
#include "spool/escpos.h"
#include "spool/json_text.h"
#include "spool/texts.h"

namespace till {
namespace {

namespace tx = print_texts;

// Closes the descriptor at the end of the scope. Setting fd to -1 hands ownership on, since
// negative values are skipped.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void sleep_ms(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// Reads one request from a connection: the bytes received until the sender shuts its side or
// stops sending. Answers the status query DLE EOT 4. Nothing when the connection cannot be set up.
std::optional<std::string> read_stub_request(int fd, StubMode mode, const StubTimings& t) {
  // The receive time-out below works only on a blocking socket, so O_NONBLOCK is cleared first.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A zero
  // value would mean no time-out at all.
  tv.tv_sec = static_cast<time_t>(t.read_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.read_timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return std::nullopt;
  // The replies differ in the bits 0x60, which report paper end in the ESC/POS paper status: 0x12
  // with 0x60 added is 0x72.
  const char reply = mode == StubMode::NoPaper ? 0x72 : 0x12;
  std::string received;
  char buf[4096];
  for (;;) {
    if (mode == StubMode::Slow) sleep_ms(t.slow_delay);
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    // The sender's end, a time-out and an error all finish the document the same way, and the
    // bytes read so far are kept.
    if (n <= 0) break;
    // The loop ends once the limit is reached, so room is above zero here and the subtraction
    // cannot wrap.
    std::size_t room = kStubDocumentLimit - received.size();
    received.append(buf, std::min(static_cast<std::size_t>(n), room));
    if (received.size() >= kStubDocumentLimit) break;  // a document beyond the limit is cut off
    // Compares everything received so far, so a query split over several reads is still answered.
    // Its three bytes stay at the front of a document that follows on the same connection; the
    // decoder skips them, but they count in the receipt's size.
    if (received == std::string_view("\x10\x04\x04", 3)) {
      (void)::send(fd, &reply, 1, MSG_NOSIGNAL);
    }
  }
  return received;
}

// The newest receipt goes to the front and the oldest fall off the back. If the lock fails, the
// receipt is dropped.
void store_receipt(StubReceiptList& list, const StubReceipt& r) {
  auto guard = list.mu.lock();
  if (!guard) return;
  list.items.push_front(r);
  while (list.items.size() > kStubReceiptKeep) list.items.pop_back();
}

// Body of the stub's thread; it owns listen_fd and closes it on return. The shared pointers are
// taken by value so that the objects live as long as the loop. Stop is checked only between
// connections, so a stop waits until the current one is finished.
void run_stub_printer(int listen_fd, std::shared_ptr<std::atomic<bool>> stop,
                      std::shared_ptr<StubWake> wake, std::uint8_t cp866_table,
                      std::uint8_t cp1251_table, StubMode mode,
                      std::shared_ptr<StubReceiptList> receipts, std::shared_ptr<EventSink> events,
                      StubTimings t) {
  Fd listener(listen_fd);
  std::atomic<std::uint64_t> counter{0};
  // poll takes an int and reads a negative value as an endless wait, hence the range from 0 to
  // INT_MAX.
  const int wait_ms = static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(t.accept_pause.count(), 0, INT_MAX));
  while (!stop->load()) {
    int c = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Waits for the next connection rather than a fixed pause, so that a document is read
        // the moment its printer connects; the stop's wake-up ends the wait too.
        pollfd fds[2] = {{listener.fd, POLLIN, 0}, {wake->fd, POLLIN, 0}};
        (void)::poll(fds, 2, wait_ms);
      } else {
        // Other accept errors can leave the listener readable, so poll could return at once and
        // the loop would spin; a fixed pause prevents that.
        sleep_ms(t.accept_pause);
      }
      continue;
    }
    Fd conn(c);
    if (mode == StubMode::Drop) {
      // The sender's whole document is let in (until it ends its side, or the read time-out),
      // then the connection is reset with the bytes unread.
      pollfd p{conn.fd, POLLRDHUP, 0};
      (void)::poll(&p, 1, static_cast<int>(t.read_timeout.count()));
      // Linger switched on with zero seconds makes the close at the end of this scope send a reset
      // instead of an orderly end.
      linger abort{1, 0};
      ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      continue;
    }
    if (mode == StubMode::Silent) {
      // The connection stays open unread and unanswered for this time, then closes.
      sleep_ms(t.silent_hold);
      continue;
    }
    auto bytes = read_stub_request(conn.fd, mode, t);
    if (!bytes) continue;
    // A connection that sent nothing or only the status query is no receipt. Without paper the
    // document is read to its end but not listed.
    if (bytes->empty() || *bytes == std::string_view("\x10\x04\x04", 3) ||
        mode == StubMode::NoPaper)
      continue;
    DecodedReceipt d = decode_stub_receipt(*bytes, cp866_table, cp1251_table);
    StubReceipt r;
    r.id = counter.fetch_add(1) + 1;
    r.received_at = static_cast<std::uint64_t>(now_millis());
    r.lines = std::move(d.lines);
    r.cut = d.cut;
    r.bytes = bytes->size();
    // The list is updated before the event goes out, so a listener that reads the list on the
    // event can find the receipt there.
    store_receipt(*receipts, r);
    if (events) {
      try {
        events->emit("stub-printer:receipt", write_stub_receipt(r));
      } catch (...) {
        // A failed event does not stop the stub.
      }
    }
  }
}

StubStatus stopped_status() { return StubStatus{false, std::nullopt}; }

}  // namespace

// If no descriptor can be made, fd is -1: poll skips negative entries and signal does nothing, so
// an idle loop notices the stop only after its accept pause.
StubWake::StubWake() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StubWake::~StubWake() {
  if (fd >= 0) ::close(fd);
}

// The loop does not read the counter back, so the descriptor stays readable and a signal sent
// before the poll is not lost.
void StubWake::signal() const {
  if (fd < 0) return;
  std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof(one));
}

// Names are matched exactly, and Drop is not among those accepted here.
std::optional<StubMode> parse_stub_mode(std::string_view text) {
  if (text == "normal") return StubMode::Normal;
  if (text == "noPaper") return StubMode::NoPaper;
  if (text == "silent") return StubMode::Silent;
  if (text == "slow") return StubMode::Slow;
  return std::nullopt;
}

// Accepts null (no mode chosen), a name, or an object with one key whose value is null, so "slow"
// and {"slow":null} give the same mode. Other shapes fail as a wrong type, other names as an
// unknown variant.
Result<std::optional<StubMode>> stub_mode_from_json(const json::Json& v) {
  if (v.is_null()) return std::optional<StubMode>();
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return fail(json::invalid_type(v, "enum StubMode"));
  }
  if (auto m = parse_stub_mode(name)) return std::optional<StubMode>(*m);
  return fail(json::unknown_variant(name, {"normal", "noPaper", "silent", "slow"}));
}

const char* stub_mode_text(StubMode mode) {
  switch (mode) {
    case StubMode::NoPaper:
      return "noPaper";
    case StubMode::Silent:
      return "silent";
    case StubMode::Slow:
      return "slow";
    case StubMode::Drop:
      return "drop";
    case StubMode::Normal:
      break;
  }
  return "normal";
}

std::string write_stub_receipt(const StubReceipt& r) {
  // Doubled braces are fmt's escape for a literal brace.
  return fmt::format(R"({{"id":{},"receivedAt":{},"lines":{},"cut":{},"bytes":{}}})", r.id,
                     r.received_at, json_string_list(r.lines), r.cut ? "true" : "false", r.bytes);
}

std::string write_stub_receipts(const std::vector<StubReceipt>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    out += write_stub_receipt(list[i]);
  }
  out.push_back(']');
  return out;
}

std::string write_stub_status(const StubStatus& s) {
  return fmt::format(R"({{"running":{},"port":{}}})", s.running ? "true" : "false",
                     s.port ? std::to_string(*s.port) : std::string("null"));
}

// Walks the bytes one command at a time, with len as the full length of the command including its
// parameters. Text collects in pending and is decoded with the page in force when it arrived. For
// example 1B 40 41 0A 1D 56 00 resets the page, takes "A", ends the line and marks the cut, giving
// one line "A" with cut true.
DecodedReceipt decode_stub_receipt(std::string_view b, std::uint8_t cp866_table,
                                   std::uint8_t cp1251_table) {
  DecodedReceipt out;
  Codepage page = Codepage::Cp866;
  std::string pending;
  std::string line;
  auto flush = [&] {
    if (!pending.empty()) line += decode_codepage(pending, page);
    pending.clear();
  };
  const std::size_t n = b.size();
  std::size_t i = 0;
  while (i < n) {
    auto c = static_cast<unsigned char>(b[i]);
    std::size_t len = 1;
    if (c == 0x0A) {
      flush();
      out.lines.push_back(std::move(line));
      // A moved-from string has an unspecified value, so it is cleared before the next line.
      line.clear();
    } else if ((c == 0x1B || c == 0x1D) && i + 1 == n) {
      // A lone ESC or GS as the last byte is handled here, so the branches below may read the byte
      // after it.
      len = 1;
    } else if (c == 0x1B) {
      auto next = static_cast<unsigned char>(b[i + 1]);
      if (next == 0x40) {
        flush();
        page = Codepage::Cp866;
        len = 2;
      } else if (next == 0x32 || next == 0x3C) {
        len = 2;
      } else if (next == 0x63) {
        // Two parameter bytes follow the command.
        len = 4;
      } else if (next == 0x70) {
        len = 5;
      } else if (next == 0x74) {
        // Text before the switch belongs to the old page, so it is decoded first. A table number
        // that matches neither argument leaves the page as it was.
        flush();
        if (i + 2 < n) {
          auto t = static_cast<unsigned char>(b[i + 2]);
          if (t == cp866_table) {
            page = Codepage::Cp866;
          } else if (t == cp1251_table) {
            page = Codepage::Cp1251;
          }
        }
        len = 3;
      } else {
        // Any other ESC command is taken to have one parameter byte; skipping it keeps a printable
        // value out of the text, as in 1B 21 30, where 30 would read as "0".
        len = 3;
      }
    } else if (c == 0x1D) {
      auto next = static_cast<unsigned char>(b[i + 1]);
      if (next == 0x4C || next == 0x57) {
        len = 4;
      } else if (next == 0x56) {
        // Set before the length is known, so a cut command that lacks its mode byte still counts.
        out.cut = true;
        len = 3;
        if (i + 2 < n) {
          auto m = static_cast<unsigned char>(b[i + 2]);
          // These four modes have no further parameter; others carry a feed amount, so 1D 56 42 00
          // takes four bytes.
          if (m != 0x00 && m != 0x01 && m != 0x30 && m != 0x31) len = 4;
        }
      } else {
        len = 3;
      }
    } else if (c > 0x1F) {
      // Remaining control bytes are skipped without a trace in the text.
      pending.push_back(static_cast<char>(c));
    }
    if (i + len > n) break;  // a command cut off by the end of the data ends the walk
    i += len;
  }
  flush();
  // A last line without a line feed still counts, but no empty line is added after a final one.
  if (!line.empty()) out.lines.push_back(std::move(line));
  return out;
}

// Binds and listens before the thread starts, so the caller gets a port error directly and clients
// can connect as soon as this returns. Port 0 lets the system choose one.
Result<StubHandle> start_stub_printer(std::uint16_t port, std::uint8_t cp866_table,
                                      std::uint8_t cp1251_table, StubMode mode,
                                      std::shared_ptr<StubReceiptList> receipts,
                                      std::shared_ptr<EventSink> events,
                                      const StubTimings& timings) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format(tx::kStubStartFailed, port, std::strerror(errno)));
  // Closes the socket on each early return below.
  Fd listener(fd);
  // Lets a restarted stub bind the same port while old connections still linger in the system.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 128) != 0) {
    // errno is copied before later calls can overwrite it.
    int err = errno;
    if (err == EADDRINUSE) return fail(fmt::format(tx::kStubPortBusy, port));
    return fail(fmt::format(tx::kStubStartFailed, port, std::strerror(err)));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(std::string(std::strerror(errno)));
  }
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return fail(std::string(std::strerror(errno)));
  }
  StubHandle h;
  // Read back from the socket, so it is the real port even when 0 was asked for.
  h.port = ntohs(bound.sin_port);
  h.stop = std::make_shared<std::atomic<bool>>(false);
  h.wake = std::make_shared<StubWake>();
  try {
    h.thread = std::thread(run_stub_printer, fd, h.stop, h.wake, cp866_table, cp1251_table, mode,
                           std::move(receipts), std::move(events), timings);
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
  listener.fd = -1;  // the thread owns the listener now
  pthread_setname_np(h.thread.native_handle(), "stub-printer");
  return h;
}

// Destroying a std::thread that is still joinable ends the process, so a running stub is stopped
// first.
StubState::~StubState() {
  if (slot) stop_stub_printer(*slot);
}

// The flag is set before the wake-up, so the woken loop finds it at its next check. The joinable
// test lets a second call pass without another join.
void stop_stub_printer(StubHandle& handle) {
  if (handle.stop) handle.stop->store(true);
  if (handle.wake) handle.wake->signal();
  if (handle.thread.joinable()) handle.thread.join();
}

Result<StubStatus> stub_start(StubState& state, std::uint16_t port,
                              std::optional<std::uint8_t> cp866_table,
                              std::optional<std::uint8_t> cp1251_table,
                              std::optional<StubMode> mode, std::shared_ptr<EventSink> events) {
  auto guard = state.slot_mu.lock();
  if (!guard) return fail(guard.error());
  if (state.slot) {
    // The old stub is stopped first, which frees its port for the new one. If the new start then
    // fails, the slot stays empty.
    stop_stub_printer(*state.slot);
    state.slot.reset();
  }
  auto h = start_stub_printer(port, cp866_table.value_or(17), cp1251_table.value_or(46),
                              mode.value_or(StubMode::Normal), state.receipts, std::move(events),
                              state.timings);
  if (!h) return fail(std::move(h).error());
  // Taken before the handle is moved into the slot.
  std::uint16_t bound = h->port;
  state.slot.emplace(std::move(h).value());
  return StubStatus{true, bound};
}

// Succeeds with the same answer when no stub is running.
Result<StubStatus> stub_stop(StubState& state) {
  auto guard = state.slot_mu.lock();
  if (!guard) return fail(guard.error());
  if (state.slot) {
    stop_stub_printer(*state.slot);
    state.slot.reset();
  }
  return stopped_status();
}

Result<StubStatus> stub_status(StubState& state) {
  auto guard = state.slot_mu.lock();
  if (!guard) return fail(guard.error());
  if (state.slot) return StubStatus{true, state.slot->port};
  return stopped_status();
}

Result<std::vector<StubReceipt>> stub_receipts(StubState& state) {
  auto guard = state.receipts->mu.lock();
  if (!guard) return fail(guard.error());
  // A copy made under the lock, newest first, so the caller can use it while the thread adds
  // receipts.
  return std::vector<StubReceipt>(state.receipts->items.begin(), state.receipts->items.end());
}

// Empties only the list; a running stub goes on, and so does its receipt numbering.
Status stub_clear(StubState& state) {
  auto guard = state.receipts->mu.lock();
  if (!guard) return fail(guard.error());
  state.receipts->items.clear();
  return {};
}

}  // namespace till
