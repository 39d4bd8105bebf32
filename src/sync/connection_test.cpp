// The connection picture: outcomes and contacts move the mode by the table of transitions, with
// a hand-set clock; "sync:state" goes out on a real change or a contact time moved by 5000 ms.
#include "sync/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

#include "sync/testing/sync_fixture.h"

namespace till::sync {
namespace {

class Connection : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    make_engine(testing::fast_config(), false, {}, &clock);
  }
  ManualClock clock{1'800'000'000'000, 0};
};

net::ServerOutcome status(std::uint16_t s) { return {s, std::nullopt}; }
net::ServerOutcome failure(const char* kind, const char* message = "refused") {
  return {std::nullopt, net::AppError{kind, message}};
}

TEST_F(Connection, OutcomesMoveTheModeByTheTable) {
  struct Step {
    const char* what;
    std::int64_t advance_ms;
    std::string path;
    net::ServerOutcome outcome;
    SyncMode mode;
    bool online;
    std::optional<std::string> last_error;
    bool offline_since_set;
  } steps[] = {
      {"401 is a contact", 0, "/x", status(401), SyncMode::Online, true, std::nullopt, false},
      {"first heartbeat 503 is tolerated", 10, "/device/heartbeat", status(503), SyncMode::Online,
       false, "Сервер недоступен (503)", false},
      {"a contact resets the tolerance", 10, "/x", status(500), SyncMode::Online, true,
       std::nullopt, false},
      {"heartbeat 503 again tolerated", 10, "/device/heartbeat", status(503), SyncMode::Online,
       false, "Сервер недоступен (503)", false},
      {"second in a row: offline", 10, "/device/heartbeat", status(504), SyncMode::Offline, false,
       "Сервер недоступен (504)", true},
      {"not_paired changes nothing", 10, "/x", failure("not_paired"), SyncMode::Offline, false,
       "Сервер недоступен (504)", true},
      {"first contact starts recovery", 10, "/device/me", status(200), SyncMode::Offline, true,
       std::nullopt, true},
      {"4999 ms later still offline", 4999, "/device/me", status(200), SyncMode::Offline, true,
       std::nullopt, true},
      {"5000 ms after the first: syncing", 1, "/device/me", status(200), SyncMode::Syncing, true,
       std::nullopt, true},
      {"a timeout while syncing: offline", 10, "/device/me", failure("timeout"), SyncMode::Offline,
       false, "Сервер не ответил вовремя", true},
      {"connect failure text", 10, "/x", failure("connect", "no route"), SyncMode::Offline, false,
       "Нет связи с сервером (no route)", true},
  };
  bool woke_seen = false;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    clock.advance(s.advance_ms);
    engine->failures.store(3);
    record_server_outcome(*engine, s.path, s.outcome);
    auto st = read_sync_status(*engine);
    EXPECT_EQ(st.connection.mode, s.mode);
    EXPECT_EQ(st.connection.online, s.online);
    EXPECT_EQ(st.connection.last_error, s.last_error);
    EXPECT_EQ(st.connection.offline_since.has_value(), s.offline_since_set);
    if (s.mode == SyncMode::Syncing) {
      EXPECT_EQ(engine->failures.load(), 0u);  // the push loop is woken with a fresh count
      woke_seen = engine->wake.wait_for(Millis(0));
    }
  }
  EXPECT_TRUE(woke_seen);
}

TEST_F(Connection, AHardFailureWhileOnlineIsOfflineAtOnceInKazakhToo) {
  store::set_kazakh_flag(*store, true);
  record_server_outcome(*engine, "/device-sync/ops", failure("timeout"));
  auto st = read_sync_status(*engine);
  EXPECT_EQ(st.connection.mode, SyncMode::Offline);
  EXPECT_EQ(st.connection.last_error, "Сервер уақытында жауап бермеді");
  record_contact_failure(*engine, "x");
  EXPECT_EQ(read_sync_status(*engine).connection.offline_since, st.connection.offline_since);
}

