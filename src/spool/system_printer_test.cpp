// System printers through the private cupsd of scripts/with-services: raw queues made with lpadmin
// point at the stub printer or at a listener that keeps every byte it gets.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Polls until `done` holds or 30 s have passed, for a busy machine; answers `done`.
bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Waits until `lpstat` (an lpstat -o command line) lists a job: the job is in its queue, no longer
// on its way to it.
bool job_listed(const std::string& lpstat) {
  return eventually([&] { return run(lpstat + " | grep -q .") == 0; });
}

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
  EXPECT_EQ(status->problem, "очередь печати приостановлена в системе");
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
  eventually([&] { return capture.bytes().size() >= bytes.size(); });
  EXPECT_EQ(capture.bytes(), bytes);
}

TEST_F(SystemPrinterTest, RawJobReachesTheStub) {
  StubState stub;
  // The backend's end of stream ends the read; the bound is only reached by a backend held up
  // before or between its bytes, whose document a short bound would cut or drop.
  stub.timings.read_timeout = 30s;
  auto st = stub_start(stub, 0, std::nullopt, std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(st.ok()) << st.error();
  add_queue("till_stub", *st->port);
  Bytes bytes = build_escpos_bytes({"Касса 1", "Итого 500 ₸"}, Codepage::Cp1251, 46, true);
  PrinterConfig p = system_printer("till_stub");
  ASSERT_TRUE(send_to_printer(p, bytes).ok());
  std::vector<StubReceipt> got;
  eventually([&] {
    got = *stub_receipts(stub);
    return !got.empty();
  });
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
            "печати приостановлена в системе) — проверьте, что принтер включён, подключён по "
            "USB и в нём есть бумага. Задание снято из очереди, печать можно повторить");
  auto status = read_system_printer_status("till_paused");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->jobs, 0u);  // withdrawn
  PrinterHealth h = check_system_printer(system_printer("till_paused"));
  EXPECT_EQ(h.ok, false);
  EXPECT_EQ(h.error, "Принтер «Чековый»: очередь печати приостановлена в системе");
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
  // Cancelled once the job waits in the queue: a cancel sent before the job arrived would cancel
  // nothing.
  std::thread canceller([] {
    if (job_listed("lpstat -o till_cancel")) run("cancel -a till_cancel");
  });
  SpoolTimings t;
  t.watch = 120000ms;  // far beyond the cancel, however slow the machine
  t.poll = 50ms;
  auto begin = std::chrono::steady_clock::now();
  auto r = spool_raw_job("till_cancel", "x", "Касса: Чековый", t);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, t.watch);  // no wait for the deadline
  EXPECT_NE(r.error().find("Задание снято из очереди"), std::string::npos) << r.error();
}

TEST_F(SystemPrinterTest, JobRemovedWithItsQueueIsAFailure) {
  CaptureListener capture;
  add_queue("till_vanish", capture.port());
  ASSERT_EQ(run("cupsdisable till_vanish"), 0);
  // Removed once the job waits in it: a queue removed before the job arrived refuses the job.
  std::thread remover([] {
    if (job_listed("lpstat -o till_vanish")) run("lpadmin -x till_vanish");
  });
  SpoolTimings t;
  t.watch = 120000ms;  // the removal ends the watch; the deadline would end it as paused
  t.poll = 50ms;
  auto r = spool_raw_job("till_vanish", "x", "Касса: Чековый", t);
  remover.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "задание не ушло на принтер за 10 с (не найден среди принтеров системы — проверьте, "
            "что он установлен, и выберите его заново) — проверьте, что принтер включён, подключён "
            "по USB и в нём есть бумага. Задание снято из очереди, печать можно повторить");
}

