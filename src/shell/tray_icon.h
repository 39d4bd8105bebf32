// The tray takes its icon by name from a folder of icons, not as a picture, so the program's icon
// is written once as "<name>.png" into a folder of the user's cache and the tray is pointed there.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace till::shell {

// Writes folder/<name>.png with the PNG bytes unless it already holds exactly them (a new build's
// icon replaces an older one; the file is written beside and renamed, so a reader never sees half
// of it). Returns the folder, or the reason it could not be written.
Result<std::filesystem::path> place_tray_icon(const std::filesystem::path& folder,
                                              std::string_view name, std::string_view png);

}  // namespace till::shell
