// Test fixture of the native sync: a real till.sqlite in a temporary folder, the fake cloud over
// TLS with a paired device in an in-memory credential store, the network state, and an engine
// with short timings whose events are recorded. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_cloud.h"
#include "localdb/runner.h"
#include "localdb/testing/temp_dir.h"
#include "net/key_record.h"
#include "net/net_state.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "reducer/store_reducer.h"
#include "store/enqueue.h"
#include "store/outbox.h"
#include "store/till_store.h"
#include "sync/sync_engine.h"

namespace till::sync::testing {

using json::Json;

// Timings short enough for tests, in the production proportions.
inline SyncConfig fast_config() {
  SyncConfig c;
  c.backoff = {Millis(5),  Millis(10),  Millis(20),  Millis(40),
               Millis(80), Millis(160), Millis(320), Millis(600)};
  // The idle wait, the probe and the backoff steps are a hundredth of the defaults, the other
  // waits set here are cut less. recount_gap, cursor_age_limit_ms and online_again_delay_ms keep
  // their defaults, so a test that needs them shorter sets them itself.
  c.idle_wait = Millis(300);
  c.probe_interval = Millis(50);
  c.first_reconnect_delay = Millis(20);
  c.reconnect_delay_cap = Millis(300);
  c.data_wait = Millis(1500);
  c.resume_deadline = Millis(300);
  return c;
}

// One outbox operation as the window builds it.
inline Json make_op(int n, const std::string& entity = "order-1",
                    const std::string& kind = "note") {
  // The number drives both keys and the times: 3 gives "op-3", "key-3" and a clientTime ending in
  // 003. Using a number twice repeats the opId and the idempotency key.
  std::string id = "op-" + std::to_string(n);
  return Json{{"opId", id},
              {"idempotencyKey", "key-" + std::to_string(n)},
              {"kind", kind},
              {"v", 1},
              {"entityKeys", Json::array({entity})},
              {"payload", {{"note", n}}},
              {"actor", {{"membershipId", "m1"}, {"passId", "p1"}, {"proof", "sig"}}},
              {"approver", nullptr},
              {"clientTime", 1'700'000'000'000 + n},
              {"serverTimeEstimate", 1'700'000'000'500 + n},
              {"createdAt", 1'700'000'000'000 + n}};
}

// SetUp prepares the database, the store and the device key but no engine; a test calls
// make_engine itself and can enqueue operations before that.
class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = localdb::open_local_db(dir.path() / "till.sqlite");
    // A fatal failure here makes GoogleTest skip the test body, so tests can rely on db and store
    // being set.
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = std::move(opened).value();
    store = std::make_shared<store::TillStore>(db, reducer::make_store_reducer(), false);
    std::string token = cloud.add_device();
    auto record = net::serialize_device_key_record(
        {net::KeyKind::Rotating, SecretString(token), cloud.base_url()});
    // Written to the backend that keys reads through, so the key is in place before make_net is
    // called.
    backend->put(credentials::kTillService, credentials::kDeviceTokenEntry, record.reveal());
  }

  // The engine goes first because its threads use mu, cv, events and on_event, which are declared
  // after it and would be destroyed before it. A test must not keep its own reference to the
  // engine beyond this point.
  void TearDown() override { engine.reset(); }

  std::shared_ptr<net::NetState> make_net(net::RequestLimits limits = {}) {
    net::NetOptions o;
    // Lets the client accept the certificate of the fake cloud.
    o.http.extra_ca_file = cloud.ca_file();
    o.http.connect_limit = std::chrono::milliseconds(2000);
    o.timings.limits = limits;
    auto built = net::new_net_state(
        keys, [] { return std::optional<std::string>(); }, "1.4.2", [](const std::string&) {}, o);
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
  }

  // Builds (and, unless told otherwise, starts) the engine.
  void make_engine(SyncConfig config = fast_config(), bool start = true,
                   net::RequestLimits limits = {}, const Clock* clock = nullptr) {
    net = make_net(limits);
    // Both pools stay null, so store work and kick tasks run on the calling thread: when kick_sync
    // returns, its recount is done.
    SyncDeps deps;
    deps.clock = clock;
    // A fixed byte keeps runs repeatable.
    deps.random_byte = [] { return std::uint8_t{255}; };
    engine = new_sync_engine(
        net, store,
        [this](const SyncEvent& e) {
          auto [name, payload] = sync_event_to_window(e);
          // Called without mu, so the callback may use event_payloads. For "sync:state" the engine
          // holds publish_mu here, so the callback must not publish a status. Set it before the
          // engine starts, as nothing guards the member.
          if (on_event) on_event(name, payload);
          {
            std::lock_guard<std::mutex> l(mu);
            events.emplace_back(name, payload);
          }
          cv.notify_all();
        },
        "1.4.2", config, deps);
    // Left unstarted, the engine ignores kick_sync, and request_outbox_recount counts on the
    // caller's thread.
    if (start) start_sync_engine(engine);
  }

  void enqueue(const Json& op) {
    auto r = store::enqueue_op(*store, op, {}, std::nullopt);
    // A failed assertion returns from this helper only; the test goes on, marked as failed.
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // Waits until pred holds over the recorded events (true) or the time passes (false).
  bool wait_events(
      const std::function<bool(const std::vector<std::pair<std::string, std::string>>&)>& pred,
      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock<std::mutex> l(mu);
    // pred runs under mu, so it must not call event_payloads. It sees the events recorded from the
    // beginning, so an earlier one can satisfy it at once.
    return cv.wait_for(l, limit, [&] { return pred(events); });
  }

  // Polls cond until it holds (true) or the time passes.
  static bool eventually(const std::function<bool()>& cond,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, for a condition that came true during the final sleep.
    return cond();
  }

  std::vector<std::string> event_payloads(const std::string& name) {
    // Returns copies in order of arrival, since the engine's threads may append meanwhile.
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (const auto& [n, p] : events) {
      if (n == name) out.push_back(p);
    }
    return out;
  }

  std::vector<Json> rows(const std::string& sql) {
    auto r = localdb::query_rows(*db, sql, {});
    // An empty list stands for a failed query as well as for no rows.
    if (!r) return {};
    return std::move(r).value();
  }

  ::till::testing::TempDir dir;
  fake_cloud::FakeCloud cloud;
  std::shared_ptr<credentials::MemoryCredentialBackend> backend =
      std::make_shared<credentials::MemoryCredentialBackend>();
  // Built from backend, which must therefore stay declared above it.
  std::shared_ptr<credentials::DeviceKeyStore> keys = std::make_shared<credentials::DeviceKeyStore>(
      std::make_shared<credentials::CredentialStore>(backend));
  std::shared_ptr<localdb::SharedDb> db;
  std::shared_ptr<store::TillStore> store;
  std::shared_ptr<net::NetState> net;
  std::shared_ptr<SyncEngine> engine;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  // Called with each event before it is recorded (on the engine's threads).
  std::function<void(const std::string&, const std::string&)> on_event;
};

}  // namespace till::sync::testing
