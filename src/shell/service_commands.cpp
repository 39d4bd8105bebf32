#include "shell/service_commands.h"

#include <algorithm>
#include <filesystem>

namespace till::shell {

namespace {

using nlohmann::json;

constexpr std::string_view kNoMeaning = " has no meaning on this desktop";

ServiceAnswer served(json v) { return {true, v.dump()}; }
ServiceAnswer service_failure(const std::string& text) { return {false, json(text).dump()}; }

json position_json(int x, int y) { return json{{"x", x}, {"y", y}}; }
json size_json(int width, int height) { return json{{"width", width}, {"height", height}}; }

json monitor_json(const MonitorFacts& m) {
  return json{{"name", m.name},
              {"position", position_json(m.area.x, m.area.y)},
              {"size", size_json(m.area.width, m.area.height)},
              {"scaleFactor", m.scale}};
}

json monitor_json_at(const WindowFacts& w, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= w.monitors.size()) return nullptr;
  return monitor_json(w.monitors[static_cast<std::size_t>(index)]);
}

// A text argument, or nothing when it is missing or not text.
std::optional<std::string> text_arg_of(const json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string()) return std::nullopt;
  return args[name].get<std::string>();
}

std::optional<std::vector<std::string>> texts_arg_of(const json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : args[name]) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

ServiceAnswer bad_args_of(std::string_view key, const char* wanted) {
  return service_failure("invalid args for " + std::string(key) + ": " + wanted);
}

// The path without "." and ".." steps and without a trailing separator (the root keeps its own).
std::string normal_path(const std::filesystem::path& p) {
  if (p.empty()) return ".";
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// The parts one after another, as one path: a later absolute part does not replace the earlier.
std::string joined_path(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!all.empty()) all += '/';
    all += part;
  }
  return normal_path(all);
}

ServiceAnswer path_command(std::string_view command, std::string_view key, const json& args,
                           const WindowFacts& w) {
  namespace fs = std::filesystem;
  if (command == "resolve_directory") {
    auto name = text_arg_of(args, "directory");
    if (!name) return bad_args_of(key, "directory (text)");
    auto folder = w.folders.find(*name);
    if (folder == w.folders.end())
      return service_failure("the desktop has no folder \"" + *name + "\"");
    auto rest = text_arg_of(args, "path").value_or("");
    fs::path relative = fs::path(rest).lexically_normal();
    // The answer stays inside the folder it names.
    if (relative.is_absolute() || (!relative.empty() && *relative.begin() == ".."))
      return service_failure("the path leaves the folder: " + rest);
    return served(normal_path(fs::path(folder->second) / relative));
  }
  if (command == "resolve") {
    auto parts = texts_arg_of(args, "paths");
    if (!parts) return bad_args_of(key, "paths (a list of texts)");
    // Each absolute part starts again; a result still relative is taken from the home folder.
    fs::path p;
    for (const auto& part : *parts) {
      if (part.empty()) continue;
      p = fs::path(part).is_absolute() ? fs::path(part) : p / part;
    }
    if (!p.is_absolute()) {
      auto home = w.folders.find("home");
      p = fs::path(home != w.folders.end() ? home->second : "/") / p;
    }
    return served(normal_path(p));
  }
  if (command == "join") {
    auto parts = texts_arg_of(args, "paths");
    if (!parts) return bad_args_of(key, "paths (a list of texts)");
    return served(joined_path(*parts));
  }
  auto path = text_arg_of(args, "path");
  if (!path) return bad_args_of(key, "path (text)");
  if (command == "normalize") return served(normal_path(*path));
  if (command == "is_absolute") return served(fs::path(*path).is_absolute());
  fs::path p = fs::path(normal_path(*path));
  if (command == "dirname") {
    if (p == "/" || !p.has_parent_path()) return served(p == "/" ? "/" : ".");
    return served(normal_path(p.parent_path()));
  }
  if (command == "basename") {
    std::string base = p == "/" ? "" : p.filename().string();
    if (auto ext = text_arg_of(args, "ext");
        ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext))
      base.resize(base.size() - ext->size());
    return served(base);
  }
  // extname: the extension without its dot; a name without one is an error.
  std::string ext = p.extension().string();
  if (ext.size() < 2) return service_failure("the path has no extension: " + *path);
  return served(ext.substr(1));
}

