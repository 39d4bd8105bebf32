/*
 * Runs the bridge commands through the harness's dispatcher and checks answers, stored states, log
 * lines and shell calls. The fixture fills BridgeSources with lambdas that read its own fields, so
 * a test changes db_open, device_blocks or the like and the next call sees it. Reads come from
 * FakeStore and a fixed machine probe, and time from the harness clock, which makes readMs and the
 * lite decision exact. Sources are also called on pool threads, hence the mutexes around the log,
 * the store and the device read.
 */
#include "app/bridge_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

#include "app/app_state.h"
#include "app/boot.h"
#include "app/bridge_sources.h"
#include "app/lite.h"
#include "app/test_support.h"
#include "json/json.h"

namespace till::app {
namespace {

using json::OrderedJson;
using testing::Harness;

// Managed under "net" because a boot_snapshot call is refused without that state, though the
// command body does not read it.
struct NetStateForTest {};

// A local store whose reads a test scripts per kind.
class FakeStore : public LocalStoreReads {
 public:
  Result<std::optional<OrderedJson>> load_ref_entry(std::string_view kind) override {
    std::lock_guard<std::mutex> l(mu);
    std::string k(kind);
    // A scripted failure wins over an entry in refs. A kind found in neither succeeds with an
    // empty optional, which the snapshot shows as null.
    if (failing_kinds.count(k)) return fail("Ошибка местной базы: disk I/O error");
    auto it = refs.find(k);
    if (it == refs.end()) return std::optional<OrderedJson>();
    return std::optional<OrderedJson>(it->second);
  }
  Result<std::map<std::string, std::string>> load_all_meta() override {
    std::lock_guard<std::mutex> l(mu);
    if (meta_fails) return fail("Ошибка местной базы: no such table: meta");
    return meta;
  }
  Result<std::optional<std::string>> read_meta_value(std::string_view key) override {
    std::lock_guard<std::mutex> l(mu);
    // Counted before the failure check, so failed attempts count too.
    ++meta_reads;
    if (meta_fails) return fail("Ошибка местной базы: busy");
    auto it = meta.find(std::string(key));
    if (it == meta.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  std::mutex mu;
  std::map<std::string, OrderedJson> refs;
  std::set<std::string> failing_kinds;
  std::map<std::string, std::string> meta;
  bool meta_fails = false;
  int meta_reads = 0;
};

struct LogLine {
  LogLevel level;
  std::string source, message;
};

// With these facts and no lite_perf value the auto mode decides off, so a test that expects on
// gets it from the mode or the performance data. The memory is 8 * 2^30 bytes, reported as 8192
// MB.
SystemProbe fast_machine() {
  SystemProbe p;
  p.webview_version = [] { return std::optional<std::string>("2.50.6"); };
  p.kernel_release = [] { return std::optional<std::string>("6.1.0"); };
  p.cores = [] { return std::optional<std::uint32_t>(8); };
  p.total_memory_bytes = [] { return std::optional<std::uint64_t>(8ull << 30); };
  return p;
}

class BridgeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    manage_bridge_states(h.app);
    wire_bridge_commands(h.table);
    h.app.states().manage(std::make_shared<NetStateForTest>(), "net");
    h.app.states().manage(std::make_shared<int>(0), "till");
    // The choice is made at call time: a test that clears db_open gets no store from the next call
    // on.
    sources->local_store = [this]() -> std::shared_ptr<LocalStoreReads> {
      return db_open ? store : nullptr;
    };
    sources->pass_list = [this]() -> std::optional<Result<OrderedJson>> {
      // Nothing means no database and a failure means an unreadable list; the snapshot shows both
      // as an empty array.
      if (!db_open) return std::nullopt;
      if (passes_fail) return Result<OrderedJson>(fail("Ошибка местной базы: x"));
      return Result<OrderedJson>(OrderedJson::parse(R"([{"membershipId":"m1","name":"A"}])"));
    };
    sources->load_config = [this] {
      // Unlike the failures returned by the other sources, this escapes build_boot_snapshot and
      // ends the whole unit.
      if (config_throws) throw std::runtime_error("settings");
      OrderedJson c = OrderedJson::object();
      c["language"] = "ru";
      c["liteMode"] = lite_mode;
      return c;
    };
    sources->photo_keys = [] { return std::vector<std::string>{"p1", "p2"}; };
    sources->read_boot_device_key = [this]() -> Result<OrderedJson> {
      std::unique_lock<std::mutex> l(device_mu);
      // Holds the pool thread until release_device; the command's own wait is bounded by
      // device_limit instead.
      device_cv.wait(l, [&] { return !device_blocks; });
      if (device_fails) return fail("Хранилище ключей недоступно");
      return OrderedJson::parse(R"({"paired":true,"server":"https://x","key":"rotating",)"
                                R"("revoked":false})");
    };
    sources->refresh_photos = [this] { ++refreshes; };
    // Generous, so a loaded machine still reads the device in time; the slow-device test shortens
    // it.
    sources->device_limit = std::chrono::seconds(10);
    sources->log = [this](LogLevel level, std::string_view source, std::string_view message) {
      std::lock_guard<std::mutex> l(log_mu);
      logged.push_back({level, std::string(source), std::string(message)});
      // Runs inside the log call, so it catches whether the snapshot was already in Boot at that
      // moment. Boot's lock must be free here, since the check takes it.
      boot_filled_when_logged = boot_has_snapshot();
    };
    sources->system_probe = fast_machine();
    h.app.states().manage(sources);
  }
  // A test that stops early could leave a device read blocked, and its pool thread with it.
  void TearDown() override { release_device(); }

