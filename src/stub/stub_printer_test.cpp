#include "stub/stub_printer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "spool/escpos.h"

namespace till {
namespace {

TEST(StubDecode, LinesCutAndCodePages) {
  auto d = decode_stub_receipt(build_escpos_bytes({"Щи", "", "«Бар»"}, Codepage::Cp1251, 46, true),
                               17, 46);
  EXPECT_EQ(d.lines, (std::vector<std::string>{"Щи", "", "«Бар»"}));
  EXPECT_TRUE(d.cut);
  // With another cp1251 number the stream stays IBM866.
  auto bytes = build_escpos_bytes({"Щи"}, Codepage::Cp1251, 46, false);
  d = decode_stub_receipt(bytes, 17, 50);
  EXPECT_EQ(d.lines, std::vector<std::string>{decode_codepage("\xD9\xE8", Codepage::Cp866)});
  EXPECT_FALSE(d.cut);
}

TEST(StubDecode, CommandsAndEdges) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    bool cut;
  };
  const Case cases[] = {
      {"ab", {"ab"}, false},    // no final LF keeps the last line
      {"ab\n", {"ab"}, false},  // a final LF adds no empty line
      {"a\x1b"
       "E\x01"
       "b\n",
       {"ab"},
       false},  // unknown ESC takes 3 bytes
      {"a\x1bp\x00\x19\xfa"
       "b"s,
       {"ab"},
       false},  // ESC p takes 5
      {"a\x1d\x56\x00"
       "b"s,
       {"ab"},
       true},
      {"a\x1d\x56\x42\x00"
       "b"s,
       {"ab"},
       true},  // GS V 66 takes 4
      {"a\x1d\x4c\x01\x02"
       "b",
       {"ab"},
       false},
      {"a\x07\x1b", {"a"}, false},    // a lone ESC at the end
      {"a\x1bp\x00"s, {"a"}, false},  // a cut-off command ends the walk
  };
  for (const auto& c : cases) {
    auto d = decode_stub_receipt(c.bytes, 17, 46);
    EXPECT_EQ(d.lines, c.lines);
    EXPECT_EQ(d.cut, c.cut);
  }
}

TEST(StubState, EndsARunningStubWhenItGoesAway) {
  auto state = std::make_unique<StubState>();
  state->timings.accept_pause = std::chrono::milliseconds(5);
  ASSERT_TRUE(stub_start(*state, 0, std::nullopt, std::nullopt, std::nullopt, nullptr).ok());
  state.reset();  // joins the stub's thread instead of ending the program
}

// A printer's connection: sends `bytes`, shuts its side and reads until the stub closes the
// connection (it has then kept the document) or 20 s went by. Answers whether the stub closed it.
bool print_to(std::uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool closed = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
      ::shutdown(fd, SHUT_WR) == 0) {
    char c;
    closed = ::recv(fd, &c, 1, 0) == 0;
  }
  ::close(fd);
  return closed;
}

TEST(StubPrinter, TakesADocumentWhenItComesAndStopsAtOnceWhateverItsPause) {
  // With an hour's pause, a stub that slept between looks for a connection would keep the
  // printer waiting and its stop would hang.
  StubTimings t;
  t.accept_pause = std::chrono::hours(1);
  auto receipts = std::make_shared<StubReceiptList>();
  auto h = start_stub_printer(0, 17, 46, StubMode::Normal, receipts, nullptr, t);
  ASSERT_TRUE(h.ok());
  for (const char* text : {"Борщ", "Плов"}) {
    ASSERT_TRUE(print_to(h->port, build_escpos_bytes({text}, Codepage::Cp1251, 46, true))) << text;
  }
  std::vector<std::string> kept;
  {
    auto guard = receipts->mu.lock();
    ASSERT_TRUE(guard.ok());
    for (const auto& r : receipts->items) kept.push_back(r.lines.at(0));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"Плов", "Борщ"}));
  stop_stub_printer(*h);
}

TEST(StubRecords, JsonForms) {
  StubReceipt r{3, 1700000000000, {"a\"b", ""}, true, 12};
  EXPECT_EQ(write_stub_receipt(r),
            R"({"id":3,"receivedAt":1700000000000,"lines":["a\"b",""],"cut":true,"bytes":12})");
  EXPECT_EQ(write_stub_status({true, 9100}), R"({"running":true,"port":9100})");
  EXPECT_EQ(parse_stub_mode("noPaper"), StubMode::NoPaper);
  EXPECT_FALSE(parse_stub_mode("nopaper").has_value());
  EXPECT_FALSE(stub_mode_from_json(json::Json())->has_value());
  EXPECT_EQ(**stub_mode_from_json("slow"), StubMode::Slow);
  EXPECT_EQ(**stub_mode_from_json(*json::parse(R"({"silent":null})")), StubMode::Silent);
  EXPECT_EQ(stub_mode_from_json("loud").error(),
            "unknown variant `loud`, expected one of `normal`, `noPaper`, `silent`, `slow`");
}

}  // namespace
}  // namespace till
