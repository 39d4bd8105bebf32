// The till's own folders (data, settings, logs, photos, the web engine's data): every folder that
// is missing on the way is made readable by its owner only (0700). At start an existing folder
// and everything in it is tightened to its owner as well (it may come from an older program that
// made its files 0644 and folders 0755). Any thread may call these.
#pragma once

#include <filesystem>
#include <system_error>

namespace till {

// Creates folder with any missing parents; an existing folder is fine. Answers the failure.
std::error_code create_private_folders(const std::filesystem::path& folder);

// What keep_folder_private did: how many entries (the folder itself included) it had to take the
// group's and others' rights from, and the first failure it met (the walk goes on past it).
struct PrivateFolderOutcome {
  std::size_t tightened = 0;
  std::error_code error;
};

// Creates folder when missing. An existing folder that the group or others may use loses those
// rights, and so does each folder and file beneath it; the contents of a folder that was private
// already are left as they are. Symbolic links are neither followed nor changed.
PrivateFolderOutcome keep_folder_private(const std::filesystem::path& folder);

// keep_folder_private, with a log line (source "start") when it had to tighten something or failed.
void keep_folder_private_at_start(const std::filesystem::path& folder);

}  // namespace till
