#include "store/ref_cache.h"

#include "localdb/runner.h"
#include "localdb/sql_row.h"
#include "store/mirror.h"
#include "store/texts.h"

namespace till::store {

using json::Json;

Result<std::optional<CachedPayload>> load_ref_entry(localdb::SharedDb& db, const std::string& kind) {
  if (!ref_kind_index(kind)) return fail(kUnknownRefKind);
  auto rows = localdb::query_rows(db, "SELECT fetched_at, payload FROM ref_cache WHERE kind = ?",
                                  {Json(kind)});
  if (!rows) return fail(std::move(rows).error());
  if (rows->empty()) return std::optional<CachedPayload>();
  const auto& row = rows->front();
  std::string text = localdb::row_text(row, "payload").value_or("null");
  if (auto st = check_stored_json(text); !st) return fail(std::move(st).error());
  return std::optional<CachedPayload>(
      CachedPayload{std::move(text), localdb::row_i64(row, "fetched_at").value_or(0)});
}

Status store_ref_entry(TillStore& till, const std::string& kind, const std::string& payload_text,
                       std::int64_t at) {
  auto index = ref_kind_index(kind);
  if (!index) return fail(kUnknownRefKind);
  // One store of a kind at a time: otherwise two stores could each write their row and then
  // update the in-memory copy in the other order, and the copy would name a payload whose row
  // was overwritten; the next store of that payload would then only move the time.
  auto kind_lock = till.ref_kind_lock(*index).lock();
  if (!kind_lock) return fail(std::move(kind_lock).error());

  auto last = till.last_ref_payload(kind);
  if (!last) return fail(std::move(last).error());
  if (*last && **last == payload_text) {
    auto touched = localdb::run_statements(
        till.db(), {{"UPDATE ref_cache SET fetched_at = ? WHERE kind = ?", {Json(at), Json(kind)}}});
    if (!touched) return fail(std::move(touched).error());
    if (!touched->empty() && touched->front().changes > 0) return {};
  }
  auto written = localdb::run_statements(
      till.db(), {{"INSERT INTO ref_cache (kind, fetched_at, payload) VALUES (?, ?, ?) ON CONFLICT "
                   "(kind) DO UPDATE SET fetched_at = excluded.fetched_at, payload = "
                   "excluded.payload",
                   {Json(kind), Json(at), Json(payload_text)}}});
  if (!written) {
    (void)till.set_last_ref_payload(kind, std::nullopt);
    return fail(std::move(written).error());
  }
  return till.set_last_ref_payload(kind, payload_text);
}

}  // namespace till::store
