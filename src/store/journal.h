// The print journal: per journal key, when and on which printers a ticket was printed and
// whether it succeeded. The upsert statement is shared by the journal's own write, the outbox
// enqueue and the print queue. Run on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "localdb/runner.h"
#include "localdb/shared_db.h"
#include "store/till_store.h"

namespace till::store {

struct PrintEntry {
  std::string key;
  std::optional<std::string> order_id;
  std::int64_t printed_at = 0;
  std::vector<std::string> printers;
  bool ok = false;
};

// Reads a PrintEntry from an object by field name ("key", "orderId", "printedAt", "printers",
// "ok") or from an array by field order; the failure names the faulty field.
Result<PrintEntry> print_entry_from_json(const json::Json& v);

// The upsert of one entry: a known key keeps its order_id and takes the new time, printers and ok.
localdb::SqlStatement print_journal_statement(const PrintEntry& entry);

// Body of journal_put: under write_lock, one transaction.
Status put_print_journal_entry(TillStore& till, const PrintEntry& entry);

// Body of journal_printed: true when the key was stored with ok = 1.
Result<bool> is_journal_printed(localdb::SharedDb& db, const std::string& key);

}  // namespace till::store
