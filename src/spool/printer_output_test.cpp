// Printer output against the stub printer in its modes and against listeners that refuse, never
// accept, never read or keep the line open.
#include "spool/printer_output.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "spool/printer_checks.h"
#include "stub/stub_printer.h"

namespace till {
namespace {

using namespace std::chrono_literals;

// Gives every step the same 300 ms bound, so a case that runs into a timeout ends quickly. Tests
// that need another bound change their own copy, as the drop-mode test does.
OutputTimings fast_timings() {
  OutputTimings t;
  t.connect = 300ms;
  t.write = 300ms;
  t.probe_connect = 300ms;
  t.probe_io = 300ms;
  t.printer_side = 300ms;
  return t;
}

// Each test gets a fresh fixture, so receipts and the printer's port are not shared between tests.
// A test calls start() first, because only then does printer_ point at the running stub.
class StubFixture : public ::testing::Test {
 protected:
  // Port 0 asks for a free port; the one really taken comes back in st->port and goes into
  // printer_. The timings are filled in before stub_start so that they are in place from the first
  // connection.
  void start(StubMode mode) {
    state_.timings.read_timeout = 300ms;
    state_.timings.silent_hold = 1000ms;
    state_.timings.slow_delay = 20ms;
    state_.timings.accept_pause = 5ms;
    auto st = stub_start(state_, 0, std::nullopt, std::nullopt, mode, nullptr);
    ASSERT_TRUE(st.ok()) << st.error();
    printer_.name = "Кухня";
    printer_.host = "127.0.0.1";
    printer_.port = *st->port;
  }
  // Runs even when an assertion ended the test early. The result is dropped because a test may
  // already have left the stub stopped, as the busy-port test does.
  void TearDown() override { (void)stub_stop(state_); }

  // A send can return before the stub has stored the receipt, so this polls for up to 200 × 10 ms,
  // about 2 s. On timeout it returns whatever is there, and the caller's size check reports the
  // shortfall.
  std::vector<StubReceipt> receipts_after(std::size_t n) {
    for (int i = 0; i < 200; ++i) {
      auto r = stub_receipts(state_);
      if (r.ok() && r->size() >= n) return *r;
      std::this_thread::sleep_for(10ms);
    }
    return *stub_receipts(state_);
  }

