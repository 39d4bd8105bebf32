#include "applog/private_folder.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "applog/applog.h"

namespace till {
namespace {

std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

// 0 when path is an existing folder, else an error (ENOTDIR for a file in the way).
int existing_folder(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Takes the group's and others' rights from one entry (not through a symbolic link); true when it
// had any.
bool tighten(const std::filesystem::path& path, std::error_code& first_error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (!first_error) first_error = errno_code(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return false;
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) {
    if (!first_error) first_error = errno_code(errno);
    return false;
  }
  return true;
}

}  // namespace

PrivateFolderOutcome keep_folder_private(const std::filesystem::path& folder) {
  PrivateFolderOutcome out;
  if (auto ec = create_private_folders(folder)) {
    out.error = ec;
    return out;
  }
  // The folder first, so that nobody else can enter it while its contents are walked. A folder
  // that is private already keeps whatever it holds private: its contents are not walked (the
  // web engine makes its new files 0644 inside its 0700 folders on every run).
  if (!tighten(folder, out.error)) return out;
  ++out.tightened;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  if (ec && !out.error) out.error = ec;
  for (; !ec && it != end; it.increment(ec)) {
    if (tighten(it->path(), out.error)) ++out.tightened;
  }
  if (ec && !out.error) out.error = ec;
  return out;
}

void keep_folder_private_at_start(const std::filesystem::path& folder) {
  PrivateFolderOutcome r = keep_folder_private(folder);
  if (r.tightened > 0) {
    write_log(LogLevel::Warn, "start",
              fmt::format("{} was readable by other users: {} files and folders made private",
                          folder.string(), r.tightened));
  }
  if (r.error) {
    write_log(LogLevel::Error, "start",
              fmt::format("{} could not be made private: {}", folder.string(), r.error.message()));
  }
}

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
