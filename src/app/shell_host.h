// ShellHost: what the command bridge and the window commands need from the desktop shell (the GTK
// window, the web view and the tray). The shell implements it and hands it to the AppHandle at
// start-up; headless tests use a fake. Every member may be called from any thread: the shell
// carries window requests to the main thread itself (g_main_context_invoke) and never blocks the
// caller for long. Window operations address the one window "main" and do nothing when it is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.h"
#include "core/result.h"

namespace till::app {

// Writes one WARN line (source, message): the process log's by default, a test's own otherwise.
using WarnLine = std::function<void(std::string_view source, std::string_view message)>;

class ShellHost : public EventSink {
 public:
  ~ShellHost() override = default;

  // Un-minimises, shows and focuses the window, in that order; a failed step is ignored and the
  // next is still tried.
  virtual void show_window() = 0;
  // Hides the window (a close request that is refused while the program keeps running).
  virtual void hide_window() = 0;
  // Minimises the window; a failure is ignored.
  virtual void minimize_window() = 0;
  // Puts the window into (true) or out of (false) full screen; the failure is the shell's text.
  virtual Status set_fullscreen(bool on) = 0;
  // Whether the window is minimised / in full screen; nothing when the query fails.
  virtual std::optional<bool> is_minimized() = 0;
  virtual std::optional<bool> is_fullscreen() = 0;
  // Ends the application's main loop; the process then exits with this code.
  virtual void quit(int exit_code) = 0;

  // The version text of the web view engine (WebKitGTK: major.minor.micro), or nothing.
  virtual std::optional<std::string> webview_version() = 0;

  // The sender for the page callback registered as "__CHANNEL__:<id>", or nullptr when the page
  // has no such callback. Messages on one sender reach the page in the order sent.
  virtual std::shared_ptr<ChannelSender> channel(std::uint64_t id) = 0;

  // EventSink::emit(event, payload_json): sends a named event to the page (all windows).

  // Called once with the reason when an event could not reach the page.
  using EventLost = std::function<void(const std::string& reason)>;
  // Sends a named event to the page as emit does. When it cannot reach the page (no window's view,
  // the shell already closed, the page's script failed to run), `lost` is called once with the
  // reason, on the window's thread or the caller's; a delivered event never calls it. An empty
  // `lost` drops a lost event silently, as emit does.
  virtual void emit_reporting(std::string_view event, std::string payload_json, EventLost lost) = 0;
};

}  // namespace till::app
