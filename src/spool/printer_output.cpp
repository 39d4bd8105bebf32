/*
 * Delivers finished bytes to a printer and reads the paper state of a network printer. System
 * printers go to the spooler; network printers are resolved, connected within a time limit,
 * written to, and then watched until the printer closes, resets or outlasts the wait. Low-level
 * helpers report failures as errno values, and the public functions turn them into texts naming
 * the printer. Sockets and address lists are released by their owners' destructors, so early
 * returns need no cleanup.
 */
#include "spool/printer_output.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/utf8.h"
#include "spool/texts.h"

namespace till {
namespace {

namespace tx = print_texts;

// Sole owner of a descriptor, with -1 for none. Moving or releasing empties the source, so the
// same descriptor is not closed twice.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Owns the resolver's list; the addrinfo pointers taken from it are valid only while this object
// lives.
struct AddrList {
  addrinfo* head = nullptr;
  ~AddrList() {
    if (head) freeaddrinfo(head);
  }
};

bool resolve(const std::string& host, std::uint16_t port, AddrList& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  std::string service = std::to_string(port);
  return getaddrinfo(host.c_str(), service.c_str(), &hints, &out.head) == 0 && out.head != nullptr;
}

std::string system_error_text(int err) { return std::strerror(err); }

// Connects with a time limit; 0 and the connected socket, or the errno of the failure.
int connect_with_timeout(const addrinfo* ai, std::chrono::milliseconds timeout, Socket& out) {
  // Non-blocking, so that connect returns at once and poll can apply the time limit.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return errno;
  Socket s(fd);
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    // The errno is copied into the return value before the destructor of s closes the socket, so
    // that close cannot change it.
    if (errno != EINPROGRESS) return errno;
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r == 0) return ETIMEDOUT;
    if (r < 0) return errno;
    // A failed connect also makes the socket writable; only SO_ERROR tells success from failure.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  // Back to blocking mode: the time limits below apply to blocking writes and reads.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Ownership moves to the caller only on success; on the earlier returns s closes the descriptor.
  out.reset(s.release());
  return 0;
}

// Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A zero limit
// would mean waiting without end.
void set_timeout(int fd, int opt, std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof(tv));  // a failure leaves the system default
}

// Writes all bytes; 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from the offset. MSG_NOSIGNAL
    // turns a broken connection into an EPIPE error instead of a signal that would end the
    // process.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EPIPE;
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

// An expired socket time limit shows up as EAGAIN or EWOULDBLOCK, an expired connect as ETIMEDOUT.
bool is_timeout(int err) { return err == ETIMEDOUT || err == EAGAIN || err == EWOULDBLOCK; }

// After the last byte and our end of the document: waits at most `bound` for the printer's side.
// Whatever the printer sends back is read and ignored. Its end of stream, once it acknowledged
// every byte, or a line still open at the bound means it took the document: 0. A reset or another
// error, before or after its end of stream, means it did not: the errno. The acknowledgement
// matters for a printer that closed before our bytes arrived: it answers them with a reset.
int await_printer_side(int fd, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  auto left_ms = [&] {
    // Rounded up, so that the wait is never shorter than the bound.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A negative value would make poll wait forever, so a passed deadline becomes 0; the upper
    // limit keeps the count within an int.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
  };
  bool ended = false;
  char buf[512];
  for (;;) {
    const int left = left_ms();
    if (!ended) {
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      int r = ::poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return 0;  // the line stays open: taken
      // Does not block even if poll woke up with nothing to read, so the bound still holds.
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return errno;
      }
      // From here on the socket stays readable at end of stream, so polling again would return at
      // once and spin; the passes that follow check the acknowledgements instead.
      ended = true;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Catches a reset that arrives after the printer's end of stream, before the empty queue below
    // could count as success.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) return err;
    // SIOCOUTQ reports the bytes sent but not yet acknowledged by the other side.
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged <= 0) return 0;
    if (left == 0) return 0;
    // Checks again every 5 ms, or sooner near the deadline: with 3 ms left it sleeps 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
  }
}

