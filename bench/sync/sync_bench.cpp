// Draining 10 000 queued operations through the native push loop to the loopback fake cloud over
// TLS, in operations per second, against the floor measured in the same run: the same 200 batch
// bodies POSTed by bare libcurl on one reused connection, plus the store's claim and apply called
// directly on a copy of the same till.sqlite. Prints both and the ratio at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "bench/ratio_reporter.h"
#include "fake_cloud.h"
#include "localdb/runner.h"
#include "localdb/testing/temp_dir.h"
#include "net/key_record.h"
#include "net/net_state.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "reducer/store_reducer.h"
#include "store/apply.h"
#include "store/enqueue.h"
#include "store/outbox.h"
#include "sync/push_loop.h"
#include "sync/sync_engine.h"

namespace {

using namespace till;
using json::Json;

// The queue length per iteration. Both benchmarks and the final rates in main use it, so engine
// and floor always cover the same amount of work. 200 batches of it means 50 operations each.
constexpr int kOps = 10000;

// One fake cloud, its device token and a round counter, shared by both benchmarks. The token comes
// from the cloud, so cloud must stay declared before it.
struct World {
  fake_cloud::FakeCloud cloud;
  std::string token = cloud.add_device(fake_cloud::PairMode::Legacy);
  int round = 0;
};

World& world() {
  static World w;
  return w;
}

// The round goes into both ids, so a later round never repeats an id the shared cloud has seen:
// round 2, n 7 gives "op-2-7" and "key-2-7". The entity key repeats every 50 operations, so n 7
// and n 57 both name "order-7".
Json op(int round, int n) {
  std::string id = std::to_string(round) + "-" + std::to_string(n);
  return Json{{"opId", "op-" + id},
              {"idempotencyKey", "key-" + id},
              {"kind", "note"},
              {"entityKeys", Json::array({"order-" + std::to_string(n % 50)})},
              {"payload", {{"note", n}}},
              {"actor", {{"membershipId", "m1"}, {"passId", "p1"}, {"proof", "sig"}}},
              {"clientTime", 1'700'000'000'000},
              {"createdAt", 1'700'000'000'000}};
}

// A till.sqlite holding kOps pending operations of a fresh round.
std::filesystem::path queued_file(const ::till::testing::TempDir& dir, int round) {
  auto file = dir.path() / "till.sqlite";
  auto db = localdb::open_local_db(file).value();
  store::TillStore till(db, reducer::make_store_reducer(), false);
  for (int n = 1; n <= kOps; ++n) {
    // A shorter queue would still be divided into kOps and give a false rate, so a failed enqueue
    // ends the process.
    if (!store::enqueue_op(till, op(round, n), {}, std::nullopt)) std::abort();
  }
  return file;
}

std::shared_ptr<net::NetState> make_net(World& w) {
  auto backend = std::make_shared<credentials::MemoryCredentialBackend>();
  // Puts the device key into an in-memory backend, so the engine finds the legacy token and the
  // cloud's address through the usual key store.
  backend->put(credentials::kTillService, credentials::kDeviceTokenEntry,
               net::serialize_device_key_record(
                   {net::KeyKind::Legacy, SecretString(w.token), w.cloud.base_url()})
                   .reveal());
  net::NetOptions options;
  // The loopback cloud's certificate is checked against its own CA file.
  options.http.extra_ca_file = w.cloud.ca_file();
  return net::new_net_state(
             std::make_shared<credentials::DeviceKeyStore>(
                 std::make_shared<credentials::CredentialStore>(backend)),
             [] { return std::nullopt; }, "1.0.0", nullptr, options)
      .value();
}

void BM_EngineDrain(benchmark::State& state) {
  World& w = world();
  // Declared outside the loop because the engine gets only its address; the pool must outlive each
  // iteration's engine.
  ThreadPool blocking(2, "bench-blocking");
  for (auto _ : state) {
    // Filling the queue and building the engine stay outside the measured time, which starts just
    // before the engine does.
    state.PauseTiming();
    ::till::testing::TempDir dir;
    auto file = queued_file(dir, ++w.round);
    auto db = localdb::open_local_db(file).value();
    auto store = std::make_shared<store::TillStore>(db, reducer::make_store_reducer(), false);
    auto engine = sync::new_sync_engine(make_net(w), store, nullptr, "1.0.0", {},
                                        {&blocking, nullptr, nullptr, {}});
    state.ResumeTiming();
    sync::start_sync_engine(engine);
    // Done when no row waits or is being sent: an index seek, which holds the connection for
    // microseconds (counting the done rows every few milliseconds slowed the engine it timed).
    for (;;) {
      auto r = localdb::query_rows(
          *db, "SELECT EXISTS (SELECT 1 FROM outbox WHERE state IN ('pending', 'sending')) AS n",
          {});
      // A failed query counts as not finished and is tried again after the sleep. The 1 ms sleep
      // is also roughly the error this polling adds to the time.
      if (r && (*r)[0]["n"] == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
// Wall time is what counts: this thread mostly sleeps while the engine works elsewhere, so its own
// CPU time would say little. The unit must stay milliseconds, as main divides by 1000 to get
// seconds.
BENCHMARK(BM_EngineDrain)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// libcurl may deliver one answer in several pieces, hence the append. Returning anything but the
// full byte count would make the transfer fail.
size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_Floor(benchmark::State& state) {
  World& w = world();
  // One handle serves every iteration, which lets libcurl keep the connection open between POSTs.
  CURL* easy = curl_easy_init();
  std::string url = w.cloud.base_url() + "/device-sync/ops";
  curl_slist* headers = curl_slist_append(nullptr, ("authorization: Bearer " + w.token).c_str());
  headers = curl_slist_append(headers, "accept: application/json");
  headers = curl_slist_append(headers, "content-type: application/json");
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, w.cloud.ca_file().c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  for (auto _ : state) {
    state.PauseTiming();
    ::till::testing::TempDir dir;
    auto file = queued_file(dir, ++w.round);
    // The 200 bodies, built from a copy as the loop builds them.
    std::vector<std::string> bodies;
    {
      auto copy = dir.path() / "bodies.sqlite";
      // Claiming changes the rows, so the bodies are drawn from a copy and the original keeps its
      // full pending queue for the timed loop.
      std::filesystem::copy_file(file, copy);
      auto db = localdb::open_local_db(copy).value();
      store::TillStore till(db, reducer::make_store_reducer(), false);
      for (;;) {
        auto rows = store::claim_outbox_ops(till, sync::kBatchSize).value();
        if (rows.empty()) break;
        Json ops = Json::array();
        for (const auto& r : rows) ops.push_back(sync::build_sync_batch_op(r));
        bodies.push_back(
            json::write_canonical(Json{{"deviceTime", "2026-01-01T00:00:00.000Z"},
                                       {"serverTimeEstimate", "2026-01-01T00:00:00.000Z"},
                                       {"appVersion", "1.0.0"},
                                       {"capabilities", {"held"}},
                                       {"ops", ops}}));
      }
    }
    auto db = localdb::open_local_db(file).value();
    store::TillStore till(db, reducer::make_store_reducer(), false);
    state.ResumeTiming();
    for (const auto& body : bodies) {
      // The n-th claim here has to return the same rows as the n-th claim on the copy, because the
      // answer to that body is applied to these ids.
      auto rows = store::claim_outbox_ops(till, sync::kBatchSize).value();
      // keep only appends, so the previous answer has to go first.
      answer.clear();
      // libcurl keeps the pointer without copying the text; body lives until the transfer returns.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("bare POST failed");
      auto parsed = json::parse(answer);
      if (!parsed) state.SkipWithError("answer not JSON");
      if (!store::apply_outbox_response(till, sync::collect_sent_op_ids(rows), *parsed)) {
        state.SkipWithError("apply failed");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kOps);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_Floor)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Done before any other thread or curl handle exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  till::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto engine = reporter.time_of("BM_EngineDrain");
  auto floor = reporter.time_of("BM_Floor");
  // If a filter leaves out either benchmark, there is no ratio to print.
  if (engine && floor && *engine > 0 && *floor > 0) {
    // Times are per iteration in milliseconds: 500 ms for 10 000 operations prints 20000 ops/s. A
    // ratio above 1 means the engine is slower than the floor.
    std::printf("engine: %.0f ops/s, floor: %.0f ops/s, ratio engine time / floor time: %.2f\n",
                kOps / (*engine / 1000.0), kOps / (*floor / 1000.0), *engine / *floor);
  }
  benchmark::Shutdown();
  return 0;
}
