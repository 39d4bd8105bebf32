// Fixed texts of the offline staff passes and the attendance key: the failure texts of the pass
// store, sealing, the PIN check, the opened-pass keys, the pass pepper and the attendance key.
// Callers and tests compare them byte for byte. Any thread may read them.
#pragma once

namespace till::pass_texts {

// Pass store and sealing.
inline constexpr const char* kDbErrorPrefix = "Ошибка местной базы: ";
inline constexpr const char* kBadPin = "PIN-код должен состоять из 4–8 цифр";
inline constexpr const char* kSealMissingParts = "Пропуск без секрета или без кассы";
inline constexpr const char* kKdfParamsPrefix = "Параметры ключа: ";
inline constexpr const char* kKdfFailedPrefix = "Не удалось вывести ключ: ";
inline constexpr const char* kEncryptFailed = "Не удалось зашифровать пропуск";
inline constexpr const char* kPepperWrongLength = "Ключ пропусков неверной длины";
inline constexpr const char* kKeyCheckFailed = "Не удалось проверить ключ пропусков";
inline constexpr const char* kBadKdfParams = "Повреждены параметры пропуска";
inline constexpr const char* kBadPass = "Повреждён пропуск";

// Opened-pass keys.
inline constexpr const char* kBadSecret = "Секрет пропуска повреждён";
inline constexpr const char* kKeysUnavailable = "Пропуска недоступны";
inline constexpr const char* kPassClosed = "Пропуск закрыт: войдите по PIN ещё раз";
inline constexpr const char* kWrongPass = "Пропуск не тот, что выдан при входе";
inline constexpr const char* kBadLoginAnswer = "Неверный ответ сервера на вход";

// Pass pepper.
inline constexpr const char* kPepperUnavailable = "Ключ пропусков недоступен";
// {} is the number of seconds waited.
inline constexpr const char* kPepperTimeout =
    "хранилище ключей не ответило за {} с (возможно, ждёт подтверждения доступа в системе)";
inline constexpr const char* kPepperReadFailedPrefix =
    "Не удалось прочитать ключ пропусков из хранилища: ";
inline constexpr const char* kPepperSaveFailedPrefix = "Не удалось сохранить ключ пропусков: ";
inline constexpr const char* kPepperDamaged = "Ключ пропусков в хранилище повреждён";
inline constexpr const char* kPepperNotSaved = "Ключ пропусков не сохранился в хранилище";

// Attendance key.
inline constexpr const char* kAttendanceUnavailable = "Ключ отметок недоступен";
inline constexpr const char* kStoreUnavailablePrefix = "Хранилище ключей недоступно: ";
inline constexpr const char* kAttendanceReadFailedPrefix = "Не удалось прочитать ключ отметок: ";
inline constexpr const char* kAttendanceSaveFailedPrefix = "Не удалось сохранить ключ отметок: ";
inline constexpr const char* kAttendanceDeleteFailedPrefix = "Не удалось удалить ключ отметок: ";
inline constexpr const char* kAttendanceBadSecret = "Ключ отметок неверного вида";
inline constexpr const char* kAttendanceBadPublicId = "Номер кассы для отметок неверного вида";

// The request proxy's text when its attendance adoption task ends without an outcome.
inline constexpr const char* kAdoptNotCompleted = "Не удалось сохранить ключ отметок";

}  // namespace till::pass_texts
