#include "settings/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "applog/private_folder.h"
#include "settings/folders.h"
#include "settings/texts.h"

namespace till {
namespace {

namespace fs = std::filesystem;

// Serialises setting a damaged file aside with the rename of a save, so a reader that found the
// old file damaged never moves a file that a save has just put in its place.
std::mutex g_file_name_mutex;

struct FileText {
  std::string text;
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<FileText> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileText file;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    file.device = st.st_dev;
    file.inode = st.st_ino;
  }
  std::string& text = file.text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // a folder of that name, or a read error
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return file;
}

std::string not_saved(int error) {
  return std::string(settings_texts::kSettingsNotSaved) + std::strerror(error);
}

// Writes text as the whole file at path and forces it to disk; answers errno or 0.
int write_and_sync(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return e;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

AppConfig load_config(const fs::path& folder) {
  const fs::path path = folder / "config.json";
  auto file = read_file(path);
  if (!file) return AppConfig{};
  auto config = app_config_from_text(file->text);
  if (config) return std::move(*config);
  // Not valid settings: set it aside (replacing an earlier one) and use the defaults, unless a
  // save has replaced it since it was read.
  std::lock_guard<std::mutex> names(g_file_name_mutex);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_dev == file->device && st.st_ino == file->inode) {
    ::rename(path.c_str(), (folder / "config.broken.json").c_str());
  }
  return AppConfig{};
}

AppConfig load_settings() {
  auto folder = settings_folder();
  if (!folder) return AppConfig{};
  return load_config(*folder);
}

Status save_config(const fs::path& folder, const AppConfig& config) {
  if (auto ec = create_private_folders(folder)) {
    return fail(std::string(settings_texts::kSettingsFolderNotCreated) + ec.message());
  }
  const std::string text = config_to_pretty_json(config);
  const fs::path tmp = folder / "config.json.tmp";
  if (int e = write_and_sync(tmp, text)) return fail(not_saved(e));
  {
    std::lock_guard<std::mutex> names(g_file_name_mutex);
    if (::rename(tmp.c_str(), (folder / "config.json").c_str()) != 0) return fail(not_saved(errno));
  }
  // The new name reaches the disk with the folder.
  sync_folder(folder);
  return {};
}

Result<std::string> config_get(SettingsLock& lock) {
  auto guard = lock.lock();
  if (!guard) return fail(std::move(guard).error());
  auto folder = settings_folder();
  if (!folder) return fail(std::move(folder).error());
  return config_to_json(load_config(*folder));
}

Status config_set(SettingsLock& lock, const AppConfig& config, const ConfigEffects& effects) {
  auto guard = lock.lock();
  if (!guard) return fail(std::move(guard).error());
  auto folder = settings_folder();
  if (!folder) return fail(std::move(folder).error());
  const AppConfig old = load_config(*folder);
  if (auto saved = save_config(*folder, config); !saved) return saved;
  if (config.effective_fullscreen() != old.effective_fullscreen() && effects.set_fullscreen) {
    effects.set_fullscreen(config.effective_fullscreen());
  }
  if (effects.set_kazakh_flag) effects.set_kazakh_flag(config.kazakh_messages());
  if (effects.wake_print_loop) effects.wake_print_loop();
  if (effects.refresh_photos) effects.refresh_photos();
  return {};
}

}  // namespace till