  // Boot offers no way to look without taking, so the snapshot is taken and put back. Between the
  // two steps Boot is empty, and a take from another thread would find nothing.
  bool boot_has_snapshot() {
    auto boot = h.app.state<Boot>();
    auto s = boot->take();
    bool had = s.has_value();
    if (s) boot->put(std::move(*s));
    return had;
  }
  void release_device() {
    {
      // The flag changes under the mutex so that a waiter between its test and its sleep cannot
      // miss it.
      std::lock_guard<std::mutex> l(device_mu);
      device_blocks = false;
    }
    device_cv.notify_all();
  }
  std::vector<LogLine> log_lines() {
    std::lock_guard<std::mutex> l(log_mu);
    return logged;
  }
  OrderedJson call_json(const std::string& name, const std::string& args = "{}") {
    Answer a = h.call(name, args);
    EXPECT_TRUE(a.ok) << a.json;
    // A failed call yields null JSON after the recorded failure, so the error text is not parsed
    // as an object.
    return a.ok ? OrderedJson::parse(a.json) : OrderedJson();
  }

  Harness h;
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<BridgeSources> sources = std::make_shared<BridgeSources>();
  bool db_open = true;
  bool passes_fail = false;
  bool config_throws = false;
  std::string lite_mode = "auto";
  std::mutex device_mu;
  std::condition_variable device_cv;
  bool device_blocks = false;
  bool device_fails = false;
  // Raised from pool threads as well as from the test thread.
  std::atomic<int> refreshes{0};
  std::mutex log_mu;
  std::vector<LogLine> logged;
  bool boot_filled_when_logged = false;
};

TEST_F(BridgeCommands, SnapshotMembersInOrderWithRefsInByteOrder) {
  store->refs["menu"] = OrderedJson::parse(R"({"payload":"{\"items\":[]}","fetchedAt":5})");
  store->meta = {{"last_sync_at", "1"}, {"device_id", "d"}};
  OrderedJson s = call_json("boot_snapshot");
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"startedAt", "readMs", "config", "refs", "meta",
                                            "passes", "photoKeys", "lite", "system", "device"}));
  EXPECT_EQ(s["startedAt"], 1'700'000'000'000);
  EXPECT_EQ(json::write_record(s["config"]), R"({"language":"ru","liteMode":"auto"})");
  // The kinds are read with menu first but come out sorted, because refs is a std::map; the six
  // kinds without an entry are null.
  EXPECT_EQ(json::write_record(s["refs"]),
            R"({"availability":null,"current_shift":null,"floor":null,)"
            R"("menu":{"payload":"{\"items\":[]}","fetchedAt":5},"roster":null,)"
            R"("shift_report":null,"staff":null})");
  EXPECT_EQ(json::write_record(s["meta"]), R"({"device_id":"d","last_sync_at":"1"})");
  EXPECT_EQ(json::write_record(s["passes"]), R"([{"membershipId":"m1","name":"A"}])");
  EXPECT_EQ(json::write_record(s["photoKeys"]), R"(["p1","p2"])");
  EXPECT_EQ(json::write_record(s["lite"]), R"({"on":false,"mode":"auto","reason":null})");
  EXPECT_EQ(s["system"]["webview"], "WebKitGTK");
  EXPECT_EQ(json::write_record(s["device"]),
            R"({"paired":true,"server":"https://x","key":"rotating","revoked":false})");
}

