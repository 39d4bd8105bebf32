// The setup step: runs once on the main thread when the window exists and before the event loop
// serves the page. Resolves the data folder, builds the background services that have landed,
// starts the late-show safety net, builds the tray and applies the full-screen setting. A failure
// ends the program (exit code 101).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "shell/shell.h"

namespace till::shell {

// The application-data folder ($XDG_DATA_HOME/kz.velmor.revor, created 0700), or the shell's
// error text.
Result<std::filesystem::path> resolve_data_folder(std::string_view identifier);

// The settings the shell itself reads: config.json's "fullscreen" (true, false or null).
// Answers nothing while there is no settings folder.
using FullscreenSetting = std::function<std::optional<std::optional<bool>>()>;

Result<void> setup_app(Shell& shell);

// Full screen on focus: a window that is neither minimised nor in full screen goes full screen
// when the setting is true or null; false leaves it alone.
void reapply_fullscreen_on_focus(Shell& shell, const FullscreenSetting& setting);

}  // namespace till::shell