ServiceAnswer window_command(std::string_view command, const json& args, const WindowFacts& w,
                             const ServiceActions& actions) {
  if (command == "title") return served(w.title);
  if (command == "theme") return served(w.dark ? "dark" : "light");
  if (command == "scale_factor") return served(w.scale);
  if (command == "inner_position") return served(position_json(w.inner.x, w.inner.y));
  if (command == "outer_position") return served(position_json(w.outer.x, w.outer.y));
  if (command == "inner_size") return served(size_json(w.inner.width, w.inner.height));
  if (command == "outer_size") return served(size_json(w.outer.width, w.outer.height));
  if (command == "is_fullscreen") return served(w.fullscreen);
  if (command == "is_minimized") return served(w.minimized);
  if (command == "is_maximized") return served(w.maximized);
  if (command == "is_focused") return served(w.focused);
  if (command == "is_decorated") return served(w.decorated);
  if (command == "is_resizable") return served(w.resizable);
  if (command == "is_maximizable") return served(w.maximizable);
  if (command == "is_minimizable") return served(w.minimizable);
  if (command == "is_closable") return served(w.closable);
  if (command == "is_visible") return served(w.visible);
  if (command == "is_enabled") return served(w.enabled);
  if (command == "is_always_on_top") return served(w.always_on_top);
  if (command == "current_monitor") return served(monitor_json_at(w, w.current_monitor));
  if (command == "primary_monitor") return served(monitor_json_at(w, w.primary_monitor));
  if (command == "available_monitors") {
    json all = json::array();
    for (const auto& m : w.monitors) all.push_back(monitor_json(m));
    return served(all);
  }
  if (command == "monitor_from_point") {
    if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
        !args["y"].is_number())
      return service_failure(
          "invalid args for plugin:window|monitor_from_point: x and y (numbers)");
    const double x = args["x"].get<double>(), y = args["y"].get<double>();
    for (const auto& m : w.monitors) {
      if (x >= m.area.x && x < m.area.x + m.area.width && y >= m.area.y &&
          y < m.area.y + m.area.height)
        return served(monitor_json(m));
    }
    return served(nullptr);
  }
  if (command == "cursor_position") {
    if (!w.cursor) return service_failure("the pointer's position is not known");
    return served(position_json(w.cursor->first, w.cursor->second));
  }
  if (command == "toggle_maximize") {
    if (actions.toggle_maximize) actions.toggle_maximize();
    return served(nullptr);
  }
  return service_failure("Command plugin:window|" + std::string(command) + " not found");
}

}  // namespace

const std::vector<ServiceCommand>& service_commands() {
  static const std::vector<ServiceCommand> table = [] {
    using K = ServiceKind;
    std::vector<ServiceCommand> t = {
        {"plugin:app|identifier", K::served},
        {"plugin:app|name", K::served},
        {"plugin:app|register_listener", K::no_meaning},
        {"plugin:app|remove_listener", K::no_meaning},
        {"plugin:app|shell_version", K::served},
        {"plugin:app|supports_multiple_windows", K::served},
        {"plugin:app|bundle_kind", K::served},
        {"plugin:app|version", K::served},
        {"plugin:autostart|disable", K::served},
        {"plugin:autostart|enable", K::served},
        {"plugin:autostart|is_enabled", K::served},
        {"plugin:event|emit", K::served},
        {"plugin:event|emit_to", K::served},
        {"plugin:event|listen", K::served},
        {"plugin:event|unlisten", K::served},
        {"plugin:path|basename", K::served},
        {"plugin:path|dirname", K::served},
        {"plugin:path|extname", K::served},
        {"plugin:path|is_absolute", K::served},
        {"plugin:path|join", K::served},
        {"plugin:path|normalize", K::served},
        {"plugin:path|resolve", K::served},
        {"plugin:path|resolve_directory", K::served},
        {"plugin:webview|get_all_webviews", K::served},
        {"plugin:webview|toggle_devtools", K::served},
        {"plugin:webview|webview_position", K::served},
        {"plugin:webview|webview_size", K::served},
    };
    for (std::string_view reader :
         {"available_monitors", "current_monitor",    "cursor_position", "inner_position",
          "inner_size",         "is_always_on_top",   "is_closable",     "is_decorated",
          "is_enabled",         "is_focused",         "is_fullscreen",   "is_maximizable",
          "is_maximized",       "is_minimizable",     "is_minimized",    "is_resizable",
          "is_visible",         "monitor_from_point", "outer_position",  "outer_size",
          "primary_monitor",    "scale_factor",       "theme",           "title",
          "toggle_maximize"})
      t.push_back({"plugin:window|" + std::string(reader), K::served});
    std::sort(t.begin(), t.end(),
              [](const ServiceCommand& a, const ServiceCommand& b) { return a.key < b.key; });
    return t;
  }();
  return table;
}

