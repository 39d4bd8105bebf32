// The till's folders on Linux: the data folder (settings, database, photos, log) in
// $XDG_DATA_HOME/kz.velmor.revor, the local data folder in $XDG_CACHE_HOME/kz.velmor.revor, and
// the user's Downloads folder from the XDG user folders. Every call reads the environment anew
// (nothing is cached), so tests set XDG_* variables. Any thread may call these functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace till {

// The application identifier that names the data folders, and the one earlier versions used.
inline constexpr std::string_view kAppIdentifier = "kz.velmor.revor";
inline constexpr std::string_view kFormerAppIdentifier = "kz.plenix.desktop";

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
Result<std::filesystem::path> xdg_data_base();
// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache.
Result<std::filesystem::path> xdg_cache_base();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
Result<std::filesystem::path> xdg_config_base();

// The data folder: the data base joined with the identifier. Not created here.
Result<std::filesystem::path> data_folder();
// The local data folder: the cache base joined with the identifier. Not created here.
Result<std::filesystem::path> local_data_folder();
// Resolves the data folder and creates it (owner only, 0700) when it is missing.
Result<std::filesystem::path> ensure_data_folder();

// The settings folder (the data folder), or "Папка настроек недоступна: " and the reason.
Result<std::filesystem::path> settings_folder();

// XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, or nothing when it is not set there.
std::optional<std::filesystem::path> xdg_download_folder();

// Where saved and exported files go: the Downloads folder, else the log folder when the log is
// started, else nothing. Looked up anew each time and never created.
std::optional<std::filesystem::path> save_folder();

}  // namespace till
