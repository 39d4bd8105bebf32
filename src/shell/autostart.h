// Start at login as an XDG autostart entry ($XDG_CONFIG_HOME/autostart/kz.velmor.revor.desktop)
// that runs the executable with "--autostart". Any thread may call; each call reads or writes the
// file anew.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace till::shell {

class Autostart {
 public:
  Autostart(std::filesystem::path config_home, std::filesystem::path executable);
  // Registered: the entry exists and is not marked hidden.
  bool is_enabled() const;
  Result<void> enable() const;
  Result<void> disable() const;
  std::filesystem::path entry_path() const;
  std::string entry_text() const;

 private:
  std::filesystem::path config_home_;
  std::filesystem::path executable_;
};

// The running executable's path (/proc/self/exe), or "tillora" when it cannot be read.
std::filesystem::path current_executable();

}  // namespace till::shell
