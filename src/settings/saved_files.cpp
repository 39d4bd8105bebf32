/*
 * Saves the log and exported texts into the save folder and opens folders in the desktop's file
 * manager. Both saves take the same path: find the folder, build a name from the kind and the UTC
 * minute, write, and log the save only once the file is closed. They differ when the name is
 * taken: the log file is replaced, an export gets a numbered name. folder_open resolves and checks
 * the folder first and hands the launcher only the canonical path.
 */
#include "settings/saved_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "applog/applog.h"
#include "core/utf8.h"
#include "settings/folders.h"
#include "settings/texts.h"

namespace till {
namespace {

namespace fs = std::filesystem;
using namespace settings_texts;

// How many saves of one name (one minute) a folder takes before file_save gives up.
constexpr int kMaxSameNameFiles = 1000;

std::string text_of(std::string_view prefix, std::string_view reason) {
  std::string s(prefix);
  s += reason;
  return s;
}

// Writes content as the whole file at path, creating or replacing it; answers the reason.
Status write_whole_file(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  // write may take fewer bytes than asked, so the loop drops what was taken and goes on until
  // nothing is left.
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the reason is kept first.
      int e = errno;
      ::close(fd);
      return fail(std::string(std::strerror(e)));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return fail(std::string(std::strerror(errno)));
  return {};
}

// Writes content as a new file: the name given, else the first of "<stem> (2)<ext>",
// "<stem> (3)<ext>" … that does not exist yet (created exclusively, so two saves never share
// one). Answers the path written, or the reason.
Result<fs::path> write_new_file(const fs::path& wanted, std::string_view content) {
  const std::string stem = wanted.stem().string();
  const std::string ext = wanted.extension().string();
  for (int n = 1; n <= kMaxSameNameFiles; ++n) {
    // The plain name is attempt 1, so the numbers start at 2: "a.json", "a (2).json", "a
    // (3).json".
    const fs::path path =
        n == 1 ? wanted : wanted.parent_path() / fmt::format("{} ({}){}", stem, n, ext);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a taken name moves on to the next number; a missing folder, say, would fail the same
      // way for each of them. content is still whole here, because bytes are dropped only once a
      // file was created, and from then on the function returns without trying another name.
      if (errno == EEXIST) continue;
      return fail(std::string(std::strerror(errno)));
    }
    while (!content.empty()) {
      ssize_t written = ::write(fd, content.data(), content.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        // The reason is kept before close and unlink can change errno. The file is removed so that
        // no cut-off export stays under a regular name.
        int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(std::string(std::strerror(e)));
      }
      content.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(path.c_str());
      return fail(std::string(std::strerror(e)));
    }
    return path;
  }
  // Reached when the plain name and the numbers 2 to 1000 are all taken.
  return fail(std::string(std::strerror(EEXIST)));
}

}  // namespace

Result<Place> place_from_json(const json::Json& v) {
  auto by_name = [](std::string_view name) -> Result<Place> {
    if (name == "journal") return Place::Journal;
    if (name == "exports") return Place::Exports;
    return fail(json::unknown_variant(name, {"journal", "exports"}));
  };
  if (v.is_string()) return by_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return fail(json::invalid_value(v, "map with a single key"));
    auto place = by_name(v.begin().key());
    // An unknown key keeps its own failure; the value is looked at only for a known one.
    if (place && !v.begin().value().is_null()) {
      return fail(json::invalid_type(v.begin().value(), "unit variant"));
    }
    return place;
  }
  return fail(json::invalid_type(v, "enum Place"));
}

std::string make_save_file_name(std::string_view kind, std::string_view extension,
                                std::int64_t now_ms) {
  // The first 16 characters hold the date, hour and minute, and keeping their digits leaves
  // twelve: 1714554187045 gives 202405010903, split after the eighth into 20240501 and 0903.
  const std::string time = format_log_time(now_ms < 0 ? 0 : now_ms).substr(0, 16);
  std::string digits;
  for (char c : time) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return fmt::format("velmor-revor-{}-{}-{}.{}", kind, digits.substr(0, 8), digits.substr(8),
                     extension);
}