// A cupsd of the test's own, set up as Debian's is by default except that it keeps no job history:
// a job is dropped the moment it is done, and asking for it is answered "not found".
class NoHistoryCups {
 public:
  NoHistoryCups() {
    char tmpl[] = "/tmp/till-cups-nohistory.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    namespace fs = std::filesystem;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : {"spool", "cache", "state", "log", "tmp", "ppd"})
      fs::create_directory(dir_ / d);
    for (const char* d : {"spool", "tmp"}) fs::permissions(dir_ / d, fs::perms::all);
    socket_ = (dir_ / "cups.sock").string();
    std::ofstream(dir_ / "cups-files.conf")
        << "ServerRoot " << dir_.string() << "\nRequestRoot " << (dir_ / "spool").string()
        << "\nTempDir " << (dir_ / "tmp").string() << "\nCacheDir " << (dir_ / "cache").string()
        << "\nStateDir " << (dir_ / "state").string() << "\nAccessLog "
        << (dir_ / "log/access_log").string() << "\nErrorLog " << (dir_ / "log/error_log").string()
        << "\nPageLog " << (dir_ / "log/page_log").string() << "\nUser lp\nGroup lp\n";
    std::ofstream(dir_ / "cupsd.conf")
        << "Listen " << socket_ << "\nWebInterface No\nBrowsing No\nLogLevel warn\n"
        << "PreserveJobHistory No\n"
        << "<Location />\n  Order allow,deny\n  Allow localhost\n</Location>\n"
        << "<Location /admin>\n  Order allow,deny\n  Allow localhost\n</Location>\n";
    std::string conf = (dir_ / "cupsd.conf").string();
    std::string files = (dir_ / "cups-files.conf").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~NoHistoryCups() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Waits until the daemon answers, as long as it keeps running.
  bool wait_ready() {
    for (;;) {
      if (answers()) return true;
      if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The daemon takes connections on its socket (lpstat -r exits 0 either way, so it cannot tell).
  bool answers() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", socket_.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // A command line of the CUPS tools aimed at this daemon.
  std::string cli(const std::string& cmd) const { return "CUPS_SERVER=" + socket_ + " " + cmd; }
  // Runs f on a thread whose CUPS calls go to this daemon (the server is chosen per thread).
  void on_this_server(const std::function<void()>& f) const { on_server(socket_, f); }
  static void on_server(const std::string& server, const std::function<void()>& f) {
    std::thread t([&] {
      cupsSetServer(server.c_str());
      f();
    });
    t.join();
  }
  const std::string& socket() const { return socket_; }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

class NoHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TILL_TEST_CUPS") == nullptr) GTEST_SKIP() << "no cupsd";
    ASSERT_TRUE(cups_.wait_ready()) << "the test's own cupsd did not start";
  }
  NoHistoryCups cups_;
};

// Without job history the daemon forgets a printed job at once: the watch must count it as
// printed, or the receipt on paper is printed again.
TEST_F(NoHistoryTest, ForgottenJobIsPrintedOnce) {
  CaptureListener capture;
  ASSERT_EQ(run(cups_.cli("lpadmin -p till_nohist -E -v socket://127.0.0.1:" +
                          std::to_string(capture.port()))),
            0);
  Bytes bytes = build_escpos_bytes({"Чек 7", "Итого 1 200 ₸"}, Codepage::Cp866, 17, true);
  PrinterConfig p;
  p.name = "Чековый";
  p.connection = Connection::System;
  p.system_name = "till_nohist";
  Status r;
  SpoolJobState after = SpoolJobState::Pending;
  cups_.on_this_server([&] {
    OutputTimings t;
    t.spool.watch = std::chrono::milliseconds(20000);  // long enough for a loaded machine
    t.spool.poll = 50ms;
    r = send_to_printer(p, bytes, t);
    after = query_spool_job("till_nohist", 1);  // the first job of a fresh daemon
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(after, SpoolJobState::Forgotten);
  eventually([&] { return capture.bytes().size() >= bytes.size(); });
  EXPECT_EQ(capture.bytes(), bytes);
}

// "Not found" is the daemon's own answer about a job; no answer at all says nothing about it.
TEST_F(NoHistoryTest, OnlyTheDaemonsNotFoundMeansForgotten) {
  ASSERT_EQ(run(cups_.cli("lpadmin -p till_nohist_q -E -v socket://127.0.0.1:9")), 0);
  SpoolJobState unknown_job = SpoolJobState::Pending;
  cups_.on_this_server([&] { unknown_job = query_spool_job("till_nohist_q", 4242); });
  EXPECT_EQ(unknown_job, SpoolJobState::Forgotten);

  cups_.stop();
  SpoolJobState daemon_down = SpoolJobState::Pending;
  cups_.on_this_server([&] { daemon_down = query_spool_job("till_nohist_q", 4242); });
  EXPECT_EQ(daemon_down, SpoolJobState::Unknown);
}

// A job the daemon loses track of because the daemon stopped is not taken as printed.
TEST_F(NoHistoryTest, DaemonGoneDuringTheWatchIsAFailure) {
  ASSERT_EQ(run(cups_.cli("lpadmin -p till_nohist_off -E -v socket://127.0.0.1:9")), 0);
  ASSERT_EQ(run(cups_.cli("cupsdisable till_nohist_off")), 0);
  Status r;
  cups_.on_this_server([&] {
    std::thread stopper([&] {
      // Stop the daemon once the job is in its queue (a wait with an end: a job withdrawn at the
      // watch's deadline is never listed).
      job_listed(cups_.cli("lpstat -o till_nohist_off"));
      cups_.stop();
    });
    SpoolTimings t;
    t.watch = 5000ms;  // the daemon stops well within it, even on a loaded machine
    t.poll = 50ms;
    r = spool_raw_job("till_nohist_off", "x", "Касса: Чековый", t);
    stopper.join();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Задание снято из очереди"), std::string::npos) << r.error();
}

TEST_F(SystemPrinterTest, UnknownQueue) {
  auto r = send_to_printer(system_printer("till_missing"), "x");
  EXPECT_EQ(r.error(),
            "Принтер «Чековый» (till_missing): не найден среди принтеров системы — проверьте, что "
            "он установлен, и выберите его заново");
}

}  // namespace
}  // namespace till
