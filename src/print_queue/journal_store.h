// The print journal's two statements used by the journal commands: whether a key is printed, and
// the upsert of one PrintEntry. They run under the connection's lock. (The local store owns the
// same statements; these stand in until the commands run on its connection.) Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "print_queue/print_db.h"

namespace till {

// One print journal record as it crosses the command bridge.
struct PrintEntry {
  std::string key;
  std::optional<std::string> order_id;
  std::int64_t printed_at = 0;
  std::vector<std::string> printers;
  bool ok = false;
};

// Object form (keys key, orderId, printedAt, printers, ok) or array form of the five values.
Result<PrintEntry> print_entry_from_json(const json::Json& v);

Result<bool> is_journal_printed(PrintDb& db, std::string_view key);
Status put_print_journal_entry(PrintDb& db, const PrintEntry& entry);

}  // namespace till
