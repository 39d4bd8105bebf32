// Fixed user-facing texts of the settings, saved files, folders and message language, byte for
// byte as the staff see them. Constants only; any thread.
#pragma once

#include <string_view>

namespace till::settings_texts {

// Settings file and commands.
inline constexpr std::string_view kSettingsFolderUnavailable = "Папка настроек недоступна: ";
inline constexpr std::string_view kSettingsFolderNotCreated = "Не удалось создать папку настроек: ";
inline constexpr std::string_view kSettingsNotSaved = "Не удалось сохранить настройки: ";
inline constexpr std::string_view kConfigGetLost = "Настройки не прочитаны";
inline constexpr std::string_view kConfigSetLost = "Настройки не сохранены";

// Saved files and folders.
inline constexpr std::string_view kLogNotStarted = "Журнал не открыт";
inline constexpr std::string_view kNoSaveFolder = "Папка для сохранения недоступна";
inline constexpr std::string_view kLogNotSaved = "Журнал не сохранён: ";
inline constexpr std::string_view kFileNotSaved = "Файл не сохранён: ";
inline constexpr std::string_view kFolderNotFound = "Папка не найдена";
inline constexpr std::string_view kNetworkFolderRefused = "Сетевую папку касса не открывает";
inline constexpr std::string_view kFolderNotOpened = "Папка не открылась: ";

// Message language.
inline constexpr std::string_view kServerUnavailableRu = "Сервер недоступен ({})";
inline constexpr std::string_view kServerUnavailableKk = "Сервер уақытша істемейді ({})";
inline constexpr std::string_view kThisTillRu = "эта касса";
inline constexpr std::string_view kThisTillKk = "осы касса";
inline constexpr std::string_view kKitchenNotPrintedRu =
    "Чек на кухню не напечатан на кассе — повторите печать или передайте устно";
inline constexpr std::string_view kKitchenNotPrintedKk =
    "Кухняға чек кассада басылмады — қайта басып шығарыңыз немесе ауызша айтыңыз";

}  // namespace till::settings_texts
