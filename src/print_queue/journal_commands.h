// Bodies of the print journal commands journal_printed and journal_put: the local store's journal
// statements run on the blocking pool with the store's connection. Call them from task threads;
// `till` is null when till.sqlite did not open ("Местная база не открылась").
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "core/thread_pool.h"
#include "store/journal.h"
#include "store/till_store.h"

namespace till {

Result<bool> journal_printed(const std::shared_ptr<store::TillStore>& till, ThreadPool& blocking,
                             const std::string& key);
Status journal_put(const std::shared_ptr<store::TillStore>& till, ThreadPool& blocking,
                   const store::PrintEntry& entry);

}  // namespace till