ServiceAnswer answer_service_command(std::string_view key, const json& args, const AppFacts& app,
                                     const WindowFacts& window, const ServiceActions& actions) {
  auto row = std::find_if(service_commands().begin(), service_commands().end(),
                          [key](const ServiceCommand& c) { return c.key == key; });
  if (row == service_commands().end())
    return service_failure("Command " + std::string(key) + " not found");
  if (row->kind == ServiceKind::no_meaning)
    return service_failure("Command " + std::string(key) + std::string(kNoMeaning));
  const std::string_view rest = key.substr(std::string_view("plugin:").size());
  const std::string_view service = rest.substr(0, rest.find('|'));
  const std::string_view command = rest.substr(rest.find('|') + 1);

  if (service == "app") {
    if (command == "name") return served(app.name);
    if (command == "version") return served(app.version);
    if (command == "identifier") return served(app.identifier);
    if (command == "shell_version") return served(app.shell_version);
    // One window, run from its build: no package bundle.
    if (command == "supports_multiple_windows") return served(false);
    if (command == "bundle_kind") return served(nullptr);
  }
  if (service == "autostart") {
    if (command == "is_enabled")
      return served(actions.autostart_enabled ? actions.autostart_enabled() : false);
    auto& act = command == "enable" ? actions.autostart_enable : actions.autostart_disable;
    if (!act) return service_failure("start at login is not available");
    if (auto error = act()) return service_failure(*error);
    return served(nullptr);
  }
  if (service == "event") {
    // Subscriptions live in the page's own transport: listen and unlisten have nothing native to
    // keep. The page's own events go back to it as native events do.
    if (command == "listen" || command == "unlisten") return served(nullptr);
    auto event = text_arg_of(args, "event");
    if (!event || event->empty()) return bad_args_of(key, "event (text)");
    if (command == "emit_to") {
      // Only the window "main" exists; an event for another label has nobody to reach.
      const json target = args.contains("target") ? args["target"] : json();
      const bool to_main = target.is_string() ? target == "main"
                           : target.is_object() && target.value("kind", "") == "AnyLabel"
                               ? target.value("label", "") == "main"
                               : true;
      if (!to_main) return served(nullptr);
    }
    if (actions.emit)
      actions.emit(*event, args.contains("payload") ? args["payload"].dump() : "null");
    return served(nullptr);
  }
  if (service == "path") return path_command(command, key, args, window);
  if (service == "window") return window_command(command, args, window, actions);
  if (service == "webview") {
    if (command == "get_all_webviews")
      return served(json::array({json{{"label", "main"}, {"windowLabel", "main"}}}));
    if (command == "webview_position") return served(position_json(window.view.x, window.view.y));
    if (command == "webview_size") return served(size_json(window.view.width, window.view.height));
    if (command == "toggle_devtools") {
      if (!actions.toggle_devtools)
        return service_failure("Command " + std::string(key) +
                               ": the developer tools are only in the "
                               "development build");
      actions.toggle_devtools();
      return served(nullptr);
    }
  }
  return service_failure("Command " + std::string(key) + " not found");
}

}  // namespace till::shell
