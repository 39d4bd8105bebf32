// The sync's and the print loop's way to the window: an event that cannot reach the page leaves one
// WARN line naming its engine and the reason; a delivered one leaves none.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/printing_state.h"
#include "app/commands/states.h"
#include "app/test_support.h"

namespace till::app {
namespace {

// The WARN lines the hooks write, as "[source] message".
struct Lines {
  std::mutex mu;
  std::vector<std::string> all;
  WarnLine writer() {
    return [this](std::string_view source, std::string_view message) {
      std::lock_guard<std::mutex> l(mu);
      all.push_back("[" + std::string(source) + "] " + std::string(message));
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(all, {});
  }
};

struct Engine {
  const char* name;
  const char* source;
  const char* event;
  // Sends one event through the engine's hook as the engine does.
  std::function<void(const AppHandle&, WarnLine)> send;
};

const Engine kEngines[] = {
    {"sync", "sync", "sync:state",
     [](const AppHandle& app, WarnLine warn) {
       make_sync_emit(app, std::move(warn))(sync::SyncEvent{sync::SyncStatus{}});
     }},
    {"print", "print", "print:loop",
     [](const AppHandle& app, WarnLine warn) {
       make_print_emit(app, PrintSyncHooks{},
                       std::move(warn))(print_loop::PrintEvent{print_loop::PrintLoopStatus{}});
     }},
};

TEST(WindowEvents, ALostEventLeavesOneWarnLineOfItsEngine) {
  testing::Harness h;
  Lines lines;
  h.shell.lose_reason = "the page refused it";
  h.shell.lose_events = true;
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    e.send(h.app, lines.writer());
    EXPECT_EQ(lines.taken(), std::vector<std::string>{std::string("[") + e.source +
                                                      "] event not sent to the window: the page "
                                                      "refused it"});
    EXPECT_TRUE(h.shell.ops().empty());
  }
}

TEST(WindowEvents, ADeliveredEventLeavesNoLine) {
  testing::Harness h;
  Lines lines;
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    e.send(h.app, lines.writer());
    EXPECT_TRUE(lines.taken().empty());
    ASSERT_FALSE(h.shell.ops().empty());
    EXPECT_EQ(h.shell.ops().back().rfind(std::string("event ") + e.event + " {", 0), 0u)
        << h.shell.ops().back();
  }
}

TEST(WindowEvents, WithoutAWindowEachEngineSaysSo) {
  testing::Harness h;
  h.app.set_shell(nullptr);
  Lines lines;
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    e.send(h.app, lines.writer());
    EXPECT_EQ(lines.taken(), std::vector<std::string>{std::string("[") + e.source +
                                                      "] event not sent to the window: the "
                                                      "window is not open"});
  }
}

}  // namespace
}  // namespace till::app
