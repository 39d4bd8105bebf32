// Fixed refusal texts of building and submitting operations, compared byte for byte by the window.
#pragma once

namespace till::ops::texts {

inline constexpr const char* kUnknownOperation = "Неизвестная операция";
inline constexpr const char* kInvalidOperation = "Неверная операция";
// The pass store's texts: its lock is broken, or no usable pass is open under a handle.
inline constexpr const char* kPassesUnavailable = "Пропуска недоступны";
inline constexpr const char* kPassClosed = "Пропуск закрыт: войдите по PIN ещё раз";
inline constexpr const char* kStoreNotOpen = "Местная база не открылась";
inline constexpr const char* kStoreTaskInterrupted = "Запрос к местной базе прерван";

}  // namespace till::ops::texts
