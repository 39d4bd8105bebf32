// Benchmarks of the local store on a real file. Each figure is also given as a ratio to a floor
// measured in the same run on the same kind of file with the same pragmas:
// - enqueue (one operation with its mirror row and a journal entry, committed durably) against a
//   bare INSERT + COMMIT, and against the same rows written by bare prepared statements;
// - the outbox counts and the boot reads on a store of 10 000 orders and 100 000 outbox rows
//   against a bare full-table COUNT(*) of the outbox.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "localdb/runner.h"
#include "localdb/testing/temp_dir.h"
#include "store/enqueue.h"
#include "store/json_check.h"
#include "store/meta.h"
#include "store/mirror.h"
#include "store/outbox.h"
#include "store/ref_cache.h"

namespace till::store {
namespace {

using json::Json;
using Clock = std::chrono::steady_clock;

// Replays nothing: the benchmark measures the store, not the reducer.
class KeepViewReducer : public OrderReducer {
 public:
  std::optional<Json> apply_op_to_view(std::optional<Json> view, const ReplayOp&,
                                       const KitchenTexts&) const override {
    return view;
  }
};

struct Store {
  ::till::testing::TempDir dir;
  std::shared_ptr<localdb::SharedDb> db;
  std::unique_ptr<TillStore> till;
  explicit Store(const char* name) {
    db = localdb::open_local_db(dir / name).value();
    till = std::make_unique<TillStore>(db, std::make_shared<KeepViewReducer>(), false);
  }
};

double g_bare_commit_ns = 0;
double g_bare_count_ns = 0;

double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double per_iteration_ns(Clock::duration total, benchmark::IterationCount n) {
  return std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(n);
}

void exec_raw(localdb::SharedDb& db, const char* sql) {
  auto lock = db.lock();
  (void)lock->conn().exec(sql);
}

void BM_BareInsertCommit(benchmark::State& state) {
  Store s("bare.sqlite");
  exec_raw(*s.db, "CREATE TABLE t (x INTEGER, y TEXT)");
  std::int64_t i = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    auto lock = s.db->lock();
    auto& conn = lock->conn();
    (void)conn.exec("BEGIN");
    auto st = conn.prepare_cached("INSERT INTO t (x, y) VALUES (?, 'row')");
    sqlite3_bind_int64(st->get(), 1, ++i);
    sqlite3_step(st->get());
    (void)conn.exec("COMMIT");
  }
  g_bare_commit_ns = per_iteration_ns(Clock::now() - start, state.iterations());
}

Json order_view(const std::string& id, std::int64_t number) {
  Json lines = Json::array();
  for (int k = 0; k < 4; ++k) {
    lines.push_back({{"id", id + "-l" + std::to_string(k)},
                     {"itemId", "item-" + std::to_string(k)},
                     {"name", "Лагман домашний"},
                     {"qty", 1 + k},
                     {"price", 250000},
                     {"modifiers", Json::array({{{"modifierId", "m1"}, {"name", "острый"}}})}});
  }
  return {{"id", id},
          {"locationId", "L1"},
          {"number", number},
          {"status", "open"},
          {"type", "table"},
          {"table", {{"id", "T" + std::to_string(number % 40)}}},
          {"lines", lines},
          {"total", 1000000},
          {"revision", 3},
          {"payment", {{"status", "unpaid"}, {"paid", 0}, {"due", 1000000}, {"method", nullptr}}},
          {"payments", Json::array()}};
}

// A second floor for enqueue: the same three rows (operation, mirror row, journal entry) written
// by bare prepared statements with texts made ahead, in one durable transaction. What enqueue
// spends above it is the JSON and statement work of ours; what it spends above the bare commit
// but not above this floor is the engine's work for the rows, indexes and pages themselves.
double g_same_rows_ns = 0;

void BM_BareSameRows(benchmark::State& state) {
  Store s("same_rows.sqlite");
  const std::string view = json::write_canonical(order_view("order-0", 0));
  const std::string payload = R"({"lines":[1,2,3],"orderId":"order-0"})";
  std::int64_t i = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    ++i;
    const std::string n = std::to_string(i);
    const std::string order = "order-" + n;
    auto lock = s.db->lock();
    auto& conn = lock->conn();
    (void)conn.exec("BEGIN");
    {
      auto st = conn.prepare_cached(
          "INSERT INTO outbox (op_id, idempotency_key, kind, v, entity_keys, payload, display, "
          "actor_membership_id, actor_pass_id, actor_proof, client_time, server_time_estimate, "
          "state, created_at, order_id) VALUES (?, ?, 'round.send', 1, ?, ?, "
          "'{\"currency\":\"KZT\",\"staffName\":\"Aida\"}', 'm1', 'p1', 'sig', 1, 1, "
          "'pending', 1, ?)");
      const std::string op_id = "op-" + n, idem = "idem-" + n, keys = "[\"order:" + order + "\"]";
      sqlite3_bind_text(st->get(), 1, op_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st->get(), 2, idem.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st->get(), 3, keys.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st->get(), 4, payload.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st->get(), 5, order.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st->get());
    }
    {
      auto st = conn.prepare_cached(
          "INSERT INTO orders_mirror (id, location_id, number, kind, table_id, status, closed, "
          "server_snapshot, server_revision, view, pending_ops, updated_at) VALUES (?, 'L1', ?, "
          "'table', 'T1', 'open', 0, NULL, NULL, ?, 1, 1)");
      sqlite3_bind_text(st->get(), 1, order.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st->get(), 2, i);
      sqlite3_bind_text(st->get(), 3, view.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(st->get());
    }
    {
      auto st = conn.prepare_cached(
          "INSERT INTO print_journal (key, order_id, printed_at, printers, ok) VALUES (?, ?, 1, "
          "'[\"p1\"]', 1)");
      const std::string key = "kitchen:" + order + ":1";
      sqlite3_bind_text(st->get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st->get(), 2, order.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st->get());
    }
    (void)conn.exec("COMMIT");
  }
  g_same_rows_ns = per_iteration_ns(Clock::now() - start, state.iterations());
  state.counters["ratio_to_bare_commit"] =
      g_bare_commit_ns > 0 ? g_same_rows_ns / g_bare_commit_ns : 0;
}

// The envelope and the window's base order as the page command hands them over: parsed values
// built before the call. Building them is the caller's work, like the texts the same-rows floor
// makes ahead, so the timed part is the enqueue call alone.
struct EnqueueInput {
  Json op;
  std::vector<PrintEntry> print;
  std::optional<Json> base;
};

EnqueueInput enqueue_input(std::int64_t i) {
  std::string order = "order-" + std::to_string(i);
  Json op = {{"opId", "op-" + std::to_string(i)},
             {"idempotencyKey", "idem-" + std::to_string(i)},
             {"kind", "round.send"},
             {"v", 1},
             {"entityKeys", Json::array({"order:" + order})},
             {"payload", {{"orderId", order}, {"lines", Json::array({1, 2, 3})}}},
             {"display", {{"staffName", "Aida"}, {"currency", "KZT"}}},
             {"actor", {{"membershipId", "m1"}, {"passId", "p1"}, {"proof", "sig"}}},
             {"orderId", order},
             {"createdAt", 1}};
  PrintEntry entry{"kitchen:" + order + ":1", order, 1, {"p1"}, true};
  return {std::move(op), {std::move(entry)}, order_view(order, i)};
}

void BM_Enqueue(benchmark::State& state) {
  Store s("enqueue.sqlite");
  std::int64_t i = 0;
  Clock::duration in_call{};
  double in_call_cpu_ns = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    const EnqueueInput in = enqueue_input(++i);
    const auto before = Clock::now();
    const double cpu_before = thread_cpu_ns();
    auto r = enqueue_op(*s.till, in.op, in.print, in.base);
    in_call_cpu_ns += thread_cpu_ns() - cpu_before;
    in_call += Clock::now() - before;
    if (!r) state.SkipWithError(r.error().c_str());
  }
  const double with_inputs = per_iteration_ns(Clock::now() - start, state.iterations());
  const double ns = per_iteration_ns(in_call, state.iterations());
  state.counters["call_ms"] = ns / 1e6;
  // The call's processor time (user and system): the figure a loaded machine moves least.
  state.counters["call_cpu_ms"] = in_call_cpu_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["ratio_to_bare_commit"] = g_bare_commit_ns > 0 ? ns / g_bare_commit_ns : 0;
  state.counters["ratio_to_same_rows"] = g_same_rows_ns > 0 ? ns / g_same_rows_ns : 0;
  // The figure with the building of the inputs counted, as earlier runs measured it.
  state.counters["with_inputs_to_bare_commit"] =
      g_bare_commit_ns > 0 ? with_inputs / g_bare_commit_ns : 0;
}