TEST_F(Connection, StateIsPublishedOnChangeOrAfterFiveSecondsOfContacts) {
  auto published = [&] { return event_payloads("sync:state").size(); };
  record_server_contact(*engine);
  EXPECT_EQ(published(), 1u);
  for (int i = 0; i < 4; ++i) {
    clock.advance(3000);
    record_server_contact(*engine);
  }
  // Contacts at +3, +6 (sent), +9, +12 (sent).
  EXPECT_EQ(published(), 3u);
  clock.set_now(1'700'000'000'000);  // set back: not sent while nothing else changed
  record_server_contact(*engine);
  EXPECT_EQ(published(), 3u);
  set_stream_open(*engine, true);  // any other change goes at once
  EXPECT_EQ(published(), 4u);
  auto last = event_payloads("sync:state").back();
  EXPECT_NE(last.find(R"("streamOpen":true)"), std::string::npos) << last;
}

TEST_F(Connection, AnUnstartedEngineGivesNoHeartbeatFiguresAndTheInitialStatus) {
  EXPECT_FALSE(sync_is_syncing(*engine));
  EXPECT_FALSE(read_outbox_backlog(*engine).has_value());
  EXPECT_EQ(sync_status_to_json(read_sync_status(*engine)),
            R"({"active":false,"connection":{"lastContactAt":null,"online":false,)"
            R"("lastError":null,"mode":"online","offlineSince":null,"pending":0,)"
            R"("oldestPendingAt":null},"counts":{"pending":0,"oldestPendingAt":null,)"
            R"("errors":0,"issues":0},"error":null,"streamOpen":false})");
}

TEST_F(Connection, ServerTimeSetsTheOffsetOnlyFromAReadableText) {
  struct Case {
    const char* answer;
    std::optional<std::int64_t> offset;
  } cases[] = {
      {R"({"serverTime":5})", std::nullopt}, {R"({"serverTime":"yesterday"})", std::nullopt},
      {R"({"ok":true})", std::nullopt},      {R"({"serverTime":"2027-01-15T08:00:01.500Z"})", 1500},
      {R"({"serverTime":"soon"})", 1500},  // an unreadable time keeps the last offset
  };
  clock.set_now(1'800'000'000'000);  // 2027-01-15T08:00:00.000Z
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    note_server_time(*engine, json::parse(c.answer).value());
    std::lock_guard<std::mutex> l(engine->mu);
    EXPECT_EQ(engine->state.server_offset_ms, c.offset);
  }
}

TEST_F(Connection, ACountThatFailsKeepsTheLastCounts) {
  enqueue(testing::make_op(1));
  ASSERT_TRUE(refresh_outbox_counts(*engine).has_value());
  // Another program renames the table under the till's feet: the next count fails.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "till.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(other, "ALTER TABLE outbox RENAME TO outbox_gone", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(other);
  EXPECT_FALSE(refresh_outbox_counts(*engine).has_value());
  EXPECT_EQ(read_sync_status(*engine).counts.pending, 1u);
  EXPECT_EQ(read_sync_status(*engine).connection.pending, 1u);
}

}  // namespace
}  // namespace till::sync

