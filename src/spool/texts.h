// Fixed texts of printing: printer output failures (network and system printers), the spooler's
// problem texts, the print queue's failures, documents sent to a saved printer and the stub
// printer. Staff read them in the window exactly as written here. Header only; any thread.
#pragma once

namespace till::print_texts {

// Network printers. The label is "Принтер «{name}» ({host}:{port})".
inline constexpr const char* kPrinterLabel = "Принтер «{}» ({}:{})";
inline constexpr const char* kNoAddress = "{}: не указан адрес";
inline constexpr const char* kAddressNotFound = "{}: адрес не найден, проверьте IP";
inline constexpr const char* kConnectRefused = "{}: отказ в подключении — проверьте адрес и порт";
inline constexpr const char* kNotResponding =
    "{}: не отвечает — проверьте, что он включён и в той же сети";
inline constexpr const char* kConnectFailed = "{}: не удалось подключиться ({})";
inline constexpr const char* kWriteTimedOut =
    "{}: не принял данные вовремя (нет бумаги или занят?)";
inline constexpr const char* kWriteBroken = "{}: связь оборвалась при печати ({})";

// System printers: "Принтер «{name}» ({systemName}): {detail}".
inline constexpr const char* kSystemPrinterFailure = "Принтер «{}» ({}): {}";
inline constexpr const char* kDocumentNamePrefix = "Касса: ";

// Spooler details.
inline constexpr const char* kNoSystemPrinter = "не выбран принтер системы";
inline constexpr const char* kSystemPrinterUnknown =
    "не найден среди принтеров системы — проверьте, что он установлен, и выберите его заново";
inline constexpr const char* kListFailed = "не удалось получить список принтеров системы ({})";
inline constexpr const char* kJobNotAccepted = "очередь печати системы не приняла задание (код {})";
inline constexpr const char* kJobNotStarted = "очередь печати системы не начала задание (код {})";
inline constexpr const char* kJobWriteFailed =
    "не удалось передать данные в очередь печати системы (код {})";
inline constexpr const char* kJobNotFinished =
    "очередь печати системы не завершила задание (код {})";
inline constexpr const char* kJobWithdrawn =
    "задание не ушло на принтер за 10 с{} — проверьте, что принтер включён, подключён по USB и в "
    "нём есть бумага. Задание снято из очереди, печать можно повторить";

// Problem texts of a system printer's state, in the order they are tested.
inline constexpr const char* kProblemPaperOut = "нет бумаги";
inline constexpr const char* kProblemPaperJam = "замяло бумагу";
inline constexpr const char* kProblemDoorOpen = "открыта крышка";
inline constexpr const char* kProblemPaper = "проблема с бумагой";
inline constexpr const char* kProblemOffline = "принтер выключен или не подключён";
inline constexpr const char* kProblemPaused = "очередь печати приостановлена в системе";
inline constexpr const char* kProblemError = "принтер сообщает об ошибке";

// Printer checks: "Принтер «{name}»: {detail}".
inline constexpr const char* kPrinterNamed = "Принтер «{}»: {}";
inline constexpr const char* kPaperNearEnd = "бумага заканчивается";

// Documents sent to a saved printer.
inline constexpr const char* kPrinterNotInSettings = "Принтер не найден в настройках кассы";

// Print queue.
inline constexpr const char* kQueueErrorPrefix = "Ошибка очереди печати: ";
inline constexpr const char* kQueueRowNotWritten = "Очередь печати: строка не записана";
inline constexpr const char* kQueueUnavailable = "Очередь печати недоступна";
inline constexpr const char* kRequeueWarn =
    " ticket(s) were printing when the till stopped: they print again marked as a reprint";

// Stub printer.
inline constexpr const char* kStubPortBusy = "Порт {} уже занят — выберите другой";
inline constexpr const char* kStubStartFailed =
    "Не удалось запустить принтер-заглушку на порту {}: {}";

}  // namespace till::print_texts
