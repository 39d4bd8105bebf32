// The till's tray item for desktops whose panel speaks the StatusNotifier protocol (KDE Plasma,
// GNOME with its AppIndicator extension, the panels of Xfce, MATE, Cinnamon and Budgie): the item
// (org.kde.StatusNotifierItem at /StatusNotifierItem) and its two-item menu (com.canonical.dbusmenu
// at /StatusNotifierItem/menu), published on one D-Bus connection under the name
// "org.kde.StatusNotifierItem-<pid>-<n>".
//
// Whenever an org.kde.StatusNotifierWatcher is on the bus the item registers with it, and again
// after the watcher restarts. The host's left click (Activate) shows the window, a menu item's
// click runs the tray menu's action (tray_icon.h), the middle click (SecondaryActivate) and the
// wheel (Scroll) do nothing; a host that cannot show the exported menu itself asks for it through
// ContextMenu, which is handed to the owner. A host on Wayland hands the item an activation token
// of the user's click (ProvideXdgActivationToken) just before the click itself: the owner gets it
// first, so that the window the click shows may take the focus. The owner learns through `shown`
// whether a host shows the item, so that it can offer the older system-tray icon while none does.
//
// Owned by the shell. Created, used and destroyed on one thread, whose thread-default main context
// dispatches the connection's calls (the main thread in the program); every callback runs there.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "shell/tray_icon.h"

namespace till::shell {

// What the item shows.
struct TrayItemLook {
  std::string id;               // the item's id, by which a host keeps its settings for it
  std::string title;            // the program's name
  std::string tooltip;          // the tooltip's title
  std::string icon_name;        // an icon's name, looked up under icon_theme_path; empty: none
  std::string icon_theme_path;  // the folder that holds "<icon_name>.png"; empty: the theme's
  std::string icon_png;         // the icon's PNG bytes, sent as pictures too; empty: none
};

struct TrayItemCallbacks {
  TrayActions actions;  // the window and the page, for the clicks
  // A host without a menu of its own asks for the menu at this point of the screen.
  std::function<void(int x, int y)> context_menu;
  // A host's activation token for the click that follows (Wayland's xdg-activation).
  std::function<void(std::string token)> activation_token;
  // Whether a host shows the item: reported once the first answer is known (registered with a
  // watcher that has a host, or no watcher, or a refused registration) and on every change.
  std::function<void(bool shown)> shown;
};

class StatusNotifierItem {
 public:
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/StatusNotifierItem/menu";

  // Exports the item and its menu on bus (kept referenced while the item lives) and starts
  // watching for the watcher. Fails when an object cannot be exported.
  static Result<std::unique_ptr<StatusNotifierItem>> publish(GDBusConnection* bus,
                                                             TrayItemLook look,
                                                             TrayItemCallbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The last answer given to callbacks.shown; none before the first.
  std::optional<bool> shown() const;
  // The bus name the item asks for and registers with the watcher.
  const std::string& bus_name() const;

 private:
  struct Impl;
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace till::shell
