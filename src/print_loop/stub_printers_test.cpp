// The print loop with real printer output: kitchen jobs claimed from the fake cloud over TLS
// print on stub printers over TCP, one per port, counted by their receipt events; with a private
// cupsd (scripts/with-services) one station prints through a CUPS raw queue to a stub.
#include <gtest/gtest.h>

#include <cstdlib>

#include "print_loop/testing/print_fixture.h"
#include "stub/stub_printer.h"

namespace till::print_loop {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::printer;

// Counts "stub-printer:receipt" per stub and keeps the payloads.
class ReceiptEvents : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (event != "stub-printer:receipt") return;
    std::lock_guard<std::mutex> l(mu_);
    payloads_.push_back(std::move(payload));
  }
  std::size_t count() {
    std::lock_guard<std::mutex> l(mu_);
    return payloads_.size();
  }
  std::vector<std::string> payloads() {
    std::lock_guard<std::mutex> l(mu_);
    return payloads_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> payloads_;
};

struct Stub {
  StubState state;
  std::shared_ptr<ReceiptEvents> events = std::make_shared<ReceiptEvents>();
  std::uint16_t port = 0;
  explicit Stub(StubMode mode = StubMode::Normal) { start(mode); }
  // Starts again in that mode, on the same port once it has one.
  void start(StubMode mode) {
    auto st = stub_start(state, port, std::nullopt, std::nullopt, mode, events);
    EXPECT_TRUE(st.ok()) << st.error();
    if (st) port = *st->port;
  }
};

class StubPrinters : public testing::PrintFixture {
 protected:
  void use_real_output() { make_printing(PrinterIo::real()); }
  static json::Json job(const std::string& order, const std::string& station) {
    return {
        {"ticket",
         {{"orderId", order},
          {"roundId", "r1"},
          {"station", {{"id", station}, {"name", station}}}}},
        {"stationCount", 3},
        {"rendered",
         {{"variants", json::Json::array({{{"width", 48},
                                           {"station", true},
                                           {"lines", {"Цех " + station, "Заказ " + order}}}})}}}};
  }
};

TEST_F(StubPrinters, EachStationOnItsOwnPrinter) {
  Stub a, b, c;
  auto pa = printer("A", 48, {"hot"}, false);
  auto pb = printer("B", 48, {"cold"}, false);
  auto pc = printer("C", 48, {"bar"}, false);
  pa.port = a.port;
  pb.port = b.port;
  pc.port = c.port;
  set_printers({pa, pb, pc});
  use_real_output();
  cloud.print().add_kitchen_job("j-hot", job("o1", "hot"));
  cloud.print().add_kitchen_job("j-cold", job("o1", "cold"));
  cloud.print().add_kitchen_job("j-bar", job("o1", "bar"));
  milliseconds backoff = config.claim_idle_wait;
  claim_pass(*p, backoff);
  ASSERT_TRUE(eventually([&] { return cloud.print().reports().size() == 3; }));
  ASSERT_TRUE(
      eventually([&] { return a.events->count() + b.events->count() + c.events->count() == 3; }));
  EXPECT_EQ(a.events->count(), 1u);
  EXPECT_EQ(b.events->count(), 1u);
  EXPECT_EQ(c.events->count(), 1u);
  EXPECT_NE(a.events->payloads()[0].find("Цех hot"), std::string::npos);
  for (const auto& r : cloud.print().reports()) EXPECT_EQ(r.action, "printed");
}

// A printer that drops the connection unread: the ticket is reported failed with the printer's
// text, and once the printer is back and the job offered again it is on paper once.
TEST_F(StubPrinters, APrinterThatDropsTheConnectionFailsTheTicketUntilItPrints) {
  Stub s(StubMode::Drop);
  auto pa = printer("A", 48, {"hot"}, false);
  pa.port = s.port;
  set_printers({pa});
  // Waits long enough for the printer's side that a slow machine still sees the reset: the
  // reset ends the wait, so the bound is only reached by a stub that never got to run.
  OutputTimings out;
  out.printer_side = 30s;
  make_printing(PrinterIo::real(out));
  cloud.print().set_reoffer_failed(true);
  cloud.print().add_kitchen_job("j-hot", job("o3", "hot"));
  milliseconds backoff = config.claim_idle_wait;
  claim_pass(*p, backoff);
  ASSERT_TRUE(eventually([&] { return cloud.print().reports().size() == 1; }));
  const auto failed = cloud.print().reports().at(0);
  EXPECT_EQ(failed.action, "failed");
  EXPECT_NE(failed.body.dump().find("связь оборвалась при печати"), std::string::npos)
      << failed.body.dump();
  EXPECT_EQ(s.events->count(), 0u);

  s.start(StubMode::Normal);
  ASSERT_TRUE(eventually([&] {
    claim_pass(*p, backoff);
    return s.events->count() == 1 && cloud.print().reports().size() == 2;
  }));
  EXPECT_EQ(cloud.print().reports().at(1).action, "printed");
  EXPECT_NE(s.events->payloads().at(0).find("Заказ o3"), std::string::npos);
}

TEST_F(StubPrinters, AStationThroughACupsRawQueue) {
  if (std::getenv("TILL_TEST_CUPS") == nullptr) GTEST_SKIP() << "no private cupsd";
  Stub s;
  ASSERT_EQ(std::system(("lpadmin -p till_loop_bar -E -v socket://127.0.0.1:" +
                         std::to_string(s.port) + " >/dev/null 2>&1")
                            .c_str()),
            0);
  auto bar = printer("bar-printer", 48, {"bar"}, false);
  bar.connection = Connection::System;
  bar.system_name = "till_loop_bar";
  set_printers({bar});
  use_real_output();
  cloud.print().add_kitchen_job("j-bar", job("o2", "bar"));
  milliseconds backoff = config.claim_idle_wait;
  claim_pass(*p, backoff);
  EXPECT_TRUE(eventually([&] { return s.events->count() == 1; }, 20000ms));
  EXPECT_TRUE(eventually([&] { return cloud.print().reports().size() == 1; }, 20000ms));
  std::system("lpadmin -x till_loop_bar >/dev/null 2>&1");
  EXPECT_NE(s.events->payloads().at(0).find("Заказ o2"), std::string::npos);
}

}  // namespace
}  // namespace till::print_loop