  StubState state_;
  PrinterConfig printer_;
};

TEST_F(StubFixture, NormalModeRecordsTheDocumentAndAnswersFine) {
  start(StubMode::Normal);
  std::vector<std::string> lines = {"Стол 5", "", "Борщ x2 — 1 500 ₸"};
  Bytes bytes = build_escpos_bytes(lines, Codepage::Cp866, printer_code_table(printer_), true);
  ASSERT_TRUE(send_to_printer(printer_, bytes, fast_timings()).ok());
  auto got = receipts_after(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 1u);
  // Code page 866 has neither the long dash nor the tenge sign, so they arrive as "-" and "тг".
  // The empty middle line must survive as a line of its own.
  EXPECT_EQ(got[0].lines, (std::vector<std::string>{"Стол 5", "", "Борщ x2 - 1 500 тг"}));
  EXPECT_TRUE(got[0].cut);
  EXPECT_EQ(got[0].bytes, bytes.size());

  auto probe = probe_paper_status(printer_, fast_timings());
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(*probe, PaperStatus::Fine);
  // An absence cannot be polled for, so the pause gives a wrongly recorded probe time to show up
  // before the count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stub_receipts(state_)->size(), 1u);  // the probe records nothing
}

TEST_F(StubFixture, NoPaperModeAnswersPaperOutAndRecordsNothing) {
  start(StubMode::NoPaper);
  auto probe = probe_paper_status(printer_, fast_timings());
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(*probe, PaperStatus::PaperOut);
  // The send succeeds even without paper, because the stub still takes the bytes. Only the status
  // probe reveals the missing paper.
  ASSERT_TRUE(send_to_printer(printer_, build_escpos_bytes({"x"}, Codepage::Cp866, 17, true),
                              fast_timings())
                  .ok());
  printer_.check_paper = true;
  auto health = check_printer_health(printer_, fast_timings());
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->state, "problem");
  // A paper problem is reported with the printer's name alone; a connection failure carries host
  // and port as well.
  EXPECT_EQ(health->reason, "Принтер «Кухня»: нет бумаги");
  EXPECT_TRUE(stub_receipts(state_)->empty());
}

TEST_F(StubFixture, SilentModeGivesUnknown) {
  start(StubMode::Silent);
  auto begin = std::chrono::steady_clock::now();
  auto probe = probe_paper_status(printer_, fast_timings());
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(*probe, PaperStatus::Unknown);
  // The probe has to wait out its 300 ms probe_io bound rather than give up early. The limit is
  // 290 ms to leave 10 ms for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 290ms);
  printer_.check_paper = true;
  // A probe without an answer leaves the printer's state alone.
  EXPECT_FALSE(check_printer_health(printer_, fast_timings()).has_value());
}

TEST_F(StubFixture, SlowModeStillRecords) {
  start(StubMode::Slow);
  ASSERT_TRUE(send_to_printer(printer_, build_escpos_bytes({"a", "b"}, Codepage::Cp1251, 46, false),
                              fast_timings())
                  .ok());
  auto got = receipts_after(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines, (std::vector<std::string>{"a", "b"}));
  // The document was built with its last argument false, so no cut may be recorded.
  EXPECT_FALSE(got[0].cut);
}

// A printer that resets the connection after the bytes went out did not print: the failure
// names the printer and the system's words, and the stub records nothing.
TEST_F(StubFixture, DropModeResetsUnreadAndTheDocumentFails) {
  start(StubMode::Drop);
  const std::string label = "Принтер «Кухня» (127.0.0.1:" + std::to_string(printer_.port) + ")";
  // Waits long enough for the printer's side that a slow machine still sees the reset: the
  // reset ends the wait, so the bound is only reached by a stub that never got to run.
  OutputTimings t = fast_timings();
  t.write = 30s;
  t.printer_side = 30s;
  // 40 bytes fit into the socket buffer at once, so the failure has to be noticed after the write.
  // With 200000 bytes the reset can also arrive while writing is still under way.
  for (std::size_t size : {std::size_t{40}, std::size_t{200000}}) {
    auto r = send_to_printer(printer_, std::string(size, 'x'), t);
    ASSERT_FALSE(r.ok()) << size;
    // rfind with position 0 tests for a prefix. The text in the parentheses comes from the system
    // and can differ, so it is not compared.
    EXPECT_EQ(r.error().rfind(label + ": связь оборвалась при печати (", 0), 0u) << r.error();
  }
  EXPECT_TRUE(stub_receipts(state_)->empty());
}

TEST_F(StubFixture, KeepsTheTwentyNewestAndRestartsNumbering) {
  start(StubMode::Normal);
  for (int i = 1; i <= 25; ++i) {
    ASSERT_TRUE(send_to_printer(printer_,
                                build_escpos_bytes({std::to_string(i)}, Codepage::Cp866, 17, true),
                                fast_timings())
                    .ok());
  }
  auto got = receipts_after(25);
  // Once 20 receipts are held the count stops growing, so the arrival of the last document is
  // recognised by id 25 at the front, where the newest one stands.
  for (int i = 0; i < 200 && got.front().id != 25; ++i) {
    std::this_thread::sleep_for(10ms);
    got = *stub_receipts(state_);
  }
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.front().id, 25u);
  EXPECT_EQ(got.front().lines, std::vector<std::string>{"25"});
  // Of ids 1 to 25 the newest 20 stay, so the oldest one left is 25 - 20 + 1 = 6.
  EXPECT_EQ(got.back().id, 6u);

