// Applying the server's answer to a sent batch of outbox operations: each answered row's state,
// attempts, error and result, the discrepancies, the blocking of later operations that share an
// entity key with a refused one, the return of unanswered rows, and the rebuilt mirror rows of
// the touched orders. Body of outbox_apply and of the native push after a successful answer;
// blocking pool; holds write_lock throughout.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "localdb/runner.h"
#include "store/outbox_row.h"
#include "store/till_store.h"

namespace till::store {

Result<SyncApplied> apply_outbox_response(TillStore& till, const std::vector<std::string>& sent,
                                          const json::Json& response);

// The same, with `also` run last in the transaction that writes the answer's states (the native
// push's last-sync stamp), so that the stamp costs no commit of its own and is written exactly
// when the answer is; a failure of `also` fails the whole answer like any of its statements.
Result<SyncApplied> apply_outbox_response(TillStore& till, const std::vector<std::string>& sent,
                                          const json::Json& response,
                                          std::vector<localdb::SqlStatement> also);

}  // namespace till::store
