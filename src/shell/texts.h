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
// Why an event did not reach the page (after "event not sent to the window: ").
inline constexpr std::string_view kEventNoWindow = "the window is not open";
inline constexpr std::string_view kEventPageEnded = "the page's web process ended";
inline constexpr std::string_view kEventShellClosed = "the window has closed";
inline constexpr std::string_view kWindowRunsSync = "the window runs the sync (syncInWindow)";

// The web process ended: the log lines and the message shown in the window in its place ({} is
// the log file's path).
inline constexpr std::string_view kWebProcessEnded = "the web process ended ({}): {}";
inline constexpr std::string_view kWebProcessReload = "loading the page again";
inline constexpr std::string_view kWebProcessGivenUp =
    "ended too often: showing the message, loading the page again every minute";
inline constexpr std::string_view kWebProcessWaiting = "the message is up: waiting for the retry";
inline constexpr std::string_view kWebProcessRetry = "loading the page again after the message";
inline constexpr std::string_view kWebProcessLoaded = "the page is back";
inline constexpr std::string_view kWebProcessBack = "the page is back after the message";
inline constexpr std::string_view kPageDownMessage =
    "Экран кассы перестал работать.\nПробуем открыть его снова каждую минуту.\n\nЖурнал: {}";

}  // namespace till::shell::texts
