// Fixed texts of the native sync (connection state, push, order stream, order numbers), byte for
// byte as the window and the log see them. Placeholders are fmt's "{}".
#pragma once

namespace till::sync::texts {

inline constexpr const char* kLogSync = "sync";
inline constexpr const char* kLogNumbers = "numbers";
inline constexpr const char* kEventNotSent = "event not sent to the window: ";

// Failed server contacts.
inline constexpr const char* kTimeoutRu = "Сервер не ответил вовремя";
inline constexpr const char* kTimeoutKk = "Сервер уақытында жауап бермеді";
inline constexpr const char* kUnreachableRu = "Нет связи с сервером ({})";
inline constexpr const char* kUnreachableKk = "Сервермен байланыс жоқ ({})";
inline constexpr const char* kUnavailableRu = "Сервер недоступен ({})";
inline constexpr const char* kUnavailableKk = "Сервер уақытша істемейді ({})";

// Answers to a push.
inline constexpr const char* kPush401Ru =
    "Сервер не узнал кассу (привязка отозвана) — операции сохранены на кассе и уйдут после новой "
    "привязки.";
inline constexpr const char* kPush401Kk =
    "Сервер кассаны танымады (касса ажыратылған) — операциялар кассада сақталды, касса қайта "
    "қосылғаннан кейін жіберіледі.";
inline constexpr const char* kPush404Ru =
    "Сервер ещё не принимает операции, сделанные без связи — они сохранены на кассе.";
inline constexpr const char* kPush404Kk =
    "Сервер байланыссыз жасалған операцияларды әлі қабылдамайды — олар кассада сақталды.";
inline constexpr const char* kBadServerAnswer = "Неверный ответ сервера: HTTP {}";
inline constexpr const char* kHttpStatus = "HTTP {}";
inline constexpr const char* kDbUnavailable = "Местная база недоступна";

// Order stream.
inline constexpr const char* kStreamClosed = "поток закрыт";
inline constexpr const char* kNoDataRu = "нет данных от сервера {} с";
inline constexpr const char* kNoDataKk = "серверден {} с дерек жоқ";
inline constexpr const char* kStreamMessageTooLarge = "сообщение потока длиннее 1 МиБ";

// Window-side sending and the order-stream store while the native sync runs.
inline constexpr const char* kNativeSends = "Очередь операций отправляет касса, а не окно";
inline constexpr const char* kNativeStream = "Поток заказов ведёт касса, а не окно";

// Order numbers.
inline constexpr const char* kNumbersBusy = "Номера уже запрашиваются";
inline constexpr const char* kNoNumberBlock = "no number block: {}";

}  // namespace till::sync::texts
