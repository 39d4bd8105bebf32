// The sync's rows and the refusals of the window-side sending rows through the dispatcher on a
// real till.sqlite: with the native sync started (no paired device, so nothing reaches a server),
// with the window running the sync (engine not started), and without a database.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/commands/commands_fixture.h"
#include "net/net_state.h"
#include "platform/credentials/key_store.h"
#include "platform/credentials/memory_backend.h"
#include "sync/sync_engine.h"

namespace till::app {
namespace {

class SyncCommands : public testing::CommandsFixture {
 protected:
  // The engine over a network state without a device key; started unless the window syncs.
  void add_engine(bool start) {
    auto keys = std::make_shared<credentials::DeviceKeyStore>(
        std::make_shared<credentials::CredentialStore>(
            std::make_shared<credentials::MemoryCredentialBackend>()));
    auto net = net::new_net_state(
        keys, [] { return std::optional<std::string>(); }, "1.0", [](const std::string&) {});
    ASSERT_TRUE(net.ok());
    sync::SyncConfig config;
    config.backoff.assign(8, sync::Millis(60000));
    till->sync = sync::new_sync_engine(net.value(), till->store, nullptr, "1.0", config,
                                       {&h.blocking, &h.tasks, nullptr, {}});
    if (!start) return;
    // The push loop's first pass finds the outbox empty, and an idle pass clears the failure
    // count: a pass that ended late would clear a count a case set after it. Only that pass
    // clears this count, so its clearing shows the pass is over.
    till->sync->failures.store(1);
    sync::start_sync_engine(till->sync);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (till->sync->failures.load() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(till->sync->failures.load(), 0u) << "the push loop's first pass did not end";
  }
  void TearDown() override { till->sync.reset(); }
};

constexpr const char* kRefused = "!\"Очередь операций отправляет касса, а не окно\"";

struct WindowSideCall {
  const char* command;
  const char* args;
  const char* missing;  // arguments without their first key
};
const WindowSideCall kWindowSide[] = {
    {"outbox_claim", R"({"limit":5})", "{}"},
    {"outbox_release", R"({"seqs":[1],"error":null})", R"({"error":"x"})"},
    {"outbox_reset_sending", "{}", nullptr},
    {"outbox_apply", R"({"sent":["a"],"response":{"results":[]}})", R"({"response":{}})"},
};

TEST_F(SyncCommands, WindowSideRowsAreRefusedWhileTheNativeSyncRunsAfterTheirArguments) {
  add_engine(true);
  for (const auto& c : kWindowSide) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), kRefused);
    if (c.missing) {
      EXPECT_EQ(call(c.command, c.missing).rfind("!\"invalid args `", 0), 0u);
    }
  }
  EXPECT_EQ(call("ldb_order_stream_put", R"({"order":{"id":"o"},"cursor":"1","at":5})"),
            "!\"Поток заказов ведёт касса, а не окно\"");
  EXPECT_EQ(call("ldb_order_stream_put", R"({"order":{},"at":5})").rfind("!\"invalid args", 0), 0u);
}

TEST_F(SyncCommands, WindowSideRowsRunWhenTheWindowRunsTheSync) {
  add_engine(false);
  for (const auto& c : kWindowSide) {
    SCOPED_TRACE(c.command);
    EXPECT_NE(call(c.command, c.args), kRefused);
  }
  EXPECT_EQ(call("outbox_claim", R"({"limit":5})"), "[]");
  EXPECT_EQ(call("ldb_order_stream_put", R"({"order":{"id":"o"},"cursor":"1","at":5})"),
            "!\"Неверный заказ\"");
  // The initial status, every optional key null; waking and sessions answer null.
  EXPECT_EQ(call("sync_state"),
            R"({"active":false,"connection":{"lastContactAt":null,"online":false,)"
            R"("lastError":null,"mode":"online","offlineSince":null,"pending":0,)"
            R"("oldestPendingAt":null},"counts":{"pending":0,"oldestPendingAt":null,)"
            R"("errors":0,"issues":0},"error":null,"streamOpen":false})");
  EXPECT_EQ(call("sync_wake"), "null");
  EXPECT_EQ(call("sync_session", R"({"token":"t"})"), "null");
}

TEST_F(SyncCommands, WritesKickTheSyncEnqueueAndRetryWithReset) {
  add_engine(true);
  const char* op =
      R"({"op":{"opId":"o1","idempotencyKey":"k1","kind":"note","actor":{"proof":"p"}}})";
  struct Case {
    const char* command;
    std::string args;
    bool resets;
  } cases[] = {
      {"outbox_enqueue", op, true},
      {"outbox_retry", R"({"seqs":[]})", true},
      {"outbox_dismiss", R"({"seq":99})", false},
      {"outbox_purge", "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    till->sync->failures.store(5);
    EXPECT_EQ(call(c.command, c.args).rfind("!", 0), std::string::npos);
    // Woken passes may have failed since (no device key): a reset count stays below 5, a kept
    // one does not.
    if (c.resets) {
      EXPECT_LT(till->sync->failures.load(), 5u);
    } else {
      EXPECT_GE(till->sync->failures.load(), 5u);
    }
  }
}

class SyncCommandsWithoutDb : public testing::NoDbFixture {};

TEST_F(SyncCommandsWithoutDb, FailWithTheLocalDatabaseText) {
  struct Case {
    const char* command;
    const char* args;
  } cases[] = {{"sync_state", "{}"},
               {"sync_wake", "{}"},
               {"sync_session", R"({"token":null})"},
               {"numbers_refill", R"({"day":"d"})"},
               {"numbers_take", R"({"day":"d"})"},
               {"outbox_claim", R"({"limit":1})"},
               {"ldb_order_stream_put", R"({"order":{},"cursor":"1","at":5})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), "!\"Местная база не открылась\"");
  }
}

}  // namespace
}  // namespace till::app
