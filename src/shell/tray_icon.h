// The tray takes its icon by name from a folder of icons, not as a picture, so the program's icon
// is written once as "<name>.png" into a folder of the user's cache and the tray is pointed there.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace till::shell {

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
