// Exactly once: many kitchen jobs from the fake cloud print through a till process that is
// killed at random moments of its work (counted from its first heartbeat, whatever the
// machine's speed) and started again on the same till.sqlite, while the printer refuses
// connections for a while, claims and reports fail (5xx, 401, 429) or lose their answers after
// the server processed them, and jobs are offered again (lease end, after a failed report). With
// TILL_CAMPAIGN_DROP=1 the printer also goes through spells of resetting connections unread (a
// printer powered off mid-job or taken by a second client): those documents never reach paper
// and must be printed again.
// After the loop drained: every ticket has a complete document, at most one without the reprint
// marker; every job was reported printed; no row is left printing. Seeded and reproducible:
// TILL_CAMPAIGN_SEED, TILL_CAMPAIGN_JOBS and TILL_CAMPAIGN_KILLS choose a run
// (scripts/print-campaign runs long ones); the defaults make the short run of the test suite.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "fake_cloud.h"
#include "localdb/shared_db.h"
#include "localdb/testing/temp_dir.h"
#include "print_loop/testing/print_fixture.h"
#include "print_queue/print_queue.h"

extern char** environ;

namespace till::print_loop {
namespace {

using namespace std::chrono_literals;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// A printer on a fixed port that keeps every document it receives, and can refuse connections
// for a while (it stops listening) or drop them (it takes them and resets them unread, as the
// stub printer's drop mode does). A drop spell takes at least one connection, however long the
// till takes to come: on a busy machine a spell that ended before the till connected would
// leave the run without a single dropped connection.
class CampaignPrinter {
 public:
  CampaignPrinter() {
    listen_on(0);
    thread_ = std::thread([this] { run(); });
  }
  ~CampaignPrinter() {
    stop_ = true;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
      }
    }
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  void refuse(bool on) { refusing_ = on; }
  void drop(bool on) {
    if (on && !dropping_) {
      ++spells_;
      owed_ = true;
    }
    dropping_ = on;
  }
  std::size_t dropped() const { return dropped_; }
  std::size_t drop_spells() const { return spells_; }
  std::vector<std::string> documents() {
    std::lock_guard<std::mutex> l(mu_);
    return docs_;
  }

 private:
  void listen_on(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return;
    }
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::lock_guard<std::mutex> l(mu_);
    fd_ = fd;
  }
  void run() {
    while (!stop_) {
      if (refusing_) {
        {
          std::lock_guard<std::mutex> l(mu_);
          if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
          }
        }
        std::this_thread::sleep_for(10ms);
        continue;
      }
      int fd;
      {
        std::lock_guard<std::mutex> l(mu_);
        fd = fd_;
      }
      if (fd < 0) {
        listen_on(port_);
        continue;
      }
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      const bool owed = owed_.exchange(false);
      if (dropping_ || owed) {
        linger abort{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(c);
        ++dropped_;
        continue;
      }
      std::string got;
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
      ::close(c);
      std::lock_guard<std::mutex> l(mu_);
      docs_.push_back(std::move(got));
    }
  }
  std::mutex mu_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<bool> dropping_{false};
  std::atomic<std::size_t> dropped_{0};
  std::atomic<bool> owed_{false};  // the spell begun last has not dropped a connection yet
  std::atomic<std::size_t> spells_{0};
  std::thread thread_;
  std::vector<std::string> docs_;
};

