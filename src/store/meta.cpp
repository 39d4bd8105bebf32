/*
 * Reads rows of the meta table and writes them as upserts. Entries from a caller go through
 * set_meta_entries, which vets the keys, and then write_meta_value, which builds one upsert per
 * entry and runs them as a single batch. The vetting sits only in set_meta_entries:
 * meta_upsert_statement takes any key, and that is how the stream cursor can be written within
 * another batch.
 */
#include "store/meta.h"

#include "localdb/sql_row.h"
#include "store/texts.h"

namespace till::store {

using json::Json;

Result<std::optional<std::string>> read_meta_value(localdb::SharedDb& db, const std::string& key) {
  auto rows = localdb::query_rows(db, "SELECT value FROM meta WHERE key = ?", {Json(key)});
  if (!rows) return fail(std::move(rows).error());
  if (rows->empty()) return std::optional<std::string>();
  return localdb::row_text(rows->front(), "value");
}

Result<std::map<std::string, std::string>> load_all_meta(localdb::SharedDb& db) {
  auto rows = localdb::query_rows(db, "SELECT key, value FROM meta");
  if (!rows) return fail(std::move(rows).error());
  std::map<std::string, std::string> out;
  for (const auto& row : *rows) {
    auto key = localdb::row_text(row, "key");
    auto value = localdb::row_text(row, "value");
    // A NULL value gives no text, so its key is left out. The key must be known to exist before it
    // is compared.
    if (!key || !value || *key == kStreamCursorKey) continue;
    out.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

Status set_meta_entries(localdb::SharedDb& db, const MetaEntries& entries) {
  for (const auto& [key, value] : entries) {
    // The keys are checked before anything is written, so a refused key leaves the table
    // untouched.
    if (key.size() > kMaxMetaKeyBytes || key == kStreamCursorKey) return fail(kMetaKeyRefused);
  }
  return write_meta_value(db, entries);
}

Status write_meta_value(localdb::SharedDb& db, const MetaEntries& entries) {
  if (entries.empty()) return {};
  std::vector<localdb::SqlStatement> batch;
  batch.reserve(entries.size());
  for (const auto& [key, value] : entries) batch.push_back(meta_upsert_statement(key, value));
  auto done = localdb::run_statements(db, batch);
  if (!done) return fail(std::move(done).error());
  return {};
}

localdb::SqlStatement meta_upsert_statement(const std::string& key,
                                            const std::optional<std::string>& value) {
  return {"INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
          "excluded.value",
          {Json(key), value ? Json(*value) : Json()}};
}

}  // namespace till::store
