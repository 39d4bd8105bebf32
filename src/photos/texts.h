// The photo cache's fixed texts (failures of the commands, the saves and the downloads), kept
// together so they can be compared byte for byte.
#pragma once

namespace till::photos::texts {

inline constexpr const char* kBadKey = "Неверный ключ фото";
inline constexpr const char* kTooLarge = "Фото слишком большое";
inline constexpr const char* kNotImage = "Это не картинка";
inline constexpr const char* kUnreadable = "Не удалось прочитать фото";
inline constexpr const char* kFolderFailed = "Не удалось создать папку фото: ";
inline constexpr const char* kSaveFailed = "Не удалось сохранить фото: ";
inline constexpr const char* kNoCache = "Кэш фото недоступен";
inline constexpr const char* kNotBytes = "Фото передано не байтами";
inline constexpr const char* kNoKey = "Нет ключа фото";
inline constexpr const char* kPutLost = "Фото не сохранено";
inline constexpr const char* kKeysLost = "Список фото не получен";

// Downloads (logged only, never shown).
inline constexpr const char* kNoClient = "нет сетевого клиента";
inline constexpr const char* kDownloadTooLarge = "фото слишком большое";
inline constexpr const char* kSaveLost = "сохранение прервано";
inline constexpr const char* kInwardHost = "refused inward host ";

}  // namespace till::photos::texts
