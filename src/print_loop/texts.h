// Fixed texts of the print loop: the staff's Russian texts that reach the window and the printers'
// results, and the English log lines. Compared byte for byte by the tests.
#pragma once

namespace till::print_loop::texts {

// Every print-loop command when till.sqlite did not open at start-up.
inline constexpr const char* kNoDatabase =
    "Печать через кассу недоступна: локальная база данных не открылась";

inline constexpr const char* kRenderFailed = "Билет не подготовлен: окно кассы не ответило";
inline constexpr const char* kLeaseHandedBack =
    "Не успели напечатать до конца аренды: задание отдано обратно";
inline constexpr const char* kNoPrinters = "Нет настроенных принтеров";
inline constexpr const char* kNoStationPrinter = "Нет принтера для цеха «{}»";
inline constexpr const char* kNoWidth = "Нет билета для ширины {} символов";
inline constexpr const char* kInterrupted = "Печать прервана";
// A printer whose job could not be handed to its worker thread.
inline constexpr const char* kWorkerGone = "Принтер «{}»: поток печати не принял задание";
inline constexpr const char* kQueueUnavailable = "Очередь печати недоступна";
inline constexpr const char* kNotPrinted = "Не напечатано";
inline constexpr const char* kPaperOut = "Принтер «{}»: нет бумаги";
// The worker's own outcome when the lease is too short; never shown as it stands.
inline constexpr const char* kLease = "lease";

inline constexpr const char* kUnknownKind = "Неизвестный вид документа";
inline constexpr const char* kDocumentNotReady = "Документ для печати не подготовлен";
inline constexpr const char* kDocumentBusy = "Этот документ уже печатается";
inline constexpr const char* kTicketNotFound = "Билет не найден в очереди печати";
inline constexpr const char* kTicketBusy = "Этот билет уже печатается";

inline constexpr const char* kHeartbeatUnpaired = "Касса отвязана: ключ кассы больше не действует";
inline constexpr const char* kHeartbeatRefused = "Сигнал не принят: HTTP ";
inline constexpr const char* kHeartbeatBadAnswer = "Неверный ответ на сигнал";

// Log lines.
inline constexpr const char* kLogSource = "print";
inline constexpr const char* kQueueLogSource = "print queue";
inline constexpr const char* kHeartbeatLogSource = "print heartbeat";
inline constexpr const char* kBadJob = "a job the till cannot read was skipped: ";
inline constexpr const char* kBadPrecheck = "a pre-bill the till cannot read was skipped: ";
inline constexpr const char* kEmptyPrecheck = "a pre-bill came without lines and was skipped";
inline constexpr const char* kNotPrintedLog = "ticket {} not printed: {}";
inline constexpr const char* kWorkerNotStarted = "a printer worker did not start";
inline constexpr const char* kEventNotSent = "event not sent to the window: ";

}  // namespace till::print_loop::texts
