// Table drafts: the lines a waiter picked for a table but has not sent, kept as the JSON array
// text the window sent. Blocking pool; each save is one statement in its own transaction.
#pragma once

#include <map>
#include <string>

#include "core/result.h"
#include "localdb/shared_db.h"
#include "store/till_store.h"

namespace till::store {

inline constexpr std::size_t kMaxDraftTableIdBytes = 100;
inline constexpr std::size_t kMaxDraftBytes = 262144;
inline constexpr std::size_t kMaxDraftLines = 500;

// Body of table_drafts_put: lines_text is the raw JSON text of the lines; an empty array deletes
// the table's draft.
Status save_table_draft(TillStore& till, const std::string& table_id, const std::string& lines_text);

// Body of table_drafts_load: table id to the stored array text, rows that are not arrays left out.
Result<std::map<std::string, std::string>> load_table_drafts(localdb::SharedDb& db);

// {"<table id>":<lines text>,...} in ascending byte order of the ids.
std::string table_drafts_to_json_text(const std::map<std::string, std::string>& drafts);

}  // namespace till::store