pid_t spawn_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(ExactlyOnce, KilledTillsAndFailingPeersPrintEveryTicketOnce) {
  const std::uint64_t seed = env_number("TILL_CAMPAIGN_SEED", 20261214);
  const std::size_t jobs = env_number("TILL_CAMPAIGN_JOBS", 24);
  const std::size_t kills = env_number("TILL_CAMPAIGN_KILLS", 6);
  const bool drops = env_number("TILL_CAMPAIGN_DROP", 0) != 0;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  ::till::testing::TempDir dir;
  fake_cloud::FakeCloud cloud;
  const std::string token = cloud.add_device(fake_cloud::PairMode::Legacy);
  cloud.print().set_lease_ms(1500);
  cloud.print().set_reoffer_failed(true);
  if (pick(0, 1)) cloud.print().set_capabilities({"print_wait"});
  cloud.print().set_max_wait_ms(200);
  CampaignPrinter printer;

  auto job_fields = [](std::size_t i) {
    const std::string order = "o" + std::to_string(i);
    return json::Json{
        {"ticket", {{"orderId", order}, {"roundId", "r1"}}},
        {"rendered",
         {{"variants",
           json::Json::array({{{"width", 48},
                               {"station", false},
                               {"lines", {"K kitchen:" + order + ":r1", "Суп", "Хлеб"}}}})}}}};
  };
  std::size_t added = 0;
  auto add_jobs = [&](std::size_t n) {
    for (std::size_t k = 0; k < n && added < jobs; ++k, ++added) {
      cloud.print().add_kitchen_job("job-" + std::to_string(added), job_fields(added));
    }
  };
  auto faults = [&] {
    // Without drops the draws stay those of earlier runs, so that their seeds reproduce.
    switch (pick(0, drops ? 9 : 7)) {
      case 0:
        cloud.script("POST", "/device/print-jobs/claim", fake_cloud::reply(503, "{}"));
        break;
      case 1:
        cloud.script("POST", "/device/print-jobs/claim", fake_cloud::reply(401, "{}"));
        break;
      case 2:
        cloud.print().drop_answers("claim", 1);
        break;
      case 3:
        cloud.print().drop_answers("report", static_cast<std::size_t>(pick(1, 3)));
        break;
      case 4:
        printer.refuse(true);
        break;
      case 5:
        printer.refuse(false);
        break;
      case 8:
        printer.drop(true);
        break;
      case 9:
        printer.drop(false);
        break;
      default:
        break;
    }
  };
  // Reports refused with a status: the report path holds the job id.
  auto refuse_reports = [&] {
    const std::string id = "job-" + std::to_string(pick(0, static_cast<int>(jobs) - 1));
    for (const char* action : {"printed", "failed"}) {
      cloud.script("POST", "/device/print-jobs/" + id + "/" + action,
                   fake_cloud::reply(pick(0, 1) ? 429 : 500, "{}"));
    }
  };

  const std::string child = std::string(TILL_CAMPAIGN_CHILD);
  const std::vector<std::string> args = {
      child, (dir.path() / "till.sqlite").string(), cloud.base_url(), cloud.ca_file(),
      token, std::to_string(printer.port())};
  for (std::size_t k = 0; k < kills; ++k) {
    add_jobs(jobs / (kills + 1) + 1);
    const std::size_t beats = cloud.count("POST", "/device/heartbeat");
    pid_t pid = spawn_child(args);
    ASSERT_GT(pid, 0);
    // The till's life counts from its first heartbeat at the server: on a busy machine its start
    // (the database, the device key, TLS) takes as long as a whole life, and tills killed before
    // they are at work would leave the kills and the printer's faults nothing to meet.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         cloud.count("POST", "/device/heartbeat") == beats &&
         std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(20ms);
    const int life = pick(150, 900);
    for (int t = 0; t < life; t += 50) {
      if (pick(0, 3) == 0) faults();
      if (pick(0, 5) == 0) refuse_reports();
      std::this_thread::sleep_for(50ms);
    }
    kill_child(pid);
  }
  add_jobs(jobs);
  printer.refuse(false);
  printer.drop(false);

  // The last run drains everything.
  pid_t pid = spawn_child(args);
  ASSERT_GT(pid, 0);
  auto drained = [&] {
    for (const auto& j : cloud.print().jobs())
      if (j.state != "done") return false;
    return true;
  };
  // Every ticket's documents as the printer kept them: the complete ones, and those without the
  // marker.
  std::map<std::string, int> complete, unmarked;
  std::size_t marked_count = 0;
  auto tally = [&] {
    complete.clear();
    unmarked.clear();
    marked_count = 0;
    for (const auto& bytes : printer.documents()) {
      auto lines = testing::document_lines(bytes, Codepage::Cp866);
      bool marked = !lines.empty() && lines[0].find("ПОВТОРНАЯ ПЕЧАТЬ") != std::string::npos;
      std::string key;
      for (const auto& line : lines) {
        if (line.rfind("K ", 0) == 0) {
          key = line.substr(2);
          break;
        }
      }
      if (key.empty()) continue;
      if (!marked) ++unmarked[key];
      if (marked) ++marked_count;
      if (bytes.size() >= 4 && bytes.substr(bytes.size() - 4) == std::string("\x1dV\x42\x00", 4))
        ++complete[key];
    }
  };
  // The till writes its last rows, and the printer keeps the last documents, after the server has
  // the last report (a printer that keeps the line open is left before it has read the document):
  // they are waited for, as long as a busy machine needs, before the till is stopped.
  std::shared_ptr<localdb::SharedDb> live;
  auto settled = [&] {
    tally();
    for (std::size_t i = 0; i < jobs; ++i) {
      if (complete["kitchen:o" + std::to_string(i) + ":r1"] < 1) return false;
    }
    if (!live) {
      auto opened = localdb::open_local_db(dir.path() / "till.sqlite");
      if (!opened) return false;
      live = std::move(opened).value();
    }
    auto lock = live->lock();
    if (!lock) return false;
    auto printing = list_print_jobs_in_state(lock->conn(), PrintJobState::Printing, 1);
    return printing.ok() && printing->empty();
  };
  const bool done = testing::eventually(drained, 120s);
  if (done) testing::eventually(settled, 30s);
  live.reset();
  kill_child(pid);
  ASSERT_TRUE(done) << "jobs left unreported";

  // Every ticket: at least one complete document, at most one without the marker.
  tally();
  std::size_t offers = 0;
  for (const auto& j : cloud.print().jobs()) offers += j.offers;
  // What the run went through, for the record of long runs.
  std::printf(
      "seed %llu: %zu jobs, %zu offers, %zu reports, %zu documents, %zu marked, %zu dropped in "
      "%zu drop spells\n",
      static_cast<unsigned long long>(seed), jobs, offers, cloud.print().reports().size(),
      printer.documents().size(), marked_count, printer.dropped(), printer.drop_spells());
  for (std::size_t i = 0; i < jobs; ++i) {
    const std::string key = "kitchen:o" + std::to_string(i) + ":r1";
    SCOPED_TRACE(key);
    EXPECT_GE(complete[key], 1);
    EXPECT_LE(unmarked[key], 1);
  }
  auto db = localdb::open_local_db(dir.path() / "till.sqlite");
  ASSERT_TRUE(db.ok());
  auto lock = (*db)->lock();
  ASSERT_TRUE(lock.ok());
  auto printing = list_print_jobs_in_state(lock->conn(), PrintJobState::Printing, 1000);
  ASSERT_TRUE(printing.ok());
  EXPECT_TRUE(printing->empty());
}

}  // namespace
}  // namespace till::print_loop