// 10 000 orders (500 with unsent operations) and 100 000 outbox rows, mostly finished.
Store& big_store() {
  static Store* s = [] {
    auto* st = new Store("big.sqlite");
    auto lock = st->db->lock();
    auto& conn = lock->conn();
    (void)conn.exec("BEGIN");
    {
      auto ins = conn.prepare_cached(
          "INSERT INTO orders_mirror (id, location_id, number, kind, table_id, status, closed, "
          "server_snapshot, server_revision, view, pending_ops, updated_at) VALUES (?, 'L1', ?, "
          "'table', 'T1', 'open', 0, ?, 3, ?, ?, 1)");
      for (int n = 0; n < 10000; ++n) {
        std::string id = "order-" + std::to_string(n);
        std::string text = json::write_canonical(order_view(id, n));
        sqlite3_bind_text(ins->get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins->get(), 2, n);
        sqlite3_bind_text(ins->get(), 3, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins->get(), 4, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins->get(), 5, n % 20 == 0 ? 1 : 0);
        sqlite3_step(ins->get());
        sqlite3_reset(ins->get());
      }
    }
    {
      auto ins = conn.prepare_cached(
          "INSERT INTO outbox (op_id, idempotency_key, kind, v, entity_keys, payload, display, "
          "actor_membership_id, actor_pass_id, actor_proof, client_time, server_time_estimate, "
          "state, created_at, done_at, order_id, result) VALUES (?, ?, 'round.send', 1, ?, ?, "
          "'{\"staffName\":\"Aida\"}', 'm1', 'p1', 'proof', 1, 1, ?, ?, ?, ?, ?)");
      const char* states[] = {"done", "done", "done",   "done",     "done",
                              "done", "done", "issues", "rejected", "pending"};
      for (int n = 0; n < 100000; ++n) {
        std::string id = "op-" + std::to_string(n);
        std::string order = "order-" + std::to_string(n % 10000);
        std::string keys = "[\"order:" + order + "\"]";
        const char* state = n >= 99000 ? states[9 - (n % 2)] : states[n % 8];
        sqlite3_bind_text(ins->get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins->get(), 2, ("i" + id).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins->get(), 3, keys.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins->get(), 4, "{\"orderId\":\"x\",\"lines\":[1,2,3]}", -1,
                          SQLITE_STATIC);
        sqlite3_bind_text(ins->get(), 5, state, -1, SQLITE_STATIC);
        sqlite3_bind_int64(ins->get(), 6, 1000 + n);
        sqlite3_bind_int64(ins->get(), 7, 2000 + n);
        sqlite3_bind_text(ins->get(), 8, order.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins->get(), 9, "{\"status\":\"applied\"}", -1, SQLITE_STATIC);
        sqlite3_step(ins->get());
        sqlite3_reset(ins->get());
      }
    }
    (void)conn.exec(
        "INSERT INTO meta VALUES ('device_id', 'd1'), ('location_id', 'L1'), "
        "('orders_fetched_at:L1', '5'), ('lite_perf', '[1,2,3]')");
    (void)conn.exec("COMMIT");
    return st;
  }();
  return *s;
}

