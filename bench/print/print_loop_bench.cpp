// One claim carried to paper: three kitchen jobs for three stations claimed from the fake cloud
// over TLS, stored in till.sqlite and printed on three loopback printer listeners, timed from the
// claim request to the last byte at the third listener. The floor, in the same run, is what
// printing exactly once cannot do without: one authorised POST to the same fake, one durable
// commit of the claim answer's three queue rows (bare prepared statements on a till.sqlite with
// the same pragmas), and the same three documents written straight to the same listeners. A
// second floor without the commit is kept for comparison. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/ratio_reporter.h"
#include "fake_cloud.h"
#include "localdb/shared_db.h"
#include "net/key_record.h"
#include "net/net_state.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "print_loop/print_loop.h"
#include "spool/escpos.h"

namespace {

using namespace till;
using namespace std::chrono_literals;

// Counts the documents that arrived whole (the connection closed after them).
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::close(c);
        {
          std::lock_guard<std::mutex> l(mu_);
          ++count_;
        }
        cv_.notify_all();
      }
    });
  }
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::uint64_t count() {
    std::lock_guard<std::mutex> l(mu_);
    return count_;
  }
  bool wait_for(std::uint64_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, 10s, [&] { return count_ >= n; });
  }

 private:
  int fd_;
  std::uint16_t port_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t count_ = 0;
};

struct World {
  fake_cloud::FakeCloud cloud;
  std::filesystem::path dir;
  std::shared_ptr<net::NetState> net;
  ThreadPool tasks{4, "tasks"};
  ThreadPool blocking{2, "blocking"};
  Listener listeners[3];
  std::vector<PrinterConfig> printers;
  std::shared_ptr<print_loop::Printing> printing;
  std::uint64_t next_job = 0;
  Bytes document =
      build_escpos_bytes({"Цех", "Заказ 12", "Плов ×2", "Чай"}, Codepage::Cp866, 17, true);

  World() {
    char tmpl[] = "/tmp/till-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto db = localdb::open_local_db(dir / "till.sqlite");
    if (!db) std::abort();
    auto backend = std::make_shared<credentials::MemoryCredentialBackend>();
    backend->put(
        credentials::kTillService, credentials::kDeviceTokenEntry,
        net::serialize_device_key_record(
            {net::KeyKind::Legacy, SecretString(cloud.add_device(fake_cloud::PairMode::Legacy)),
             cloud.base_url()})
            .reveal());
    net::NetOptions options;
    options.http.extra_ca_file = cloud.ca_file();
    std::string url = cloud.base_url();
    net =
        std::move(net::new_net_state(
                      std::make_shared<credentials::DeviceKeyStore>(
                          std::make_shared<credentials::CredentialStore>(backend)),
                      [url] { return std::optional<std::string>(url); }, "bench", nullptr, options)
                      .value());
    for (int i = 0; i < 3; ++i) {
      PrinterConfig p;
      p.id = "p" + std::to_string(i);
      p.name = p.id;
      p.host = "127.0.0.1";
      p.port = listeners[i].port();
      p.width = 48;
      p.stations = {"s" + std::to_string(i)};
      p.kitchen_default = false;
      printers.push_back(p);
    }
    print_loop::PrintEnv env;
    env.tasks = &tasks;
    env.blocking = &blocking;
    env.log = [](LogLevel, std::string_view, std::string_view) {};
    auto list = printers;
    printing = print_loop::build_printing_state(
        net, std::move(db).value(),
        [list] {
          print_loop::PrintContext ctx;
          ctx.printers = list;
          return ctx;
        },
        [](const print_loop::PrintEvent&) {}, "bench", print_loop::PrintLoopConfig{},
        std::move(env));
  }
  ~World() {
    printing->stop();
    std::filesystem::remove_all(dir);
  }

  void add_jobs() {
    for (int i = 0; i < 3; ++i) {
      const std::string order = "o" + std::to_string(next_job);
      const std::string station = "s" + std::to_string(i);
      cloud.print().add_kitchen_job(
          "job-" + std::to_string(next_job++),
          {{"ticket",
            {{"orderId", order},
             {"roundId", "r1"},
             {"station", {{"id", station}, {"name", station}}}}},
           {"stationCount", 3},
           {"rendered",
            {{"variants",
              nlohmann::json::array({{{"width", 48},
                                      {"station", true},
                                      {"lines", {station, "Заказ 12", "Плов ×2", "Чай"}}}})}}}});
    }
  }

  bool post() {
    net::ServerRequest request;
    request.method = "POST";
    request.path = "/device/heartbeat";
    request.headers = {{"accept", "application/json"}};
    request.body = R"({"appVersion":"bench","printerCount":3})";
    auto raw = net::send_device_request(*net, request);
    if (!raw) return false;
    auto answer = net::read_server_response(std::move(raw).value());
    return answer && answer->status == 200;
  }