namespace till::sync {
namespace {

class Probe : public testing::SyncFixture {};

TEST_F(Probe, AnOfflineTillSyncsAtTheSecondProbeThenIsOnline) {
  SyncConfig config = testing::fast_config();
  config.probe_interval = Millis(150);
  config.online_again_delay_ms = 100;
  make_engine(config);
  record_server_outcome(*engine, "/device-sync/ops", failure("connect"));
  ASSERT_EQ(read_sync_status(*engine).connection.mode, SyncMode::Offline);
  ASSERT_TRUE(eventually([&] {
    auto st = read_sync_status(*engine);
    return st.connection.mode == SyncMode::Online && st.connection.online;
  }));
  auto st = read_sync_status(*engine);
  EXPECT_EQ(st.connection.offline_since, std::nullopt);
  EXPECT_EQ(cloud.count("GET", "/device/me"), 2u);
  // Online again: the probe only sleeps.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(cloud.count("GET", "/device/me"), 2u);
}

// A till restarted while the server is away has no cached token: its first requests fail in the
// token refresh. They must still turn the till offline (so the probe runs), and the server's
// return must bring it back and send the queued work at once.
TEST_F(Probe, ARestartWithTheServerAwayIsOfflineAndRecoversWhenItReturns) {
  SyncConfig config = testing::fast_config();
  config.probe_interval = Millis(100);
  config.online_again_delay_ms = 150;
  cloud.port_down();
  enqueue(testing::make_op(1));
  make_engine(config);
  ASSERT_TRUE(eventually([&] {
    return read_sync_status(*engine).connection.mode == SyncMode::Offline;
  })) << sync_status_to_json(read_sync_status(*engine));
  auto offline = read_sync_status(*engine);
  EXPECT_EQ(offline.connection.last_error.value_or("").rfind("Нет связи с сервером (", 0), 0u)
      << offline.connection.last_error.value_or("");
  EXPECT_TRUE(offline.connection.offline_since.has_value());
  cloud.port_up();
  ASSERT_TRUE(eventually([&] {
    auto st = read_sync_status(*engine);
    return st.connection.mode == SyncMode::Online && st.counts.pending == 0;
  })) << sync_status_to_json(read_sync_status(*engine));
  EXPECT_EQ(cloud.count("POST", "/device-sync/ops"), 1u);
  EXPECT_GE(cloud.count("GET", "/device/me"), 2u);  // recovery starts and ends on a probe
}

}  // namespace
}  // namespace till::sync

namespace till::sync {
namespace {

class Publishing : public testing::SyncFixture {};

TEST_F(Publishing, TheWindowEndsOnTheNewestStatusWhenWritersRace) {
  make_engine(testing::fast_config(), false);
  // The hand-over of the older status dawdles, as a busy window thread would, while a newer
  // status is published from another thread.
  std::atomic<bool> older_handing_over{false};
  on_event = [&](const std::string&, const std::string& payload) {
    if (payload.find(R"("error":"older")") != std::string::npos) {
      older_handing_over = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  std::thread older([&] { set_sync_error(*engine, "older"); });
  // The newer status follows the older one, however late the older thread gets to run.
  EXPECT_TRUE(eventually([&] { return older_handing_over.load(); }));
  set_sync_error(*engine, "newer");
  older.join();
  auto published = event_payloads("sync:state");
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back(), sync_status_to_json(read_sync_status(*engine)));
  EXPECT_NE(published.back().find(R"("error":"newer")"), std::string::npos);
}

// The counting loop merges asks that come while it counts into one more count, which sees the
// change behind the latest ask; counts read earlier never follow it.
TEST_F(Publishing, AChangeAskedForDuringACountIsCountedAgain) {
  auto config = testing::fast_config();
  config.recount_gap = Millis(20);
  make_engine(config, false);
  engine->counting.store(true);
  SyncEngine* raw = engine.get();
  engine->spawn_loop([raw](std::stop_token stop) { run_count_loop(*raw, stop); });
  bool changed = false;
  on_event = [&](const std::string& name, const std::string& payload) {
    // The first count's publication, still on the counting loop's turn: another operation is
    // stored and the counts are asked for again.
    if (name != "sync:state" || changed) return;
    if (payload.find(R"("counts":{"pending":1,)") == std::string::npos) return;
    changed = true;
    enqueue(testing::make_op(2));
    request_outbox_recount(*engine);
  };
  enqueue(testing::make_op(1));
  request_outbox_recount(*engine);
  auto has_two = [](const std::string& p) {
    return p.find(R"("counts":{"pending":2,)") != std::string::npos;
  };
  ASSERT_TRUE(wait_events(
      [&](const auto& events) { return !events.empty() && has_two(events.back().second); }));
  EXPECT_TRUE(changed);
  EXPECT_EQ(read_sync_status(*engine).counts.pending, 2u);
  EXPECT_EQ(read_sync_status(*engine).connection.pending, 2u);
}

}  // namespace
}  // namespace till::sync
