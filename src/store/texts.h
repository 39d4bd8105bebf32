// Fixed texts of the till's stored procedures (outbox, mirror, meta, reference cache, drafts).
// The failure texts shared with the database layer are in localdb/texts.h. Any thread.
#pragma once

namespace till::store {

// Arguments refused before any database work.
inline constexpr const char* kBadOperation = "Неверная операция";
inline constexpr const char* kUnsignedOperation = "Операция не подписана";
inline constexpr const char* kBadOrder = "Неверный заказ";
inline constexpr const char* kUnknownRefKind = "Неизвестный вид данных местной базы";
inline constexpr const char* kMetaKeyRefused = "Эти данные местной базы пишет только приложение";
inline constexpr const char* kUnknownTab = "Неизвестная вкладка очереди";
inline constexpr const char* kDraftBadTable = "Черновик стола: неверный стол";
inline constexpr const char* kDraftTooLarge = "Черновик стола слишком большой";
inline constexpr const char* kDraftNotList = "Черновик стола: нужен список позиций";
inline constexpr const char* kDraftTooManyLines = "Черновик стола: слишком много позиций";

// Texts stored with outbox rows after the server's answer, Russian and Kazakh.
inline constexpr const char* kRejectedRu = "Сервер не принял операцию";
inline constexpr const char* kRejectedKk = "Сервер операцияны қабылдамады";
inline constexpr const char* kUnsupportedRu = "{} (обновите приложение кассы)";
inline constexpr const char* kUnsupportedKk = "{} (касса қосымшасын жаңартыңыз)";
inline constexpr const char* kBlockedRu = "Ждёт: сервер не принял операцию № {}";
inline constexpr const char* kBlockedKk = "Күтуде: сервер № {} операцияны қабылдамады";

}  // namespace till::store