TEST_F(BridgeCommands, UnreadableKindIsLoggedAndLeftOutAndBrokenMetaIsEmpty) {
  // In reading order floor comes before roster, and meta is read after the kinds, which fixes the
  // order of the three log lines.
  store->failing_kinds = {"floor", "roster"};
  store->meta_fails = true;
  passes_fail = true;
  OrderedJson s = call_json("boot_snapshot");
  EXPECT_EQ(json::write_record(s["refs"]),
            R"({"availability":null,"current_shift":null,"menu":null,"shift_report":null,)"
            R"("staff":null})");
  EXPECT_EQ(json::write_record(s["meta"]), "{}");
  EXPECT_EQ(json::write_record(s["passes"]), "[]");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);  // the pass list failure is not logged
  EXPECT_EQ(lines[0].level, LogLevel::Warn);
  EXPECT_EQ(lines[0].source, "boot");
  EXPECT_EQ(lines[0].message, "floor not read: Ошибка местной базы: disk I/O error");
  EXPECT_EQ(lines[1].message, "roster not read: Ошибка местной базы: disk I/O error");
  EXPECT_EQ(lines[2].message, "meta not read: Ошибка местной базы: no such table: meta");
}

TEST_F(BridgeCommands, WithoutDatabaseTheSnapshotStillCarriesSettingsSystemLiteAndPhotos) {
  db_open = false;
  OrderedJson s = call_json("boot_snapshot");
  EXPECT_EQ(json::write_record(s["refs"]), "{}");
  EXPECT_EQ(json::write_record(s["meta"]), "{}");
  EXPECT_EQ(json::write_record(s["passes"]), "[]");
  EXPECT_EQ(s["config"]["language"], "ru");
  EXPECT_EQ(s["system"]["cores"], 8);
  EXPECT_EQ(s["photoKeys"].size(), 2u);
  EXPECT_TRUE(s["lite"].is_object());
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(BridgeCommands, PreparedSnapshotIsAnsweredOnceThenRebuilt) {
  // Puts the snapshot prepared next at 120 ms after the start stamp.
  h.clock.advance(120);
  prepare_boot_snapshot_at_start(h.app);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::Info);
  EXPECT_EQ(lines[0].source, "start");
  EXPECT_EQ(lines[0].message, "first screen's data read in 120 ms; light mode off");
  EXPECT_FALSE(boot_filled_when_logged);  // logged before the snapshot was stored
  EXPECT_EQ(refreshes, 1);

  // The prepared snapshot keeps its 120 whatever the time of the call; the rebuilt one is measured
  // at 120 + 1000 = 1120.
  h.clock.advance(1000);
  OrderedJson first = call_json("boot_snapshot");
  EXPECT_EQ(first["readMs"], 120);
  EXPECT_TRUE(first["device"].is_object());  // filled in by the command
  OrderedJson second = call_json("boot_snapshot");
  EXPECT_EQ(second["readMs"], 1120);
  EXPECT_EQ(log_lines().size(), 1u);  // only the start task logs the "start" line
}

