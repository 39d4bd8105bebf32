// Local counters and order-number blocks, per business day. The read-then-write procedures hold
// the store's numbers_lock for their whole sequence, so two takes never answer the same number
// and two counter steps never the same value. Blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "localdb/shared_db.h"
#include "store/till_store.h"

namespace till::store {

// Body of ldb_counter_next: the day's next value, or nothing when it would exceed max.
Result<std::optional<std::int64_t>> next_local_counter(TillStore& till, const std::string& day,
                                                       std::int64_t max);

// Stores a block the server reserved (numbers already present keep their block) and drops every
// number of earlier days.
Status store_number_block(TillStore& till, const std::string& day,
                          const std::vector<std::int64_t>& numbers, const std::string& block_id);

// How many reserved numbers of the day are left.
Result<std::int64_t> count_number_block(localdb::SharedDb& db, const std::string& day);

// The smallest reserved number of the day, removed; nothing when the day has none.
Result<std::optional<std::int64_t>> take_block_number(TillStore& till, const std::string& day);

}  // namespace till::store
