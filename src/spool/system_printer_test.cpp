// System printers through the private cupsd of scripts/with-services: raw queues made with lpadmin
// point at the stub printer or at a listener that keeps every byte it gets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/spooler/spooler.h"
#include "spool/escpos.h"
#include "spool/printer_checks.h"
#include "spool/printer_output.h"
#include "stub/stub_printer.h"

namespace till {
namespace {

using namespace std::chrono_literals;

int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Keeps every byte received, connection after connection.
class CaptureListener {
 public:
  CaptureListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 8);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(c, buf, sizeof(buf), 0)) > 0) {
          std::lock_guard<std::mutex> l(mu_);
          got_.append(buf, static_cast<std::size_t>(n));
        }
        ::close(c);
      }
    });
  }
  ~CaptureListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string bytes() {
    std::lock_guard<std::mutex> l(mu_);
    return got_;
  }

 private:
  int fd_;
  std::uint16_t port_;
  std::thread thread_;
  std::mutex mu_;
  std::string got_;
};

class SystemPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TILL_TEST_CUPS") == nullptr) GTEST_SKIP() << "no private cupsd";
  }
  void add_queue(const std::string& name, std::uint16_t port) {
    ASSERT_EQ(run("lpadmin -p " + name + " -E -v socket://127.0.0.1:" + std::to_string(port)), 0);
    queues_.push_back(name);
  }
  void TearDown() override {
    for (const auto& q : queues_) run("lpadmin -x " + q);
  }
  PrinterConfig system_printer(const std::string& queue) {
    PrinterConfig p;
    p.name = "Чековый";
    p.connection = Connection::System;
    p.system_name = " " + queue + " ";
    return p;
  }
  std::vector<std::string> queues_;
};

TEST_F(SystemPrinterTest, ListsQueuesAndTheDefault) {
  add_queue("till_list_a", 9);
  add_queue("till_list_b", 9);
  ASSERT_EQ(run("lpadmin -d till_list_b"), 0);
  auto list = list_system_printers();
  ASSERT_TRUE(list.ok()) << list.error();
  int seen = 0;
  for (const auto& p : *list) {
    if (p.name == "till_list_a") {
      ++seen;
      EXPECT_FALSE(p.is_default);
      EXPECT_FALSE(p.problem.has_value());
    }
    if (p.name == "till_list_b") {
      ++seen;
      EXPECT_TRUE(p.is_default);
    }
  }
  EXPECT_EQ(seen, 2);
  ASSERT_EQ(run("cupsdisable till_list_a"), 0);
  auto status = read_system_printer_status("till_list_a");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->problem, "очередь приостановлена в Windows");
  EXPECT_EQ(read_system_printer_status("till_no_such_queue").error(),
            "не найден среди принтеров системы — проверьте, что он установлен, и выберите его "
            "заново");
}

TEST_F(SystemPrinterTest, RawJobArrivesByteIdentical) {
  CaptureListener capture;
  add_queue("till_raw", capture.port());
  std::vector<std::string> lines = {"Заказ 12", "Плов ×2 — 3 000 ₸", ""};
  Bytes bytes = build_escpos_bytes(lines, Codepage::Cp866, 17, true);
  auto r = send_to_printer(system_printer("till_raw"), bytes);
  ASSERT_TRUE(r.ok()) << r.error();
  for (int i = 0; i < 100 && capture.bytes().size() < bytes.size(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(capture.bytes(), bytes);
}

TEST_F(SystemPrinterTest, RawJobReachesTheStub) {
  StubState stub;
  stub.timings.read_timeout = 300ms;
  auto st = stub_start(stub, 0, std::nullopt, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(st.ok()) << st.error();
  add_queue("till_stub", *st->port);
  Bytes bytes = build_escpos_bytes({"Касса 1", "Итого 500 ₸"}, Codepage::Cp1251, 46, true);
  PrinterConfig p = system_printer("till_stub");
  ASSERT_TRUE(send_to_printer(p, bytes).ok());
  std::vector<StubReceipt> got;
  for (int i = 0; i < 200; ++i) {
    got = *stub_receipts(stub);
    if (!got.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines, (std::vector<std::string>{"Касса 1", "Итого 500 тг"}));
  EXPECT_EQ(got[0].bytes, bytes.size());
  EXPECT_TRUE(got[0].cut);
  PrinterHealth h = check_system_printer(p);
  EXPECT_EQ(h.ok, true);
  (void)stub_stop(stub);
}

TEST_F(SystemPrinterTest, PausedQueueIsWithdrawnAfterTheWatch) {
  CaptureListener capture;
  add_queue("till_paused", capture.port());
  ASSERT_EQ(run("cupsdisable till_paused"), 0);
  OutputTimings t;
  t.spool.watch = 800ms;
  t.spool.poll = 50ms;
  auto r = send_to_printer(system_printer("till_paused"), "\x1b@x\n", t);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Принтер «Чековый» (till_paused): задание не ушло на принтер за 10 с (очередь "
            "приостановлена в Windows) — проверьте, что принтер включён, подключён по USB и в нём "
            "есть бумага. Задание снято из очереди, печать можно повторить");
  auto status = read_system_printer_status("till_paused");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->jobs, 0u);  // withdrawn
  PrinterHealth h = check_system_printer(system_printer("till_paused"));
  EXPECT_EQ(h.ok, false);
  EXPECT_EQ(h.error, "Принтер «Чековый»: очередь приостановлена в Windows");
  auto health = check_printer_health(system_printer("till_paused"));
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->state, "problem");
  ASSERT_EQ(run("cupsenable till_paused"), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(capture.bytes(), "");  // the withdrawn job never prints later
}

TEST_F(SystemPrinterTest, CancelledJobIsAFailureNotAPrint) {
  CaptureListener capture;
  add_queue("till_cancel", capture.port());
  ASSERT_EQ(run("cupsdisable till_cancel"), 0);
  std::thread canceller([] {
    std::this_thread::sleep_for(300ms);
    run("cancel -a till_cancel");
  });
  SpoolTimings t;
  t.watch = 5000ms;
  t.poll = 50ms;
  auto begin = std::chrono::steady_clock::now();
  auto r = spool_raw_job("till_cancel", "x", "Касса: Чековый", t);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4000ms);  // no wait for the deadline
  EXPECT_NE(r.error().find("Задание снято из очереди"), std::string::npos) << r.error();
}

TEST_F(SystemPrinterTest, JobWhoseStateCannotBeReadIsAFailure) {
  CaptureListener capture;
  add_queue("till_vanish", capture.port());
  ASSERT_EQ(run("cupsdisable till_vanish"), 0);
  std::thread remover([] {
    std::this_thread::sleep_for(300ms);
    run("lpadmin -x till_vanish");
  });
  SpoolTimings t;
  t.watch = 1000ms;
  t.poll = 50ms;
  auto r = spool_raw_job("till_vanish", "x", "Касса: Чековый", t);
  remover.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "задание не ушло на принтер за 10 с (не найден среди принтеров системы — проверьте, "
            "что он установлен, и выберите его заново) — проверьте, что принтер включён, подключён "
            "по USB и в нём есть бумага. Задание снято из очереди, печать можно повторить");
}

TEST_F(SystemPrinterTest, UnknownQueue) {
  auto r = send_to_printer(system_printer("till_missing"), "x");
  EXPECT_EQ(r.error(),
            "Принтер «Чековый» (till_missing): не найден среди принтеров системы — проверьте, что "
            "он установлен, и выберите его заново");
}

}  // namespace
}  // namespace till
