// The reference cache: the last server answer per kind (menu, floor, staff, ...), stored as the
// exact JSON text the window sent and handed back as that text. Stores of one kind are serialised
// from the unchanged-payload check to the update of the in-memory copy. Blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "localdb/shared_db.h"
#include "store/till_store.h"

namespace till::store {

// Body of ldb_ref_get (and the boot snapshot's and photo refresh's read): the stored payload and
// its time, nothing when the kind has no row; "Неизвестный вид данных местной базы" for a kind
// outside the eight.
Result<std::optional<CachedPayload>> load_ref_entry(localdb::SharedDb& db, const std::string& kind);

// Body of ldb_ref_put: stores the payload text for the kind at the given time. A payload equal to
// the one this run last wrote for the kind only moves fetched_at.
Status store_ref_entry(TillStore& till, const std::string& kind, const std::string& payload_text,
                       std::int64_t at);

}  // namespace till::store
