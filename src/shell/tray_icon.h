// The tray's handlers and menu, shared by the StatusNotifier item (status_notifier.h) and the
// older system-tray icon, and the icon's file: a StatusNotifier host looks the icon up by name in a
// folder of icons, so the program's icon is written once as "<name>.png" into a folder of the
// user's cache and the item names that folder. Functions without state; the handlers run on the
// thread that delivers the tray's events (the main thread).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/texts.h"

namespace till::shell {

// What the tray's handlers do: show the window "main", send an event to the page.
struct TrayActions {
  std::function<void()> show_window;
  std::function<void(std::string_view event, std::string payload_json)> emit;
};

// The tray's menu, in its order: the item's id and its text.
struct TrayMenuEntry {
  std::string_view id;
  std::string_view label;
};
inline constexpr TrayMenuEntry kTrayMenu[] = {{"open", texts::kTrayOpen},
                                              {"quit", texts::kTrayQuit}};

// A menu item was clicked: "open" shows the window; "quit" shows the window and asks the page
// (event "tray:quit-requested", payload null), which asks the user before the program ends; any
// other id does nothing.
void on_tray_menu_event(std::string_view item_id, const TrayActions& actions);

// Writes folder/<name>.png with the PNG bytes unless it already holds exactly them (a new build's
// icon replaces an older one; the file is written beside and renamed, so a reader never sees half
// of it). Returns the folder, or the reason it could not be written.
Result<std::filesystem::path> place_tray_icon(const std::filesystem::path& folder,
                                              std::string_view name, std::string_view png);

// What the tray icon reports: a mouse button going down, coming up or clicked twice (button as
// the desktop numbers them: 1 left, 2 middle, 3 right), or the pointer entering, moving over or
// leaving the icon (button 0).
enum class TrayPointer { press, release, double_click, enter, move, leave };
struct TrayIconEvent {
  TrayPointer what;
  unsigned button = 0;
};

// The tray icon's handler: a left click, reported when the button is released, shows the window
// through show_window; every other event does nothing (the tray shows its menu by itself).
void on_tray_icon_event(const TrayIconEvent& event, const std::function<void()>& show_window);

}  // namespace till::shell
