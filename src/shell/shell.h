// The desktop shell: the GTK application (single instance), the main window "main" with its
// WebKitGTK view, the "app" and "photo" URI schemes, the command transport, events and channels,
// and the tray. Created and run on the process's main thread; the methods marked "any thread"
// carry their work to the main loop in call order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/shell_host.h"
#include "core/events.h"
#include "core/result.h"
#include "shell/app_config.h"
#include "shell/command_sink.h"
#include "shell/transport_script.h"
#include "shell/web_process_guard.h"

namespace till::shell {

struct ShellOptions {
  bool automation = false;       // WebDriver control (--automation)
  int late_show_ms = 5000;       // show_window_if_silent waits this long
  std::string start_path;        // the page's entry path, "/index.html" by default
  std::string demo_server;       // the sample cafe's server, whose photos may come from loopback
  WebProcessPolicy web_process;  // reloads after the web process ended, then the message
};

// Answers a request of the "photo" scheme: status, headers (exactly these are sent: photo
// answers carry their own caching headers) and body.
struct PhotoAnswer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
using PhotoHandler = std::function<void(std::string uri, std::function<void(PhotoAnswer)>)>;

class Shell : public app::ShellHost {
 public:
  Shell(AppContext& context, ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Main thread, before run().
  void set_dispatcher(app::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  void set_setup(std::function<Result<void>(Shell&)> setup) { setup_ = std::move(setup); }
  void set_photo_handler(PhotoHandler handler) { photo_handler_ = std::move(handler); }
  // Called on the main thread when the web process ended: what the dead page had open on the
  // native side (its request streams) ends with it.
  void set_on_page_gone(std::function<void()> fn) { on_page_gone_ = std::move(fn); }

  // Runs the application; returns the process exit code (0 after app_quit or when a running
  // instance was asked to show its window, 101 after a fatal start-up failure).
  int run(int argc, char** argv);

  // ShellHost; any thread.
  void show_window() override;
  void hide_window() override;
  void minimize_window() override;
  Status set_fullscreen(bool on) override;
  std::optional<bool> is_minimized() override;
  std::optional<bool> is_fullscreen() override;
  void quit(int exit_code) override;
  std::optional<std::string> webview_version() override;
  std::shared_ptr<ChannelSender> channel(std::uint64_t id) override;
  void emit(std::string_view event, std::string payload_json) override;
  void emit_reporting(std::string_view event, std::string payload_json, EventLost lost) override;

  // Any thread.
  void window_show() { show_window(); }
  // The sender of a channel reference "__CHANNEL__:<n>", or nullptr when it is not one.
  std::shared_ptr<ChannelSender> channel_for(std::string_view reference);
  // False when the shell has closed: fn is then dropped unrun.
  bool post(std::function<void()> fn);
  // Runs a script in the page's world, in call order with events.
  void run_script(std::string js);

  // The application state's flags (quitting, windowShown); set before run().
  void set_app_state(std::shared_ptr<app::AppState> state) { state_ = std::move(state); }
  app::AppState& app_state() { return *state_; }

  // Setup that goes on off the main thread. Main thread: from hold_commands() on, commands for
  // the dispatcher and "photo" requests wait, in arrival order, until release_commands() (any
  // thread) lets them through, once every state they may name is registered. fail_setup (any
  // thread) ends the program as a failed setup step does (exit code 101).
  void hold_commands();
  void release_commands();
  void fail_setup(std::string error);

  // Main thread.
  Result<void> build_tray();
  bool tray_connected() const { return tray_connected_; }
  void start_late_show();
  bool window_visible() const;
  // Called on the main thread when the window gains the focus.
  void set_on_focus(std::function<void()> fn) { on_focus_ = std::move(fn); }
  bool automation() const { return options_.automation; }
  const std::string& demo_server() const { return options_.demo_server; }
  AppContext& context() { return context_; }

  // The JavaScript that delivers an event to the page (exposed for tests).
  static std::string event_script(std::string_view event, std::string_view payload_json);

 private:
  struct Impl;
  friend struct Impl;
  AppContext& context_;
  ShellOptions options_;
  app::Dispatcher* dispatcher_ = nullptr;
  std::function<Result<void>(Shell&)> setup_;
  PhotoHandler photo_handler_;
  std::function<void()> on_focus_;
  std::function<void()> on_page_gone_;
  std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>();
  std::unique_ptr<Impl> impl_;
  bool tray_connected_ = false;
  int exit_code_ = 0;
  // Main thread only.
  bool commands_held_ = false;
  std::vector<std::function<void()>> held_;

  std::mutex queue_mu_;
  std::vector<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool closed_ = false;
};

}  // namespace till::shell
