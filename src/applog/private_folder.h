// Creation of the till's own folders (data, settings, logs): every folder that is missing on the
// way is made readable by its owner only (0700). Existing folders keep their permissions. Any
// thread may call it.
#pragma once

#include <filesystem>
#include <system_error>

namespace till {

// Creates folder with any missing parents; an existing folder is fine. Answers the failure.
std::error_code create_private_folders(const std::filesystem::path& folder);

}  // namespace till
