// The shell's service commands ("plugin:<service>|<command>") that the page's authority allows:
// their table, and the answers of those that read facts or compute. The shell gathers the facts of
// the window on its own thread for each call and carries out the few actions (maximise toggle,
// developer tools, the page's own events, start at login); everything here is plain and tested
// without a window.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace till::shell {

enum class ServiceKind {
  served,      // answered by answer_service_command
  no_meaning,  // allowed, but this desktop has nothing it could do: a clear error, not a refusal
};

struct ServiceCommand {
  std::string key;
  ServiceKind kind;
};

// Every service command the page may call, ordered by key.
const std::vector<ServiceCommand>& service_commands();

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct MonitorFacts {
  std::string name;
  Rect area;
  double scale = 1.0;
};

// What the window and the desktop look like at the moment of a call (the window's thread fills it).
struct WindowFacts {
  std::string title;
  Rect outer;  // the window with its frame, on the screen
  Rect inner;  // the window's content area, on the screen
  Rect view;   // the web view inside the content area (x, y relative to it)
  double scale = 1.0;
  bool maximized = false, minimized = false, fullscreen = false, focused = false;
  bool decorated = true, resizable = true, visible = false, enabled = true, always_on_top = false;
  bool maximizable = true, minimizable = true, closable = true;
  bool dark = false;
  std::vector<MonitorFacts> monitors;
  int current_monitor = -1;  // index into monitors, -1 when none
  int primary_monitor = -1;
  std::optional<std::pair<int, int>> cursor;
  // The user's folders by name ("home", "data", "config", "cache", "download", ...), each an
  // absolute path; a folder the desktop does not have is absent.
  std::map<std::string, std::string> folders;
};

// What the service commands may do besides reading.
struct ServiceActions {
  std::function<void()> toggle_maximize;
  // Empty in a build without developer tools.
  std::function<void()> toggle_devtools;
  // Delivers an event to the page (the page's own emit).
  std::function<void(std::string event, std::string payload_json)> emit;
  std::function<bool()> autostart_enabled;
  // Empty when it worked; otherwise the reason.
  std::function<std::optional<std::string>()> autostart_enable;
  std::function<std::optional<std::string>()> autostart_disable;
};

struct AppFacts {
  std::string name, version, identifier, shell_version;
};

struct ServiceAnswer {
  bool ok = true;
  std::string json = "null";  // the value, or the failure text as a JSON string
};

// Answers one allowed service command (the authority has already let it through). A key that is
// not in the table is answered "not found"; arguments of the wrong shape are an error naming them.
ServiceAnswer answer_service_command(std::string_view key, const nlohmann::json& args,
                                     const AppFacts& app, const WindowFacts& window,
                                     const ServiceActions& actions);

}  // namespace till::shell
