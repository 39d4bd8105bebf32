// Test support for the headless bridge tests: a fake shell that records window operations, events
// and channel messages, and a harness that dispatches calls and waits for their one answer.
// Used only by tests; any thread may call the fake.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/shell_host.h"
#include "core/clock.h"
#include "core/thread_pool.h"

namespace till::app::testing {

class FakeChannel : public ChannelSender {
 public:
  bool send(std::string payload_json) override {
    std::lock_guard<std::mutex> l(mu);
    messages.push_back(std::move(payload_json));
    return true;
  }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> l(mu);
    return messages;
  }
  std::mutex mu;
  std::vector<std::string> messages;
};

class FakeShell : public ShellHost {
 public:
  void show_window() override { record("show"); }
  void hide_window() override { record("hide"); }
  void minimize_window() override { record("minimize"); }
  Status set_fullscreen(bool on) override {
    record(on ? "fullscreen on" : "fullscreen off");
    if (fullscreen_fails) return fail("refused");
    return {};
  }
  std::optional<bool> is_minimized() override { return minimized; }
  std::optional<bool> is_fullscreen() override { return fullscreen; }
  void quit(int exit_code) override { record("quit " + std::to_string(exit_code)); }
  std::optional<std::string> webview_version() override { return version; }
  std::shared_ptr<ChannelSender> channel(std::uint64_t id) override {
    std::lock_guard<std::mutex> l(mu_);
    auto& c = channels[id];
    if (!c) c = std::make_shared<FakeChannel>();
    return c;
  }
  void emit(std::string_view event, std::string payload_json) override {
    record("event " + std::string(event) + " " + payload_json);
  }
  // Like emit; with `lose_events` set the event does not arrive and `lost` hears lose_reason.
  void emit_reporting(std::string_view event, std::string payload_json, EventLost lost) override {
    if (lose_events) {
      if (lost) lost(lose_reason);
      return;
    }
    emit(event, std::move(payload_json));
  }

  std::vector<std::string> ops() {
    std::lock_guard<std::mutex> l(mu_);
    return ops_;
  }

  std::optional<bool> minimized = false;
  std::optional<bool> fullscreen = false;
  bool fullscreen_fails = false;
  std::atomic<bool> lose_events{false};
  std::string lose_reason = "the window is gone";
  std::optional<std::string> version = std::string("2.50.6");
  std::map<std::uint64_t, std::shared_ptr<FakeChannel>> channels;

 private:
  void record(std::string op) {
    std::lock_guard<std::mutex> l(mu_);
    ops_.push_back(std::move(op));
  }
  std::mutex mu_;
  std::vector<std::string> ops_;
};

// Collects answers; counts them so a second answer shows up as a fault.
struct AnswerBox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Answer> answers;
  std::thread::id thread;

  static Responder responder(std::shared_ptr<AnswerBox> box) {
    return [box](Answer a) {
      std::lock_guard<std::mutex> l(box->mu);
      box->answers.push_back(std::move(a));
      box->thread = std::this_thread::get_id();
      box->cv.notify_all();
    };
  }
  // Waits for the first answer (up to 10 s), then a moment for a second one that must not come.
  Answer wait() {
    std::unique_lock<std::mutex> l(mu);
    bool got = cv.wait_for(l, std::chrono::seconds(10), [&] { return !answers.empty(); });
    EXPECT_TRUE(got) << "no answer";
    if (!got) return Answer{false, "<no answer>"};
    return answers.front();
  }
  std::size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return answers.size();
  }
};

// Pools, handle, shell, table and dispatcher for one test.
struct Harness {
  ThreadPool tasks{2, "test-tasks"};
  ThreadPool blocking{2, "test-blocking"};
  // Wall clock at 2023-11-14T22:13:20Z; the program "started" at monotonic 1000.
  ManualClock clock{1'700'000'000'000, 1'000};
  AppHandle app{tasks, blocking, clock, StartStamp{1'000, 1'700'000'000'000}};
  FakeShell shell;
  CommandTable table;
  Dispatcher dispatcher{app, table};

  Harness() { app.set_shell(&shell); }
  ~Harness() {
    tasks.stop();
    blocking.stop();
  }

  static Call make_call(std::string command, std::string args_json) {
    Call c;
    c.command = std::move(command);
    c.args_json = std::move(args_json);
    c.origin = "app://localhost/";
    c.main_frame = true;
    return c;
  }

  // Dispatches and waits for the one answer; fails the test on a second answer.
  Answer call(Call c) {
    auto box = std::make_shared<AnswerBox>();
    dispatcher.dispatch(std::move(c), AnswerBox::responder(box));
    Answer a = box->wait();
    // Drain both pools so that a late second answer would have arrived by now.
    tasks.run([] {});
    blocking.run([] {});
    tasks.run([] {});
    EXPECT_EQ(box->count(), 1u) << "answered more than once";
    return a;
  }
  Answer call(std::string command, std::string args_json = "{}") {
    return call(make_call(std::move(command), std::move(args_json)));
  }
};

}  // namespace till::app::testing