  // Starting again on the same state and port keeps the stored receipts but begins numbering at 1
  // again.
  auto st = stub_start(state_, printer_.port, std::nullopt, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_TRUE(send_to_printer(printer_, build_escpos_bytes({"new"}, Codepage::Cp866, 17, true),
                              fast_timings())
                  .ok());
  // The list is already full, so its size says nothing about the new document; its text does.
  // front() relies on the receipts kept across the restart.
  for (int i = 0; i < 200 && stub_receipts(state_)->front().lines[0] != "new"; ++i)
    std::this_thread::sleep_for(10ms);
  got = *stub_receipts(state_);
  EXPECT_EQ(got.front().id, 1u);
  // Still 20 after a single new document: it pushed out one old receipt, and the other 19 outlived
  // the restart.
  EXPECT_EQ(got.size(), 20u);
  ASSERT_TRUE(stub_clear(state_).ok());
  EXPECT_TRUE(stub_receipts(state_)->empty());
}

TEST_F(StubFixture, DocumentsAreCappedAtOneMebibyte) {
  start(StubMode::Normal);
  std::string big(kStubDocumentLimit + 512 * 1024, 'A');
  (void)send_to_printer(printer_, big, fast_timings());  // the stub stops reading at the cap
  auto got = receipts_after(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, kStubDocumentLimit);
  ASSERT_EQ(got[0].lines.size(), 1u);
  // The data holds no line feed, so everything up to the cap forms one line, one character per
  // byte.
  EXPECT_EQ(got[0].lines[0].size(), kStubDocumentLimit);
}

// A stub is already running when the restart on a taken port fails, so the final status also shows
// that the earlier one does not live on.
TEST_F(StubFixture, BusyPortFailsAndLeavesNoStubRunning) {
  start(StubMode::Normal);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is zero here, so the system picks a free port and getsockname reads it back. The
  // socket stays open until stub_start has returned, which keeps the port taken.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t busy = ntohs(a.sin_port);
  auto st = stub_start(state_, busy, std::nullopt, std::nullopt, std::nullopt, nullptr);
  ::close(fd);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Порт " + std::to_string(busy) + " уже занят — выберите другой");
  auto status = stub_status(state_);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->running);
  EXPECT_EQ(write_stub_status(*status), R"({"running":false,"port":null})");
}

TEST(NetworkPrinter, FailureTexts) {
  PrinterConfig p;
  p.name = "Кухня";
  // A host of blanks counts as no address and shows as empty in the label. The port was not set,
  // so the label carries the default 9100.
  p.host = "   ";
  EXPECT_EQ(send_to_printer(p, "x", fast_timings()).error(),
            "Принтер «Кухня» (:9100): не указан адрес");
  EXPECT_EQ(probe_paper_status(p, fast_timings()).error(),
            "Принтер «Кухня» (:9100): не указан адрес");

  // The .invalid top-level domain is reserved and never resolves, so this fails at name lookup on
  // any network.
  p.host = "nonexistent.invalid";
  EXPECT_EQ(send_to_printer(p, "x", fast_timings()).error(),
            "Принтер «Кухня» (nonexistent.invalid:9100): адрес не найден, проверьте IP");
  EXPECT_EQ(probe_paper_status(p, fast_timings()).error(),
            "Принтер «Кухня» (nonexistent.invalid:9100): адрес не найден, проверьте IP");

  // A port nobody listens on refuses.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding without listening only obtains a port number; after the close nothing answers there.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  p.host = "127.0.0.1";
  p.port = ntohs(a.sin_port);
  std::string label = "Принтер «Кухня» (127.0.0.1:" + std::to_string(p.port) + ")";
  EXPECT_EQ(send_to_printer(p, "x", fast_timings()).error(),
            label + ": отказ в подключении — проверьте адрес и порт");
  EXPECT_EQ(probe_paper_status(p, fast_timings()).error(),
            label + ": отказ в подключении — проверьте адрес и порт");
  p.check_paper = true;
  auto h = check_printer_health(p, fast_timings());
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->state, "problem");
  EXPECT_EQ(h->reason, label + ": отказ в подключении — проверьте адрес и порт");
}

// A listener that accepts into its queue but never reads: the first connection fills the queue,
// the next one cannot connect, and a large write to the first one stalls.
class StalledListener {
 public:
  // The kernel completes handshakes for a listening socket by itself, so a client can connect
  // although accept is never called. A backlog of 0 keeps that queue as short as possible.
  StalledListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~StalledListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
};

TEST(NetworkPrinter, WriteThatMakesNoProgressTimesOut) {
  StalledListener l;
  PrinterConfig p;
  p.name = "Бар";
  p.host = "127.0.0.1";
  p.port = l.port();
  // 64 << 20 is 67,108,864 bytes, meant to exceed what the socket buffers on both sides can hold,
  // so the write stalls with data left over.
  std::string big(64 << 20, 'x');
  auto r = send_to_printer(p, big, fast_timings());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Принтер «Бар» (127.0.0.1:" + std::to_string(p.port) +
                           "): не принял данные вовремя (нет бумаги или занят?)");
}

