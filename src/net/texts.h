// Fixed texts of the device identity and server connection: messages the window shows, the
// messages of answers made locally, and log lines.
#pragma once

namespace till::net::texts {

// These are plain pointers, so == between two of them compares addresses; compare through
// std::string or std::string_view.
inline constexpr const char* kNotPaired = "Касса не привязана";
inline constexpr const char* kKeyDamaged = "Ключ кассы повреждён";
inline constexpr const char* kKeyReadFailed = "Не удалось прочитать ключ кассы";
inline constexpr const char* kKeySaveFailed = "Не удалось сохранить ключ кассы";
inline constexpr const char* kKeyDeleteFailed = "Не удалось удалить ключ кассы";
// Ends in a space so that the status can be joined on directly: with 502 it reads "… HTTP 502".
inline constexpr const char* kRefreshHttp = "Ключ кассы не обновлён: HTTP ";
inline constexpr const char* kRefreshBadAnswer = "Ключ кассы не обновлён: неверный ответ";
inline constexpr const char* kRevokedMessage = "Касса отвязана: ключ кассы больше не действует";
// Also a prefix, with the cause to follow the colon and space.
inline constexpr const char* kClientNotBuilt = "Сетевой клиент не создан: ";

inline constexpr const char* kBadServerUrl = "Неверный адрес сервера";
inline constexpr const char* kNeedHttps = "Адрес сервера должен начинаться с https://";
inline constexpr const char* kBadPairAnswer = "Неверный ответ сервера на привязку";

inline constexpr const char* kBadMethod = "Неверный метод запроса";
inline constexpr const char* kPathRefused = "Этот адрес касса не вызывает";
inline constexpr const char* kBadAttendanceAnswer = "Неверный ответ сервера об отметках";
inline constexpr const char* kAttendanceNotSaved = "Не удалось сохранить ключ отметок";
inline constexpr const char* kAttendanceNotDeleted = "Не удалось удалить ключ отметок";
// The overflow test in streams_test.cpp expects these exact words in the "end" message, so change
// both together.
inline constexpr const char* kStreamTooLarge = "response stream exceeded its buffer limit";

// The text tells of a wrong server answer to a login and does not mention a hook.
inline constexpr const char* kNoLoginHook = "Неверный ответ сервера на вход";
inline constexpr const char* kLogDeviceKey = "device key";
inline constexpr const char* kLogAttendance = "attendance";
inline constexpr const char* kLogUpgraded = "upgraded to a rotating key";
// Here the old token stays in use, whereas the next text speaks of a renewed key that lives on in
// memory until it can be stored.
inline constexpr const char* kLogUpgradeNotStored =
    "the rotating key was not stored; the old token stays";
inline constexpr const char* kLogRefreshNotStored =
    "the renewed key was not stored; it is kept in memory and stored again at the next request";
// A prefix for the reason, hence the trailing space.
inline constexpr const char* kLogRefusedByServer = "refused by the server: ";

}  // namespace till::net::texts
