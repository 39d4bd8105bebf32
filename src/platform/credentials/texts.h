// Fixed texts of the credential store: failure prefixes, details and log lines.
#pragma once

namespace till::credentials::texts {

// The constants that end in ": " are prefixes and need a detail put after them; the space belongs
// to the text, so the detail follows directly.
inline constexpr const char* kStoreUnavailable = "Хранилище ключей недоступно: ";
// A whole sentence with no trailing separator: it stands as a message by itself.
inline constexpr const char* kWaitingForAccess =
    "Система ждёт подтверждения доступа к хранилищу ключей: разрешите доступ в окне системы";
inline constexpr const char* kDeviceKeyReadFailed =
    "Не удалось прочитать ключ кассы из хранилища: ";
inline constexpr const char* kDeviceKeySaveFailed = "Не удалось сохранить ключ кассы: ";
inline constexpr const char* kDeviceKeyDeleteFailed = "Не удалось удалить ключ кассы: ";

// This text and the next are complete details with nothing to append.
inline constexpr const char* kNotUtf8 = "Data is not UTF-8 encoded";
// The limit of 2560 is written into the text, so a changed limit has to be changed here as well.
inline constexpr const char* kTooLong =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
inline constexpr const char* kNoAccess = "Couldn't access platform secure storage: ";
inline constexpr const char* kPlatformFailure = "Platform secure storage failure: ";

inline constexpr const char* kLogSource = "key store";
inline constexpr const char* kFormerUnreadable = "the pre-brand entry cannot be read: ";
inline constexpr const char* kFormerNotRemoved = "the pre-brand entry was copied but not removed: ";

}  // namespace till::credentials::texts
