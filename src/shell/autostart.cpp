/*
 * Turns start at login on and off through one desktop entry file, whose presence and text are the
 * only state. The path is rebuilt from the config folder at each call, so reading, writing and
 * removing address the same file. Enabling writes a fresh entry beside the old one and renames it
 * into place.
 */
#include "shell/autostart.h"

#include <fstream>
#include <sstream>

#include "shell/app_config.h"

namespace till::shell {

namespace fs = std::filesystem;

Autostart::Autostart(fs::path config_home, fs::path executable)
    : config_home_(std::move(config_home)), executable_(std::move(executable)) {}

fs::path Autostart::entry_path() const {
  return config_home_ / "autostart" / (std::string(kIdentifier) + ".desktop");
}

namespace {
// Quotes an Exec argument as the desktop entry format asks (double quotes, escaped specials).
std::string quote_exec_arg(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Two backslashes, since the entry's string escapes are undone before its quoting: a$b is
    // written as a\\$b and read back as a$b.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    // A lone percent sign would start a field code such as %f.
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string Autostart::entry_text() const {
  std::ostringstream os;
  os << "[Desktop Entry]\nType=Application\nName=" << kProductName
     << "\nExec=" << quote_exec_arg(executable_.string()) << " --autostart\n"
     << "X-GNOME-Autostart-enabled=true\nTerminal=false\n";
  return os.str();
}

bool Autostart::is_enabled() const {
  std::ifstream in(entry_path());
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Whole lines are compared; an entry with neither line counts as enabled.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Result<void> Autostart::enable() const {
  std::error_code ec;
  fs::create_directories(entry_path().parent_path(), ec);
  if (ec) return fail("cannot create " + entry_path().parent_path().string() + ": " + ec.message());
  fs::path tmp = entry_path();
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << entry_text();
    if (!out) return fail("cannot write " + tmp.string());
  }
  // Renaming within one folder replaces an existing entry in one step, so a login never reads half
  // of it.
  fs::rename(tmp, entry_path(), ec);
  if (ec) return fail("cannot write " + entry_path().string() + ": " + ec.message());
  return {};
}

Result<void> Autostart::disable() const {
  std::error_code ec;
  // A missing file sets no error, so disabling twice succeeds.
  fs::remove(entry_path(), ec);
  if (ec) return fail("cannot remove " + entry_path().string() + ": " + ec.message());
  return {};
}

fs::path current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(kExecutableName) : p;
}

}  // namespace till::shell
