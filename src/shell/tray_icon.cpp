/*
 * Puts the tray's icon file on disk and turns tray events into calls on the callbacks the caller
 * supplies. The icon's bytes go to a side file that is then renamed over the final name. The two
 * event handlers check that a callback is set before calling it, so an empty one is skipped.
 */
#include "shell/tray_icon.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace till::shell {

Result<std::filesystem::path> place_tray_icon(const std::filesystem::path& folder,
                                              std::string_view name, std::string_view png) {
  namespace fs = std::filesystem;
  const fs::path file = folder / (std::string(name) + ".png");
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // An identical file ends the work here, before any folder or file is touched.
      if (current == png) return folder;
    }
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("the icon folder " + folder.string() + " could not be made: " + ec.message());
  fs::path part = file;
  // The side file sits in the same folder, so the rename stays within one file system.
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // Closing flushes the buffered bytes, so a write that fails only then still shows in the check
    // below.
    out.close();
    if (!out) {
      fs::remove(part, ec);
      return fail("the icon " + file.string() + " could not be written");
    }
  }
  fs::rename(part, file, ec);
  if (ec) {
    fs::remove(part, ec);
    return fail("the icon " + file.string() + " could not be written");
  }
  return folder;
}

void on_tray_icon_event(const TrayIconEvent& event, const std::function<void()>& show_window) {
  constexpr unsigned kLeftButton = 1;
  if (event.what == TrayPointer::release && event.button == kLeftButton && show_window)
    show_window();
}

void on_tray_menu_event(std::string_view item_id, const TrayActions& actions) {
  // Past this line the id is "open" or "quit", and both show the window.
  if (item_id != "open" && item_id != "quit") return;
  if (actions.show_window) actions.show_window();
  if (item_id == "quit" && actions.emit) actions.emit("tray:quit-requested", "null");
}

}  // namespace till::shell