TEST_F(BridgeCommands, TwoCallsAtOnceTakeThePreparedSnapshotAtMostOnce) {
  h.clock.advance(7);
  prepare_boot_snapshot_at_start(h.app);
  h.clock.advance(1000);
  auto a = std::make_shared<testing::AnswerBox>();
  auto b = std::make_shared<testing::AnswerBox>();
  h.dispatcher.dispatch(Harness::make_call("boot_snapshot", "{}"),
                        testing::AnswerBox::responder(a));
  h.dispatcher.dispatch(Harness::make_call("boot_snapshot", "{}"),
                        testing::AnswerBox::responder(b));
  // Both calls were sent before either answer was awaited, so which one wins is open and the
  // values are compared as a multiset: the prepared 7 and the rebuilt 7 + 1000 = 1007.
  std::multiset<std::int64_t> read_ms = {
      OrderedJson::parse(a->wait().json)["readMs"].get<std::int64_t>(),
      OrderedJson::parse(b->wait().json)["readMs"].get<std::int64_t>()};
  EXPECT_EQ(read_ms, (std::multiset<std::int64_t>{7, 1007}));
}

TEST_F(BridgeCommands, SnapshotStoresItsLiteDecision) {
  lite_mode = "on";
  OrderedJson s = call_json("boot_snapshot");
  EXPECT_EQ(json::write_record(s["lite"]), R"({"on":true,"mode":"on","reason":"manual"})");
  EXPECT_EQ(*h.app.state<LiteNow>()->load(),
            (LiteDecision{true, LiteMode::On, LiteReason::Manual}));

  lite_mode = "auto";
  // The doubled braces are fmt escapes for single ones. With no screens counted, the 25 long tasks
  // alone turn the auto mode on.
  store->meta["lite_perf"] =
      fmt::format(R"([{{"at":{},"screens":0,"slow":0,"long":25}}])", h.clock.now_millis());
  s = call_json("boot_snapshot");
  EXPECT_EQ(json::write_record(s["lite"]), R"({"on":true,"mode":"auto","reason":"longTasks"})");
}

TEST_F(BridgeCommands, SlowOrFailingDeviceReadGivesNullDevice) {
  sources->device_limit = std::chrono::milliseconds(50);
  device_blocks = true;
  OrderedJson s = call_json("boot_snapshot");  // answers after the 50 ms limit
  EXPECT_TRUE(s["device"].is_null());
  // Frees the worker still blocked in the first read; the answer went out without it.
  release_device();

  device_fails = true;
  s = call_json("boot_snapshot");
  EXPECT_TRUE(s["device"].is_null());

  // With no reader set, the command skips the unit and the wait altogether.
  sources->read_boot_device_key = nullptr;
  s = call_json("boot_snapshot");
  EXPECT_TRUE(s["device"].is_null());
}

TEST_F(BridgeCommands, LostSnapshotWorkFailsWithItsText) {
  // The exception ends the unit, and the command answers its fixed text; the word "settings" does
  // not show in it.
  config_throws = true;
  Answer a = h.call("boot_snapshot");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, json::quote("Данные для запуска не прочитаны"));
}

TEST_F(BridgeCommands, BootSnapshotNeedsTheNetworkState) {
  // A harness without the fixture's states: the bridge's own are managed, "net" is not, so the
  // call fails before the command body runs.
  Harness bare;
  manage_bridge_states(bare.app);
  wire_bridge_commands(bare.table);
  EXPECT_EQ(bare.call("boot_snapshot").json,
            json::quote("state not managed for field `net` on command `boot_snapshot`. You must "
                        "call `.manage()` before using this command"));
}

