// Getting files out of the till: log_save writes the whole log into the save folder (Downloads,
// else the log folder), file_save writes a text the web interface produced there, and
// folder_open shows the log folder or the save folder in the desktop's file manager through
// xdg-open. Short synchronous command bodies, run on the thread that dispatches commands; they
// keep no state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"
#include "json/json.h"

namespace till {

// The argument of folder_open: the log folder or the save folder.
enum class Place { Journal, Exports };

// "journal" or "exports" (case-sensitive), or an object with exactly one of them as its key and
// null as its value; anything else fails with the reader's message.
Result<Place> place_from_json(const json::Json& v);

// "velmor-revor-{kind}-{YYYYMMDD}-{HHMM}.{extension}" from the UTC time now_ms (a time before
// the epoch counts as the epoch).
std::string make_save_file_name(std::string_view kind, std::string_view extension,
                                std::int64_t now_ms);

// The kind of an exported file: the ASCII letters, digits and "-" of what, at most forty of
// them; "file" when none remains.
std::string clean_export_kind(std::string_view what);

// Body of log_save: answers the saved file's full path. Fails with "Журнал не открыт",
// "Папка для сохранения недоступна" or "Журнал не сохранён: " and the system's reason.
Result<std::string> log_save(const Clock& clock = system_clock());

// Body of file_save: writes content unchanged into a new file, never over an earlier one: a
// second save within the same minute takes the name with " (2)" before the extension, the next
// " (3)" and so on. Answers the saved file's full path. Fails with "Папка для сохранения
// недоступна" or "Файл не сохранён: " and the system's reason.
Result<std::string> file_save(std::string_view what, std::string_view content,
                              const Clock& clock = system_clock());

// The canonical path of a local folder that may be shown, or "Папка не найдена" (missing, not a
// folder, not UTF-8) or "Сетевую папку касса не открывает" (on a network file system).
Result<std::string> check_folder_openable(const std::filesystem::path& folder);

// True for the file-system types (statfs f_type) of network and remote file systems.
bool is_network_file_system(std::uint64_t fs_type);

// Starts a program that shows the folder; answers the failure text of the system.
using FolderLauncher = std::function<Status(const std::string& path)>;

// Starts "xdg-open" with the path as its only argument (no shell), without waiting for it.
Status open_with_xdg_open(const std::string& path);

// Body of folder_open. Fails with "Журнал не открыт", "Папка для сохранения недоступна", the
// failures of check_folder_openable, or "Папка не открылась: " and the system's reason.
Status folder_open(Place place, const FolderLauncher& launch = open_with_xdg_open);

}  // namespace till
