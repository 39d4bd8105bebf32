/*
 * Turns environment variables into the folders the till uses. An XDG base comes from its variable
 * or from the home folder, and the application identifier is then appended; failures travel up as
 * Result texts. Only ensure_data_folder creates anything, the rest just compute paths. The
 * download folder is parsed from the user's user-dirs.dirs file instead, and save_folder falls
 * back to the log folder without it.
 */
#include "settings/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "applog/applog.h"
#include "applog/private_folder.h"
#include "settings/texts.h"

namespace till {
namespace {

namespace fs = std::filesystem;

// An empty or relative HOME is passed over in favour of the user database. getpwuid_r can return 0
// with found still null when there is no entry, so both are checked. The strings in pw point into
// buf, so the path is copied out before returning.
Result<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home);
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return fail("the home folder is unknown");
}

// An XDG base variable: used when it holds an absolute path, else home joined with fallback.
Result<fs::path> xdg_base(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return fs::path(v);
  auto home = home_folder();
  if (!home) return fail(std::move(home).error());
  return *home / fallback;
}

}  // namespace

Result<fs::path> xdg_data_base() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> xdg_cache_base() { return xdg_base("XDG_CACHE_HOME", ".cache"); }
Result<fs::path> xdg_config_base() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> data_folder() {
  auto base = xdg_data_base();
  if (!base) return base;
  return *base / kAppIdentifier;
}

Result<fs::path> local_data_folder() {
  auto base = xdg_cache_base();
  if (!base) return base;
  return *base / kAppIdentifier;
}

Result<fs::path> ensure_data_folder() {
  auto folder = data_folder();
  if (!folder) return folder;
  if (auto ec = create_private_folders(*folder)) {
    return fail(folder->string() + ": " + ec.message());
  }
  return folder;
}

Result<fs::path> settings_folder() {
  auto folder = data_folder();
  if (!folder)
    return fail(std::string(settings_texts::kSettingsFolderUnavailable) + folder.error());
  return folder;
}

std::optional<fs::path> xdg_download_folder() {
  auto config = xdg_config_base();
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  if (!file) return std::nullopt;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  // A later valid line overwrites an earlier one, while a malformed line leaves the earlier result
  // standing.
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(file, line)) {
    std::string_view s = line;
    auto skip_blanks = [&] {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    };
    skip_blanks();
    // Only the start is compared here; a longer name such as XDG_DOWNLOAD_DIRS fails at the equals
    // sign below.
    if (s.substr(0, kKey.size()) != kKey) continue;
    s.remove_prefix(kKey.size());
    skip_blanks();
    if (s.empty() || s.front() != '=') continue;
    s.remove_prefix(1);
    skip_blanks();
    if (s.empty() || s.front() != '"') continue;
    s.remove_prefix(1);
    bool relative = false;
    // The name must end right here: $HOME/x and a bare $HOME pass, $HOMEX/x does not. The slash is
    // dropped because joining an absolute path would replace the home folder.
    if (s.substr(0, 5) == "$HOME") {
      s.remove_prefix(5);
      if (!s.empty() && s.front() == '/') {
        s.remove_prefix(1);
      } else if (s.empty() || s.front() != '"') {
        continue;
      }
      relative = true;
    } else if (s.empty() || s.front() != '/') {
      continue;
    }
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '"') {
        closed = true;
        break;
      }
      // A backslash makes the next character literal, so an escaped quote does not end the value.
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      value.push_back(s[i]);
    }
    if (!closed) continue;
    if (relative) {
      auto home = home_folder();
      if (!home) continue;
      // Joining an empty value would add a trailing slash to the home folder.
      found = value.empty() ? *home : *home / value;
    } else {
      found = fs::path(value);
    }
  }
  return found;
}

std::optional<fs::path> save_folder() {
  if (auto downloads = xdg_download_folder()) return downloads;
  return applog_folder();
}

}  // namespace till