std::string clean_export_kind(std::string_view what) {
  std::string kind;
  for (char c : what) {
    // The limit counts the characters kept, so dropped ones do not use it up.
    if (kind.size() == 40) break;
    // The explicit ASCII ranges drop every byte of a multi-byte UTF-8 letter, so no half letter
    // remains. "/" and "." go as well, so the kind cannot add a folder to the path.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
      kind.push_back(c);
  }
  return kind.empty() ? std::string("file") : kind;
}

Result<std::string> log_save(const Clock& clock) {
  if (!applog_started()) return fail(std::string(kLogNotStarted));
  auto folder = save_folder();
  if (!folder) return fail(std::string(kNoSaveFolder));
  const std::string path = (*folder / make_save_file_name("journal", "txt", clock.now_millis()));
  // The journal is read before the save is logged, so the file does not hold the line about
  // itself.
  const std::string text = read_whole_journal();
  if (auto written = write_whole_file(path, text); !written) {
    return fail(text_of(kLogNotSaved, written.error()));
  }
  log_info("journal", fmt::format("saved to {}", path));
  return path;
}

Result<std::string> file_save(std::string_view what, std::string_view content, const Clock& clock) {
  const std::string kind = clean_export_kind(what);
  auto folder = save_folder();
  if (!folder) return fail(std::string(kNoSaveFolder));
  auto written =
      write_new_file(*folder / make_save_file_name(kind, "json", clock.now_millis()), content);
  if (!written) return fail(text_of(kFileNotSaved, written.error()));
  const std::string path = written->string();
  log_info("export", fmt::format("saved {}", path));
  return path;
}

bool is_network_file_system(std::uint64_t fs_type) {
  switch (fs_type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return true;
    default:
      return false;
  }
}

Result<std::string> check_folder_openable(const fs::path& folder) {
  // Resolving comes first so that the checks and the launcher work on the same path, free of
  // links. Given a null buffer, realpath allocates the result, which has to be released with free.
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return fail(std::string(kFolderNotFound));
  std::string path(resolved);
  std::free(resolved);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(std::string(kFolderNotFound));
  }
  // A Linux path is plain bytes, so a folder can exist and still have a name that is not text.
  if (!is_valid_utf8(path)) return fail(std::string(kFolderNotFound));
  struct statfs fsinfo;
  // rfind with position 0 is a prefix test. Where f_type is a signed 32-bit type, going through
  // its own unsigned type keeps 0xFF534D42 from being sign-extended to 64 bits, where it would
  // match no case.
  if (path.rfind("//", 0) == 0 ||
      (::statfs(path.c_str(), &fsinfo) == 0 &&
       is_network_file_system(static_cast<std::uint64_t>(
           static_cast<std::make_unsigned_t<decltype(fsinfo.f_type)>>(fsinfo.f_type))))) {
    return fail(std::string(kNetworkFolderRefused));
  }
  return path;
}

Status open_with_xdg_open(const std::string& path) {
  // The path is one entry of argv and no shell reads it, so spaces or "$(...)" in it stay literal.
  // The array must end with a null pointer.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(path.c_str()), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib reaps the program itself: nothing is waited for.
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    // The message belongs to error, so it is copied before g_clear_error frees it.
    std::string reason = error ? error->message : "unknown failure";
    g_clear_error(&error);
    return fail(std::move(reason));
  }
  // Success means that the program was started, not that the folder was shown.
  return {};
}

Status folder_open(Place place, const FolderLauncher& launch) {
  std::optional<fs::path> folder;
  if (place == Place::Journal) {
    folder = applog_folder();
    if (!folder) return fail(std::string(kLogNotStarted));
  } else {
    folder = save_folder();
    if (!folder) return fail(std::string(kNoSaveFolder));
  }
  auto path = check_folder_openable(*folder);
  if (!path) return fail(std::move(path).error());
  if (auto started = launch(*path); !started) {
    return fail(text_of(kFolderNotOpened, started.error()));
  }
  return {};
}

}  // namespace till