// A printer that reads the whole document and keeps the line open has taken it, once the wait
// for its side has passed.
TEST(NetworkPrinter, APrinterThatKeepsTheLineOpenPrinted) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ::listen(fd, 4);
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::atomic<bool> done{false};
  std::string got;
  // The thread works on this test's local variables by reference. It must be joined before any
  // ASSERT can return, since destroying a joinable thread ends the program. The join also makes it
  // sound to read got afterwards without a lock.
  std::thread peer([&] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    while (!done) std::this_thread::sleep_for(5ms);  // the line stays open
    ::close(c);
  });
  PrinterConfig p;
  p.name = "Бар";
  p.host = "127.0.0.1";
  p.port = ntohs(a.sin_port);
  const auto begin = std::chrono::steady_clock::now();
  auto r = send_to_printer(p, "document", fast_timings());
  const auto took = std::chrono::steady_clock::now() - begin;
  // Set only after the time is taken, so the peer holds the line open for the whole send and the
  // wait in it is really measured.
  done = true;
  peer.join();
  ::close(fd);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(got, "document");
  EXPECT_GE(took, fast_timings().printer_side);
}

TEST(NetworkPrinter, ConnectThatGetsNoAnswerTimesOut) {
  StalledListener l;
  // Fill the accept queue so that later handshakes go unanswered.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that connect returns at once even for the sockets whose handshake finds the
    // queue full.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(l.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    fillers.push_back(c);
  }
  // Gives the loopback handshakes time to settle, so the queue is full before the first send.
  std::this_thread::sleep_for(50ms);
  PrinterConfig p;
  p.name = "Бар";
  p.host = "127.0.0.1";
  p.port = l.port();
  std::string label = "Принтер «Бар» (127.0.0.1:" + std::to_string(p.port) + ")";
  // On Linux a full accept queue leaves a new handshake unanswered instead of refusing it, so the
  // connect bound expires and the text differs from a refusal.
  EXPECT_EQ(send_to_printer(p, "x", fast_timings()).error(),
            label + ": не отвечает — проверьте, что он включён и в той же сети");
  EXPECT_EQ(probe_paper_status(p, fast_timings()).error(),
            label + ": не отвечает — проверьте, что он включён и в той же сети");
  for (int c : fillers) ::close(c);
}

TEST(NetworkPrinter, ProbeDecisions) {
  struct Case {
    unsigned char b;
    PaperStatus want;
  };
  // 0x7E contains the bits of both 0x1E and 0x72, and paper out wins over near end. 0x13 and 0x92
  // each differ from the fine byte 0x12 in a single bit and must still give Unknown.
  const Case cases[] = {{0x12, PaperStatus::Fine},     {0x1E, PaperStatus::NearEnd},
                        {0x72, PaperStatus::PaperOut}, {0x7E, PaperStatus::PaperOut},
                        {0x00, PaperStatus::Unknown},  {0x13, PaperStatus::Unknown},
                        {0x92, PaperStatus::Unknown}};
  // The cast prints the failing byte as a number, so 0x13 shows as 19 and not as a control
  // character.
  for (const auto& c : cases) EXPECT_EQ(paper_status_from_byte(c.b), c.want) << int(c.b);
}

TEST(NetworkPrinter, SystemPrinterProbeIsUnknownWithoutContact) {
  PrinterConfig p;
  p.connection = Connection::System;
  p.system_name = "nowhere";
  auto r = probe_paper_status(p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, PaperStatus::Unknown);
  // A default PrinterConfig is not a system printer, so ok stays empty: no verdict, which is
  // different from false.
  PrinterHealth h = check_system_printer(PrinterConfig{});
  EXPECT_FALSE(h.ok.has_value());
  p.system_name = "  ";
  p.name = "Чек";
  h = check_system_printer(p);
  // ok is an optional, and an empty one does not equal false, so this demands a definite failure.
  // A system_name of blanks counts as none chosen.
  EXPECT_EQ(h.ok, false);
  EXPECT_EQ(h.error, "Принтер «Чек»: не выбран принтер системы");
}

}  // namespace
}  // namespace till
