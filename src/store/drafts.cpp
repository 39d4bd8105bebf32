/*
 * Checks a table's draft before storing it, reads the stored drafts back and joins them into one
 * JSON object. The text itself travels unchanged from save to output, apart from the trim at save,
 * so parsing serves as a check and its result is thrown away. The join pastes the text in unquoted
 * and relies on the load having dropped rows that do not parse as arrays.
 */
#include "store/drafts.h"

#include "core/utf8.h"
#include "localdb/runner.h"
#include "localdb/sql_row.h"
#include "store/texts.h"

namespace till::store {

using json::Json;

Status save_table_draft(TillStore& till, const std::string& table_id, const std::string& lines_text) {
  if (table_id.empty() || table_id.size() > kMaxDraftTableIdBytes) return fail(kDraftBadTable);
  std::string trimmed = trim_white_space(lines_text);
  // Measured after the trim, so surrounding white space does not count, and before the parse, so
  // an oversized text is never parsed.
  if (trimmed.size() > kMaxDraftBytes) return fail(kDraftTooLarge);
  auto lines = json::parse(trimmed);
  if (!lines || !lines->is_array()) return fail(kDraftNotList);
  if (lines->size() > kMaxDraftLines) return fail(kDraftTooManyLines);
  localdb::SqlStatement st =
      lines->empty()
          ? localdb::SqlStatement{"DELETE FROM table_drafts WHERE table_id = ?", {Json(table_id)}}
          : localdb::SqlStatement{"INSERT INTO table_drafts (table_id, lines, updated_at) VALUES "
                                  "(?, ?, ?) ON CONFLICT (table_id) DO UPDATE SET lines = "
                                  "excluded.lines, updated_at = excluded.updated_at",
                                  {Json(table_id), Json(trimmed), Json(till.now_ms())}};
  auto done = localdb::run_statements(till.db(), {std::move(st)});
  if (!done) return fail(std::move(done).error());
  return {};
}

Result<std::map<std::string, std::string>> load_table_drafts(localdb::SharedDb& db) {
  auto rows = localdb::query_rows(db, "SELECT table_id, lines FROM table_drafts ORDER BY table_id");
  if (!rows) return fail(std::move(rows).error());
  std::map<std::string, std::string> out;
  for (const auto& row : *rows) {
    auto id = localdb::row_text(row, "table_id");
    auto lines = localdb::row_text(row, "lines");
    // A row that cannot be used is skipped, so one bad row does not hide the other tables' drafts.
    if (!id || !lines) continue;
    auto parsed = json::parse(*lines);
    if (!parsed || !parsed->is_array()) continue;
    out.emplace(std::move(*id), std::move(*lines));
  }
  return out;
}

std::string table_drafts_to_json_text(const std::map<std::string, std::string>& drafts) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, lines] : drafts) {
    if (!first) out += ',';
    first = false;
    out += json::quote(id);
    out += ':';
    // Already JSON, so quoting it as the id is quoted would turn the array into a string.
    out += lines;
  }
  out += '}';
  return out;
}

}  // namespace till::store
