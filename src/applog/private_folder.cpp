#include "applog/private_folder.h"

#include <sys/stat.h>

#include <cerrno>

namespace till {
namespace {

std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

// 0 when path is an existing folder, else an error (ENOTDIR for a file in the way).
int existing_folder(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::error_code create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return errno_code(ENOENT);
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  int e = errno;
  if (e == EEXIST) return errno_code(existing_folder(folder));
  if (e != ENOENT) return errno_code(e);
  // Some parent is missing: make the parents first, then this folder.
  std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return errno_code(ENOENT);
  if (auto ec = create_private_folders(parent)) return ec;
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  e = errno;
  if (e == EEXIST) return errno_code(existing_folder(folder));
  return errno_code(e);
}

}  // namespace till