// Tries the resolved addresses in order, but only a failed connect moves on to the next. Once a
// connection stands, its outcome is final, because part of the document may already be on paper
// and another attempt could print it twice.
Status send_network(const PrinterConfig& printer, std::string_view bytes,
                    const OutputTimings& timings) {
  std::string label = printer_label(printer);
  std::string host = trim_white_space(printer.host);
  if (host.empty()) return fail(fmt::format(tx::kNoAddress, label));
  AddrList addrs;
  // Overwritten by each failed connect, so the text returned is that of the last address tried.
  std::string failure = fmt::format(tx::kAddressNotFound, label);
  if (!resolve(host, printer.port, addrs)) return fail(failure);
  for (const addrinfo* ai = addrs.head; ai != nullptr; ai = ai->ai_next) {
    Socket sock;
    int err = connect_with_timeout(ai, timings.connect, sock);
    if (err != 0) {
      if (err == ECONNREFUSED) {
        failure = fmt::format(tx::kConnectRefused, label);
      } else if (is_timeout(err)) {
        failure = fmt::format(tx::kNotResponding, label);
      } else {
        failure = fmt::format(tx::kConnectFailed, label, system_error_text(err));
      }
      continue;
    }
    // Must come before the write, which would otherwise block for as long as the system allows.
    set_timeout(sock.fd(), SO_SNDTIMEO, timings.write);
    int werr = write_all(sock.fd(), bytes);
    ::shutdown(sock.fd(), SHUT_WR);
    // Our sending side is closed by now, so the printer can see the end of the document; a failed
    // write skips the wait and keeps its own error.
    if (werr == 0) werr = await_printer_side(sock.fd(), timings.printer_side);
    if (werr == 0) return {};
    if (is_timeout(werr)) return fail(fmt::format(tx::kWriteTimedOut, label));
    return fail(fmt::format(tx::kWriteBroken, label, system_error_text(werr)));
  }
  return fail(failure);
}

}  // namespace

const char* paper_status_text(PaperStatus s) {
  switch (s) {
    case PaperStatus::Fine:
      return "fine";
    case PaperStatus::NearEnd:
      return "nearEnd";
    case PaperStatus::PaperOut:
      return "paperOut";
    case PaperStatus::Unknown:
      break;
  }
  return "unknown";
}

std::string printer_label(const PrinterConfig& printer) {
  return fmt::format(tx::kPrinterLabel, printer.name, trim_white_space(printer.host), printer.port);
}

Status send_to_printer(const PrinterConfig& printer, std::string_view bytes,
                       const OutputTimings& timings) {
  if (printer.connection == Connection::System) {
    std::string name = trim_white_space(printer.system_name);
    // The bytes go out unchanged; the job's title is a fixed prefix plus the printer's name.
    auto r = spool_raw_job(name, bytes, std::string(tx::kDocumentNamePrefix) + printer.name,
                           timings.spool);
    if (!r) return fail(fmt::format(tx::kSystemPrinterFailure, printer.name, name, r.error()));
    return {};
  }
  return send_network(printer, bytes, timings);
}

// Four fixed bits must match first, so a stray byte gives Unknown. 0x12 is Fine, 0x1E is NearEnd
// and 0x72 is PaperOut. Paper out is tested before near end, so a byte with both sets of bits,
// such as 0x7E, counts as PaperOut.
PaperStatus paper_status_from_byte(unsigned char b) {
  if ((b & 0x93) != 0x12) return PaperStatus::Unknown;
  if (b > 31) return PaperStatus::PaperOut;
  if ((b & 0x0C) != 0) return PaperStatus::NearEnd;
  return PaperStatus::Fine;
}

// Failing to resolve or connect is an error, but once connected, a failed write, a timeout or a
// close without an answer gives Unknown. Unlike printing, it tries only the first address.
Result<PaperStatus> probe_paper_status(const PrinterConfig& printer, const OutputTimings& timings) {
  if (printer.connection == Connection::System) return PaperStatus::Unknown;
  std::string label = printer_label(printer);
  std::string host = trim_white_space(printer.host);
  if (host.empty()) return fail(fmt::format(tx::kNoAddress, label));
  AddrList addrs;
  if (!resolve(host, printer.port, addrs)) return fail(fmt::format(tx::kAddressNotFound, label));
  Socket sock;
  int err = connect_with_timeout(addrs.head, timings.probe_connect, sock);
  if (err == ECONNREFUSED) return fail(fmt::format(tx::kConnectRefused, label));
  if (err != 0) return fail(fmt::format(tx::kNotResponding, label));
  // Both limits are set before the request, so a printer that never answers cannot hold the caller
  // in recv.
  set_timeout(sock.fd(), SO_RCVTIMEO, timings.probe_io);
  set_timeout(sock.fd(), SO_SNDTIMEO, timings.probe_io);
  PaperStatus result = PaperStatus::Unknown;
  if (write_all(sock.fd(), std::string_view("\x10\x04\x04", 3)) == 0) {
    unsigned char b = 0;
    ssize_t n;
    do {
      n = ::recv(sock.fd(), &b, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 1) result = paper_status_from_byte(b);
  }
  ::shutdown(sock.fd(), SHUT_RDWR);
  return result;
}

}  // namespace till
