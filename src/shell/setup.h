// The setup step: runs once on the main thread when the window exists and before the page is
// served. Resolves the data folder, opens the local database, builds the background services that
// are wired here, starts the boot snapshot and the late-show safety net, builds the tray and
// applies the full-screen setting. A failure ends the program (exit code 101).
#pragma once

#include <functional>
#include <optional>

#include "app/app_handle.h"
#include "core/result.h"
#include "shell/shell.h"

namespace till::shell {

Result<void> setup_app(Shell& shell, app::AppHandle& app);

// config.json's "fullscreen" as read now: nothing when the settings folder does not resolve,
// else the value (true, false or null).
using FullscreenSetting = std::function<std::optional<std::optional<bool>>()>;
std::optional<std::optional<bool>> read_fullscreen_setting();

// On focus: a window that is neither minimised nor in full screen goes full screen when the
// setting is true or null; false leaves it as it is.
void reapply_fullscreen_on_focus(app::ShellHost& shell, const FullscreenSetting& setting);

}  // namespace till::shell
