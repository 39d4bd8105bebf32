// Fixed texts of the command bridge, the blocking work, the boot snapshot and the window commands,
// byte for byte as the page and the log see them. Placeholders are fmt's "{}".
#pragma once

namespace till::app::texts {

// The bridge's own failures (always JSON strings).
inline constexpr const char* kCommandNotFound = "Command {} not found";
inline constexpr const char* kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr const char* kMissingKey = "command {} missing required key {}";
inline constexpr const char* kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
inline constexpr const char* kStateNotManaged =
    "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
    "this command";
inline constexpr const char* kInvalidChannel =
    "invalid channel value `{}`, expected a string in the `{}ID` format";
inline constexpr const char* kChannelPrefix = "__CHANNEL__:";
// A command whose body ended without answering (it threw, or the runtime dropped its task).
inline constexpr const char* kCommandDidNotComplete = "command {} did not complete";

// Blocking work: units that did not complete, and the checks before any work.
inline constexpr const char* kLocalDbNotOpen = "Местная база не открылась";
inline constexpr const char* kLocalDbInterrupted = "Запрос к местной базе прерван";
inline constexpr const char* kLocalDbUnavailable = "Местная база недоступна";
inline constexpr const char* kPrintQueueUnavailable = "Очередь печати недоступна";
inline constexpr const char* kPassListNotRead = "Список пропусков не получен";
inline constexpr const char* kRosterNotApplied = "Список сотрудников не применён";
inline constexpr const char* kPassesNotDeleted = "Пропуска не удалены";
inline constexpr const char* kPassNotDeleted = "Пропуск не удалён";
inline constexpr const char* kPinCheckInterrupted = "Проверка PIN прервана";
inline constexpr const char* kPassNotSaved = "Пропуск не сохранён";
inline constexpr const char* kAttendanceCodeFailed = "Не удалось получить код отметки";
inline constexpr const char* kAttendanceKeyNotRead = "Не удалось прочитать ключ отметок";
inline constexpr const char* kAttendanceKeyNotDeleted = "Не удалось удалить ключ отметок";
inline constexpr const char* kPrintInterruptedPrefix = "Печать прервана: ";
inline constexpr const char* kPrinterStateNotReadPrefix = "Состояние принтера не получено: ";
inline constexpr const char* kPrinterListNotReadPrefix = "Список принтеров не получен: ";
inline constexpr const char* kPrinterNotInSettings = "Принтер не найден в настройках кассы";
// The runtime's own description of a unit that did not complete (follows the two prefixes).
inline constexpr const char* kUnitFailed = "the unit failed: {}";
inline constexpr const char* kUnitFailedUnknown = "the unit failed";
inline constexpr const char* kUnitDropped = "the unit was dropped before it ran";

// Boot snapshot.
inline constexpr const char* kBootNotRead = "Данные для запуска не прочитаны";
inline constexpr const char* kBootLogSource = "boot";
inline constexpr const char* kStartLogSource = "start";
inline constexpr const char* kRefNotRead = "{} not read: {}";
inline constexpr const char* kMetaNotRead = "meta not read: {}";
inline constexpr const char* kFirstScreenRead = "first screen's data read in {} ms; light mode {}";

}  // namespace till::app::texts