void BM_BareOutboxCount(benchmark::State& state) {
  Store& s = big_store();
  auto start = Clock::now();
  for (auto _ : state) {
    auto r = localdb::query_rows(*s.db, "SELECT COUNT(*) AS n FROM outbox");
    benchmark::DoNotOptimize(r);
  }
  g_bare_count_ns = per_iteration_ns(Clock::now() - start, state.iterations());
}

template <class F>
void run_against_count(benchmark::State& state, F body) {
  auto start = Clock::now();
  for (auto _ : state) body();
  double ns = per_iteration_ns(Clock::now() - start, state.iterations());
  state.counters["ratio_to_bare_count"] = g_bare_count_ns > 0 ? ns / g_bare_count_ns : 0;
}

void BM_OutboxCounts(benchmark::State& state) {
  Store& s = big_store();
  run_against_count(state, [&] {
    auto c = count_outbox(*s.db);
    if (!c) state.SkipWithError(c.error().c_str());
    benchmark::DoNotOptimize(c);
  });
}

// The boot snapshot's store reads: every meta value and the seven cached reference kinds.
void BM_BootMetaAndRefs(benchmark::State& state) {
  Store& s = big_store();
  for (const char* kind :
       {"menu", "availability", "floor", "staff", "roster", "current_shift", "shift_report"}) {
    std::string payload =
        "{\"kind\":\"" + std::string(kind) + "\",\"items\":[" + std::string(20000, '1') + "]}";
    (void)store_ref_entry(*s.till, kind, payload, 1);
  }
  run_against_count(state, [&] {
    auto meta = load_all_meta(*s.db);
    benchmark::DoNotOptimize(meta);
    for (const char* kind :
         {"menu", "availability", "floor", "staff", "roster", "current_shift", "shift_report"}) {
      auto entry = load_ref_entry(*s.db, kind);
      benchmark::DoNotOptimize(entry);
    }
  });
}

