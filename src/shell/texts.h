// Fixed texts of the desktop shell (window, tray, start-up, bridge refusals, log lines).
#pragma once

#include <string_view>

namespace till::shell::texts {

inline constexpr std::string_view kTrayTooltip = "Velmor Касса — печать работает в фоне";
inline constexpr std::string_view kTrayOpen = "Открыть кассу";
inline constexpr std::string_view kTrayQuit = "Выйти из приложения";

inline constexpr std::string_view kLateShowWarn =
    "the window did not ask to be shown: shown anyway";
inline constexpr std::string_view kContextThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextBuildFailed =
    "the generated application context failed fatally during its creation";
inline constexpr std::string_view kRunFailed = "error while running the till app";
inline constexpr std::string_view kDataFolderMissing = "Папка данных недоступна: ";
inline constexpr std::string_view kWindowRunsSync = "the window runs the sync (syncInWindow)";

}  // namespace till::shell::texts
