/*
 * Runs the journal lookup and the journal write as units on the blocking pool and returns each
 * unit's outcome unchanged.
 */
#include "print_queue/journal_commands.h"

namespace till {

Result<bool> journal_printed(const std::shared_ptr<store::TillStore>& till, ThreadPool& blocking,
                             const std::string& key) {
  // Captured by value, so the unit holds its own copy of the key.
  return store::run_store_unit(till, blocking, [key](store::TillStore& t) -> Result<bool> {
    return store::is_journal_printed(t.db(), key);
  });
}

Status journal_put(const std::shared_ptr<store::TillStore>& till, ThreadPool& blocking,
                   const store::PrintEntry& entry) {
  return store::run_store_unit(till, blocking, [entry](store::TillStore& t) -> Status {
    return store::put_print_journal_entry(t, entry);
  });
}

}  // namespace till