// The first screen's order list: the location's 10 000 views.
void BM_BootLocationOrders(benchmark::State& state) {
  Store& s = big_store();
  run_against_count(state, [&] {
    auto r = load_location_orders(*s.db, "L1");
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  });
}

// The read alone, for comparison: the same rows through the runner, nothing joined or checked.
void BM_BootLocationRowsOnly(benchmark::State& state) {
  Store& s = big_store();
  run_against_count(state, [&] {
    auto r = localdb::query_rows(
        *s.db, "SELECT view FROM orders_mirror WHERE location_id = ? ORDER BY number",
        {Json("L1")});
    benchmark::DoNotOptimize(r);
  });
}

// The check of the joined text alone.
void BM_QuickCheckOfJoinedViews(benchmark::State& state) {
  Store& s = big_store();
  auto rows = localdb::query_rows(*s.db, "SELECT view FROM orders_mirror WHERE location_id = ?",
                                  {Json("L1")});
  std::string joined = join_view_texts(*rows);
  for (auto _ : state) benchmark::DoNotOptimize(quick_json_check(joined));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * joined.size()));
}

// The views of the 500 orders with unsent operations.
void BM_BootUnsentOrders(benchmark::State& state) {
  Store& s = big_store();
  run_against_count(state, [&] {
    auto r = load_unsent_orders(*s.db, "L1");
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  });
}

BENCHMARK(BM_BareInsertCommit)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareSameRows)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Enqueue)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareOutboxCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutboxCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootMetaAndRefs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootLocationOrders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootLocationRowsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickCheckOfJoinedViews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootUnsentOrders)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace till::store

BENCHMARK_MAIN();