  // The three queue rows of one claim answer, claimed, in one durable transaction.
  std::shared_ptr<localdb::SharedDb> floor_db;
  std::uint64_t floor_rows = 0;
  std::string floor_ticket =
      R"({"legacyKeys":[],"raw":{"orderId":"o1","roundId":"r1"},"station":{"id":"s0","name":"s0"},)"
      R"("stationCount":3,"variants":[{"lines":["s0","Заказ 12","Плов ×2","Чай"],"station":true,)"
      R"("width":48}]})";
  bool commit_rows() {
    if (!floor_db) floor_db = localdb::open_local_db(dir / "floor.sqlite").value();
    auto lock = floor_db->lock();
    if (!lock) return false;
    auto& conn = lock->conn();
    if (!conn.exec("BEGIN")) return false;
    for (int i = 0; i < 3; ++i) {
      auto st = conn.prepare_cached(
          "INSERT INTO print_queue (id, source, claim_id, lease_until, ticket_key, kind, order_id, "
          "number, station_name, ticket, state, reprint, results, error, created_at, claimed_at, "
          "updated_at) VALUES (?, 'server', 'c', 1, ?, 'order', 'o1', 12, 's', ?, 'printing', 0, "
          "NULL, NULL, 1, 1, 1)");
      if (!st) return false;
      const std::string id = "floor-" + std::to_string(floor_rows++);
      const std::string key = "kitchen:o1:r1:" + id;
      sqlite3_bind_text(st->get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st->get(), 2, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st->get(), 3, floor_ticket.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(st->get()) != SQLITE_DONE) return false;
    }
    return conn.exec("COMMIT").ok();
  }

  bool write_straight(Listener& l) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(l.port());
    bool ok =
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, document.data(), document.size(), 0) == static_cast<ssize_t>(document.size());
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return ok;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_FloorPostAndStraightBytes(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::uint64_t want[3];
    for (int i = 0; i < 3; ++i) want[i] = w.listeners[i].count() + 1;
    if (!w.post()) state.SkipWithError("POST failed");
    for (auto& l : w.listeners) w.write_straight(l);
    for (int i = 0; i < 3; ++i) {
      if (!w.listeners[i].wait_for(want[i])) state.SkipWithError("a document did not arrive");
    }
  }
}
// A fixed number of rounds: every round opens three loopback connections, and thousands of them
// in a row would use up the ephemeral ports (TIME_WAIT) that the next benchmark needs.
BENCHMARK(BM_FloorPostAndStraightBytes)->UseRealTime()->Iterations(300);

void BM_FloorPostCommitAndStraightBytes(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::uint64_t want[3];
    for (int i = 0; i < 3; ++i) want[i] = w.listeners[i].count() + 1;
    if (!w.post()) state.SkipWithError("POST failed");
    if (!w.commit_rows()) state.SkipWithError("the queue rows were not committed");
    for (auto& l : w.listeners) w.write_straight(l);
    for (int i = 0; i < 3; ++i) {
      if (!w.listeners[i].wait_for(want[i])) state.SkipWithError("a document did not arrive");
    }
  }
}
BENCHMARK(BM_FloorPostCommitAndStraightBytes)->UseRealTime()->Iterations(300);

void BM_ClaimToLastByte(benchmark::State& state) {
  World& w = world();
  std::chrono::milliseconds backoff{1500};
  for (auto _ : state) {
    state.PauseTiming();
    // Each round starts with the loop idle: the last round's tickets finished and reported
    // (with five or more in progress the loop would not claim at all).
    while (w.printing->active_prints.load() != 0) std::this_thread::sleep_for(1ms);
    std::uint64_t want[3];
    for (int i = 0; i < 3; ++i) want[i] = w.listeners[i].count() + 1;
    w.add_jobs();
    state.ResumeTiming();
    print_loop::claim_pass(*w.printing, backoff);
    for (int i = 0; i < 3; ++i) {
      if (!w.listeners[i].wait_for(want[i])) {
        state.SkipWithError("a ticket did not arrive");
        break;
      }
    }
  }
  // The last round's tickets are finished and reported before the program goes on (and ends:
  // a report still on its way would meet the fake cloud's statics already destroyed).
  while (w.printing->active_prints.load() != 0) std::this_thread::sleep_for(1ms);
}
BENCHMARK(BM_ClaimToLastByte)->UseRealTime()->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  till::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (auto r = reporter.ratio("BM_ClaimToLastByte", "BM_FloorPostCommitAndStraightBytes")) {
    std::printf("ratio claim to last byte / floor (POST + one commit + bytes): %.2f\n", *r);
  }
  if (auto r = reporter.ratio("BM_ClaimToLastByte", "BM_FloorPostAndStraightBytes")) {
    std::printf("ratio claim to last byte / POST + bytes without the commit: %.2f\n", *r);
  }
  benchmark::Shutdown();
  return 0;
}
