// Test helper: a temporary folder that stands in for the user's home, with HOME and the XDG_*
// variables pointing inside it for the life of the object, restored afterwards. Tests only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace till::testing {

// Each change first pushes the variable's previous value onto saved_, and the destructor undoes
// the list. The environment belongs to the whole process, so two of these objects must nest, not
// overlap.
class FakeHome {
 public:
  FakeHome() {
    // mkdtemp overwrites the X characters in place, so it needs this writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "till-home-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    set("HOME", root_);
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_CACHE_HOME", root_ / "cache");
    set("XDG_CONFIG_HOME", root_ / "config");
  }
  ~FakeHome() {
    // Newest first, because a variable may be recorded twice: HOME going /a, then root_, then /b
    // saves /a and root_, and undoing backwards ends at /a.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    std::filesystem::remove_all(root_);
  }
  FakeHome(const FakeHome&) = delete;
  FakeHome& operator=(const FakeHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path cache() const { return root_ / "cache"; }
  std::filesystem::path config() const { return root_ / "config"; }

  void set(const std::string& name, const std::filesystem::path& value) {
    const char* old = ::getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate getenv's pointer; nullopt keeps
    // "was not set" apart from "was empty".
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name.c_str());
  }

  // Writes user-dirs.dirs with the given XDG_DOWNLOAD_DIR line value (already quoted).
  void set_downloads_line(const std::string& quoted) {
    // The constructor only names this folder in XDG_CONFIG_HOME, so it is created here. Each call
    // replaces the whole file.
    std::filesystem::create_directories(config());
    std::ofstream(config() / "user-dirs.dirs")
        << "# written by a test\nXDG_DOWNLOAD_DIR=" << quoted << "\n";
  }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The parent folder must already exist; a failed open is not reported.
inline void put(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

}  // namespace till::testing
