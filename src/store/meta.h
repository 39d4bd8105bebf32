// Meta values: the till's named values in the meta table (markers the native side keeps for
// itself and values the web interface keeps between starts). Run on the blocking pool; each call
// is one read or one transaction on the shared connection.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/result.h"
#include "localdb/runner.h"
#include "localdb/shared_db.h"

namespace till::store {

// Keys with values (none stores NULL), processed in ascending byte order of the keys.
using MetaEntries = std::map<std::string, std::optional<std::string>>;

inline constexpr const char* kStreamCursorKey = "orders_stream_cursor";
inline constexpr std::size_t kMaxMetaKeyBytes = 200;

// The value of a key: nothing when there is no row or the value is NULL. Body of ldb_meta_get.
Result<std::optional<std::string>> read_meta_value(localdb::SharedDb& db, const std::string& key);

// Every key with a text value, by key, without the order-stream cursor. For the boot snapshot.
Result<std::map<std::string, std::string>> load_all_meta(localdb::SharedDb& db);

// Body of ldb_meta_set: refuses the whole call ("Эти данные местной базы пишет только
// приложение") when a key is longer than 200 bytes or is the order-stream cursor.
Status set_meta_entries(localdb::SharedDb& db, const MetaEntries& entries);

// Writes the entries in one transaction; no entries, no database work.
Status write_meta_value(localdb::SharedDb& db, const MetaEntries& entries);

// The upsert of one key for a caller's batch.
localdb::SqlStatement meta_upsert_statement(const std::string& key,
                                            const std::optional<std::string>& value);

}  // namespace till::store
