// The shell's service commands ("plugin:<service>|<command>") that the page's authority allows:
// their table, and the answers of those that read facts or compute. The shell gathers the facts of
// the window on its own thread for each call and carries out the few actions (maximise toggle,
// developer tools, the page's own events, start at login); everything here is plain and tested
// without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// An image the page handed over: straight RGBA rows, 4 bytes a pixel.
struct Image {
  int width = 0, height = 0;
  std::string rgba;
};

// One part of a menu as it is at the moment of a popup: a plain copy of the page's menu model.
struct MenuEntry {
  std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"
  std::string id, text, accelerator;
  std::string predefined;  // the predefined item's name ("Copy", "Separator", ...)
  bool enabled = true, checked = false;
  std::shared_ptr<const Image> icon;
  std::vector<MenuEntry> items;
};

// A part of the page's menu model. Menus and submenus hold their items by the item's id in the
// page's table and share the item itself: an item closed by the page stays in the menus it is in.
struct MenuNode {
  std::string kind, id, text, accelerator, predefined;
  bool enabled = true, checked = false;
  std::shared_ptr<const Image> icon;
  std::uint32_t icon_rid = 0;  // the id the page gave the icon under
  std::vector<std::pair<std::uint32_t, std::shared_ptr<MenuNode>>> items;
};

using Resource = std::variant<std::shared_ptr<const Image>, std::shared_ptr<MenuNode>>;

// What the page holds by id: the images and menu parts that the image and menu services hand out.
// Ids are never reused within a run; a new page starts with an empty table.
class PageResources {
 public:
  std::uint32_t add(Resource r);
  // Nothing when the id is not held.
  const Resource* find(std::uint32_t rid) const;
  bool close(std::uint32_t rid);
  // Drops every resource (the page was replaced).
  void clear() { table_.clear(); }
  std::size_t size() const { return table_.size(); }
  // A check item chosen in a popup turns over; answers whether a menu part with this id is held.
  bool activated(const std::string& id);

 private:
  std::map<std::uint32_t, Resource> table_;
  std::uint32_t next_ = 1;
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
  // Shows a menu under the pointer (or at a point of the web view); the reason when it cannot.
  std::function<std::optional<std::string>(const MenuEntry& menu,
                                           std::optional<std::pair<double, double>> at)>
      popup_menu;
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
                                     const ServiceActions& actions, PageResources& resources);

// Decodes PNG or JPEG bytes into RGBA; the failure text otherwise. Images larger than
// max_side pixels on a side are refused before their pixels are kept.
std::variant<Image, std::string> decode_image(std::string_view bytes, int max_side = 8192);

}  // namespace till::shell
