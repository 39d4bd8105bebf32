// Exactly once across crashes: a child process runs the real engine on a real till.sqlite against
// the fake cloud over TLS, which applies batches and then drops the connection or answers too
// late. The test kills the child with SIGKILL at random points while 1 000 operations on 20 orders
// are enqueued and pushed, starts it again until everything is sent, and checks the server's side:
// each operation applied once by its idempotency key, none missing, each opId always with its
// key, the first arrivals of each order's operations in seq order, and every row 'done'.
// TILL_SYNC_ONCE_OPS sets the number of operations (1 000 by default, as the test suite runs it;
// scripts/soak runs many more), TILL_SYNC_ONCE_KILLS the least number of kills at short random
// points (20), TILL_SYNC_ONCE_SEED the random seed of the kill points.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "localdb/runner.h"
#include "localdb/testing/temp_dir.h"
#include "net/key_record.h"
#include "net/net_state.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "reducer/store_reducer.h"
#include "store/enqueue.h"
#include "store/till_store.h"
#include "sync/sync_engine.h"
#include "sync/testing/sync_fixture.h"

namespace till::sync {
namespace {

using json::Json;

constexpr int kOrders = 20;

// A count from the environment, or the default when it is unset or not a positive number.
unsigned long env_count(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  return (end != text && *end == '\0' && v > 0) ? v : fallback;
}

// The number of operations; the child reads the same variable (it inherits the environment).
int op_count() { return static_cast<int>(env_count("TILL_SYNC_ONCE_OPS", 1000)); }

// The child: enqueues the operations not yet in the outbox, a few at a time, while the engine
// pushes; runs until it is killed.
[[noreturn]] void run_child(const char* file, const char* server, const char* ca,
                            const char* token) {
  auto db = localdb::open_local_db(file);
  if (!db) _exit(2);
  auto store = std::make_shared<store::TillStore>(*db, reducer::make_store_reducer(), false);
  auto backend = std::make_shared<credentials::MemoryCredentialBackend>();
  auto record =
      net::serialize_device_key_record({net::KeyKind::Legacy, SecretString(token), server});
  backend->put(credentials::kTillService, credentials::kDeviceTokenEntry, record.reveal());
  net::NetOptions o;
  o.http.extra_ca_file = ca;
  o.timings.limits.write = std::chrono::milliseconds(400);
  auto net = net::new_net_state(
      std::make_shared<credentials::DeviceKeyStore>(
          std::make_shared<credentials::CredentialStore>(backend)),
      [] { return std::optional<std::string>(); }, "1.4.2", [](const std::string&) {}, o);
  if (!net) _exit(3);
  auto engine = new_sync_engine(net.value(), store, nullptr, "1.4.2", testing::fast_config());
  start_sync_engine(engine);
  auto have = localdb::query_rows(**db, "SELECT COUNT(*) AS n FROM outbox", {});
  if (!have) _exit(4);
  int next = static_cast<int>((*have)[0]["n"].get<std::int64_t>()) + 1;
  for (const int ops = op_count(); next <= ops; ++next) {
    auto r =
        store::enqueue_op(*store, testing::make_op(next, "order-" + std::to_string(next % kOrders)),
                          {}, std::nullopt);
    if (!r) _exit(5);
    kick_sync(engine, true);
    if (next % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(ExactlyOnce, KilledAndRestartedTillAppliesEachOperationOnce) {
  if (const char* file = std::getenv("TILL_SYNC_CHILD_FILE")) {
    run_child(file, std::getenv("TILL_SYNC_CHILD_SERVER"), std::getenv("TILL_SYNC_CHILD_CA"),
              std::getenv("TILL_SYNC_CHILD_TOKEN"));
  }
  ::till::testing::TempDir dir;
  const auto file = dir.path() / "till.sqlite";
  ASSERT_TRUE(localdb::open_local_db(file).ok());
  fake_cloud::FakeCloud cloud;
  std::string token = cloud.add_device(fake_cloud::PairMode::Legacy);
  const int ops = op_count();
  std::mt19937 rng(
      static_cast<std::mt19937::result_type>(env_count("TILL_SYNC_ONCE_SEED", 20261214)));
  // At least this many kills at short random points (150 to 450 ms into a run), then longer ones
  // until the outbox drained: 20 in the test suite.
  const int short_kills = static_cast<int>(env_count("TILL_SYNC_ONCE_KILLS", 20));
  const int max_runs = short_kills + std::max(180, ops / 5);

  auto done = [&] {
    auto db = localdb::open_local_db(file);
    if (!db) return false;
    auto r =
        localdb::query_rows(**db, "SELECT COUNT(*) AS n, SUM(state = 'done') AS d FROM outbox", {});
    return r && (*r)[0]["n"] == ops && (*r)[0]["d"] == ops;
  };
  int runs = 0;
  int drained_after = 0;  // the kills before the outbox first drained
  bool finished = false;
  for (; runs < max_runs && !(finished && runs >= short_kills); ++runs) {
    // Every other run the server applies a batch and loses or delays its answer.
    if (runs % 2 == 0) {
      cloud.sync().after_apply(
          rng() % 2 ? fake_cloud::AfterApply::Drop : fake_cloud::AfterApply::AnswerLate, 1,
          std::chrono::milliseconds(700));
    }
    // Everything the child needs is prepared before fork: after it, only exec runs.
    std::vector<std::string> env_text = {
        "TILL_SYNC_CHILD_FILE=" + file.string(), "TILL_SYNC_CHILD_SERVER=" + cloud.base_url(),
        "TILL_SYNC_CHILD_CA=" + cloud.ca_file(), "TILL_SYNC_CHILD_TOKEN=" + token};
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter =
        "--gtest_filter=ExactlyOnce.KilledAndRestartedTillAppliesEachOperationOnce";
    char name[] = "exactly-once-child";
    char* argv[] = {name, filter.data(), nullptr};
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execve("/proc/self/exe", argv, envp.data());
      _exit(9);
    }
    // A random point of its work, then SIGKILL; late runs get longer, and longer still each ten
    // runs, so that the queue drains however slow the machine (a child that takes a second to
    // start on a busy box gets nowhere within a fixed span).
    auto span = std::chrono::milliseconds(150 + rng() % (runs < short_kills ? 300 : 1500));
    if (runs >= short_kills) span *= 1 + (runs - short_kills) / 10;
    std::this_thread::sleep_for(span);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself: " << WEXITSTATUS(status);
    finished = done();
    if (finished && drained_after == 0) drained_after = runs + 1;
  }
  ASSERT_TRUE(finished) << "not drained after " << runs << " runs";

  auto applied = cloud.sync().applied();
  ASSERT_EQ(applied.size(), static_cast<std::size_t>(ops));
  std::set<std::string> keys;
  std::map<std::string, std::int64_t> last_seq_of_order;
  std::size_t receipts = 0;
  for (const auto& a : applied) {
    EXPECT_TRUE(keys.insert(a.idempotency_key).second) << a.idempotency_key;
    EXPECT_EQ(a.op_id.substr(3), a.idempotency_key.substr(4)) << a.op_id;
    receipts += a.receipts;
    int n = std::stoi(a.op_id.substr(3));
    std::string order = "order-" + std::to_string(n % kOrders);
    EXPECT_GT(a.seq, last_seq_of_order[order]) << a.op_id;
    last_seq_of_order[order] = a.seq;
  }
  // Every batch the server saw carried each opId with its own key.
  for (const auto& r : cloud.requests()) {
    if (r.path != "/device-sync/ops") continue;
    auto body = json::parse(r.body);
    ASSERT_TRUE(body.ok());
    for (const auto& op : (*body)["ops"]) {
      EXPECT_EQ(op["opId"].get<std::string>().substr(3),
                op["idempotencyKey"].get<std::string>().substr(4));
    }
  }
  EXPECT_GE(receipts, applied.size());
  RecordProperty("runs", runs);
  RecordProperty("receipts", static_cast<int>(receipts));
  if (!::testing::Test::HasFailure()) {
    std::printf(
        "sync exactly-once: %d operations on %d orders, %d kill points (%d before the outbox "
        "drained), each applied once by its key, none missing, in seq order per order, every row "
        "done (%zu receipts)\n",
        ops, kOrders, runs, drained_after, receipts);
  }
}

}  // namespace
}  // namespace till::sync
