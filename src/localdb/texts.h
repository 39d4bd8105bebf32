// Fixed texts of the local database layer (opening, migrations, the guarded statement runner) and
// the failure texts that every local-store command shares. Compared byte for byte by callers and
// tests; any thread may read them.
#pragma once

namespace till::localdb {

// Shared failure texts of the local-store commands.
inline constexpr const char* kDbNotOpen = "Местная база не открылась";
inline constexpr const char* kDbRequestAborted = "Запрос к местной базе прерван";
inline constexpr const char* kDbUnavailable = "Местная база недоступна";
inline constexpr const char* kDbErrorPrefix = "Ошибка местной базы: ";
inline constexpr const char* kDbBadDataPrefix = "Неверные данные местной базы: ";

// Opening and migrations.
inline constexpr const char* kDbFolderPrefix = "Папка местной базы недоступна: ";
inline constexpr const char* kDbNewerPrefix = "Местная база новее приложения (версия ";
inline constexpr const char* kDbNewerSuffix = "): обновите кассу";

// The guard of the statement runner.
inline constexpr const char* kSqlNotAllowed = "Такая команда местной базе не разрешена";
inline constexpr const char* kSqlProtected = "Эти данные местной базы недоступны напрямую";

}  // namespace till::localdb
