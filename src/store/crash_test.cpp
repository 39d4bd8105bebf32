// Kills a process that enqueues and applies answers in a loop at random points and checks what
// the file holds afterwards: every enqueue that returned is there, nothing is half-written, and
// the rows left sending go back to pending at the next start. TILL_STORE_KILL_POINTS sets the
// number of kills (5 by default; scripts/soak runs 1000) and TILL_STORE_KILL_SEED the random seed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "store/apply.h"
#include "store/enqueue.h"
#include "store/mirror.h"
#include "store/mirror_repair.h"
#include "store/outbox.h"
#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using json::Json;
using testing::envelope;
using testing::server_order;

const char* const kOrders[] = {"A", "B", "C"};

// The child's loop: never returns; reports each enqueue that returned through the pipe.
[[noreturn]] void child_loop(const std::filesystem::path& file, int cycle, int out_fd) {
  auto db = localdb::open_local_db(file);
  if (!db) _exit(2);
  TillStore till(*db, std::make_shared<testing::TestReducer>(), false);
  for (const char* id : kOrders) {
    if (!load_order_view(**db, id).value()) (void)put_server_order(**db, server_order(id, 1), 1);
  }
  for (int i = 0;; ++i) {
    std::string op_id = "c" + std::to_string(cycle) + "-" + std::to_string(i);
    const char* order = kOrders[i % 3];
    PrintEntry entry{"kitchen:" + op_id, std::string(order), i, {"p1"}, true};
    auto r =
        enqueue_op(till, envelope(op_id, order, "note", {{"note", op_id}}), {entry}, std::nullopt);
    if (!r) _exit(3);
    std::int64_t seq = r->op["seq"].get<std::int64_t>();
    if (write(out_fd, &seq, sizeof seq) != static_cast<ssize_t>(sizeof seq)) _exit(4);
    if (i % 2 == 1) {
      auto claimed = claim_outbox_ops(till, 3);
      if (!claimed) _exit(5);
      std::vector<std::string> sent;
      Json results = Json::array();
      for (std::size_t k = 0; k < claimed->size(); ++k) {
        std::string id = (*claimed)[k]["opId"];
        sent.push_back(id);
        if (k == 0) {
          Json o = server_order((*claimed)[k]["orderId"], 1, "L1", "served");
          results.push_back({{"opId", id}, {"status", "applied"}, {"order", o}});
        } else if (k == 1 && i % 4 == 1) {
          results.push_back({{"opId", id}, {"status", "rejected"}});
        }
      }
      if (!apply_outbox_response(till, sent, Json{{"results", results}})) _exit(6);
      if (i % 8 == 7) {
        auto errors = list_outbox_tab(till.db(), "errors", 5);
        std::vector<std::int64_t> seqs;
        for (const auto& row : *errors) seqs.push_back(row["seq"]);
        if (!retry_outbox_ops(till, seqs)) _exit(7);
      }
    }
  }
}

// A count from the environment, or the default when it is unset or not a positive number.
unsigned long env_count(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  return (end != text && *end == '\0' && v > 0) ? v : fallback;
}

std::vector<std::int64_t> read_all(int fd) {
  std::vector<std::int64_t> out;
  std::int64_t v = 0;
  for (;;) {
    ssize_t n = read(fd, &v, sizeof v);
    if (n == static_cast<ssize_t>(sizeof v)) {
      out.push_back(v);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return out;
}

TEST(CrashSafety, KilledWriterLosesNothingThatReturned) {
  ::till::testing::TempDir dir;
  const auto file = dir / "till.sqlite";
  ASSERT_TRUE(localdb::open_local_db(file).ok());
  const unsigned long kill_points = env_count("TILL_STORE_KILL_POINTS", 5);
  std::mt19937 rng(
      static_cast<std::mt19937::result_type>(env_count("TILL_STORE_KILL_SEED", 12345)));
  std::set<std::int64_t> reported;

  for (int cycle = 0; cycle < static_cast<int>(kill_points); ++cycle) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      child_loop(file, cycle, fds[1]);
    }
    close(fds[1]);
    // Wait for the child's first report (its start may be slow on a loaded machine), then let it
    // work a random 0 to 100 ms more (a few commits on a disk that really syncs), reading as it
    // reports.
    std::vector<std::int64_t> seqs;
    auto read_for = [&](std::chrono::milliseconds span, bool stop_at_first) {
      auto until = std::chrono::steady_clock::now() + span;
      while (std::chrono::steady_clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
          std::int64_t v;
          if (read(fds[0], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) break;
          seqs.push_back(v);
          if (stop_at_first) return;
        }
      }
    };
    read_for(std::chrono::milliseconds(10000), true);
    read_for(std::chrono::milliseconds(rng() % 100), false);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself: " << WEXITSTATUS(status);
    for (auto v : read_all(fds[0])) seqs.push_back(v);
    close(fds[0]);
    reported.insert(seqs.begin(), seqs.end());

    // The next start.
    auto db = localdb::open_local_db(file);
    ASSERT_TRUE(db.ok()) << db.error();
    TillStore till(*db, std::make_shared<testing::TestReducer>(), false);
    ASSERT_TRUE(reset_sending_ops(till).ok());
    ASSERT_TRUE(rebuild_stale_mirror_rows(till).ok());
    auto q = [&](const std::string& sql) {
      auto r = localdb::query_rows(**db, sql);
      EXPECT_TRUE(r.ok()) << r.error();
      return r.ok() ? *r : std::vector<localdb::SqlRow>{};
    };
    std::set<std::int64_t> stored;
    for (const auto& row : q("SELECT seq FROM outbox"))
      stored.insert(row["seq"].get<std::int64_t>());
    for (auto seq : reported) EXPECT_TRUE(stored.count(seq)) << "lost seq " << seq;
    EXPECT_TRUE(q("SELECT seq FROM outbox WHERE state = 'sending'").empty());
    // Each operation came with its journal entry and its mirror row, all or nothing.
    EXPECT_TRUE(q("SELECT op_id FROM outbox WHERE 'kitchen:' || op_id NOT IN (SELECT key FROM "
                  "print_journal)")
                    .empty());
    EXPECT_TRUE(q("SELECT key FROM print_journal WHERE substr(key, 9) NOT IN (SELECT op_id FROM "
                  "outbox)")
                    .empty());
    EXPECT_TRUE(q("SELECT m.id FROM orders_mirror m WHERE m.pending_ops <> (SELECT COUNT(*) FROM "
                  "outbox o WHERE o.order_id = m.id AND o.state IN ('pending', 'sending', "
                  "'rejected', 'blocked'))")
                    .empty());
    auto lock = (*db)->lock();
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(lock->conn().raw(), "PRAGMA integrity_check", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_FALSE(reported.empty());
  if (!::testing::Test::HasFailure()) {
    std::printf(
        "store kill test: %lu kill points, %zu returned enqueues all present, "
        "nothing half written, integrity_check ok\n",
        kill_points, reported.size());
  }
}

}  // namespace
}  // namespace till::store