TEST_F(BridgeCommands, LiteStateReadsPerformanceOnlyWithDatabase) {
  // Three slow screens out of five are enough for slowScreens in auto mode.
  store->meta["lite_perf"] =
      fmt::format(R"([{{"at":{},"screens":5,"slow":3,"long":0}}])", h.clock.now_millis());
  // An explicit on or off overrides the performance data. Mode names are matched by case, so "ON"
  // falls back to auto, as do null and a missing argument.
  struct Case {
    const char* args;
    const char* answer;
  } cases[] = {
      {R"({"mode":"on"})", R"({"on":true,"mode":"on","reason":"manual"})"},
      {R"({"mode":"off"})", R"({"on":false,"mode":"off","reason":null})"},
      {R"({"mode":"ON"})", R"({"on":true,"mode":"auto","reason":"slowScreens"})"},
      {R"({"mode":null})", R"({"on":true,"mode":"auto","reason":"slowScreens"})"},
      {R"({})", R"({"on":true,"mode":"auto","reason":"slowScreens"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Answer a = h.call("lite_state", c.args);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, c.answer);
    EXPECT_EQ(json::write_record(h.app.state<LiteNow>()->load()->to_json()), c.answer);
  }
  EXPECT_EQ(refreshes, 5);

  // A failing read and a missing database both mean no buckets.
  store->meta_fails = true;
  EXPECT_EQ(h.call("lite_state").json, R"({"on":false,"mode":"auto","reason":null})");
  db_open = false;
  store->meta_fails = false;
  // Compared with the count after the call: without a store the meta read is not even tried.
  int reads = store->meta_reads;
  EXPECT_EQ(h.call("lite_state").json, R"({"on":false,"mode":"auto","reason":null})");
  EXPECT_EQ(store->meta_reads, reads);
}

TEST_F(BridgeCommands, LiteStateAnswersItsDecisionEvenWhenTheStateIsPoisoned) {
  auto lite = h.app.state<LiteNow>();
  lite->store(LiteDecision{true, LiteMode::On, LiteReason::Manual});
  // Poisoning keeps the new decision out of LiteNow, but the answer is built from the decision
  // itself.
  lite->mutex().poison();
  EXPECT_EQ(h.call("lite_state", R"({"mode":"off"})").json,
            R"({"on":false,"mode":"off","reason":null})");
  EXPECT_FALSE(lite->load().ok());
}

TEST_F(BridgeCommands, SystemInfoAnswersTheProbe) {
  EXPECT_EQ(h.call("system_info").json,
            R"({"webview":"WebKitGTK","webviewVersion":"2.50.6","os":"linux",)"
            R"("osVersion":"6.1.0","cores":8,"memoryMb":8192})");
  // Without a registered probe: this machine and the shell's web view version.
  sources->system_probe.reset();
  OrderedJson s = call_json("system_info");
  EXPECT_EQ(s["webviewVersion"], "2.50.6");
  EXPECT_EQ(s["os"], "linux");
}

TEST_F(BridgeCommands, WindowCommandsGoThroughTheShell) {
  auto state = h.app.state<AppState>();
  EXPECT_EQ(h.call("window_fullscreen_default").json, "true");
  EXPECT_EQ(h.call("window_show").json, "null");
  EXPECT_TRUE(state->window_shown);
  EXPECT_EQ(h.call("window_show").json, "null");  // already visible: still shown and flagged
  EXPECT_EQ(h.call("window_minimize").json, "null");
  EXPECT_FALSE(state->quitting);
  EXPECT_EQ(h.call("app_quit").json, "null");
  EXPECT_TRUE(state->quitting);
  // window_fullscreen_default leaves no entry here, as it answers true without the shell; the 0
  // after quit is the argument app_quit passes.
  EXPECT_EQ(h.shell.ops(), (std::vector<std::string>{"show", "show", "minimize", "quit 0"}));
}

}  // namespace
}  // namespace till::app
