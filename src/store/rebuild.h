// The order mirror rebuild: recomputes one order's mirror row from its start view (a new server
// view, the stored snapshot, or the window's base order for an order the mirror does not hold)
// with every unsettled operation replayed through the order reducer. Reads, never writes: the
// caller runs the answered statements in its own transaction while it holds write_lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "localdb/runner.h"
#include "store/order_reducer.h"
#include "store/till_store.h"

namespace till::store {

// What the reducer takes of an operation's JSON form (an OutboxRow or an envelope).
ReplayOp replay_op_from_row(const json::Json& op);

// The statements that bring the order's mirror row up to date: one upsert, one delete (no view
// and a row exists), or none. Fails with the failure text of one of its reads.
Result<std::vector<localdb::SqlStatement>> rebuild_order_mirror(
    TillStore& till, const std::string& order_id, const std::vector<json::Json>& extra_ops,
    const std::optional<json::Json>& server_view, const std::optional<json::Json>& base_order);

// The same statements with the view the upsert stores and its text (write_canonical of the view);
// no view and an empty text when the statements delete the row or leave it absent.
struct MirrorRebuild {
  std::vector<localdb::SqlStatement> statements;
  std::optional<json::Json> view;
  std::string view_text;
};
// The extra operations are borrowed: they must outlive the call.
Result<MirrorRebuild> rebuild_order_mirror_with_view(
    TillStore& till, const std::string& order_id, const std::vector<const json::Json*>& extra_ops,
    const std::optional<json::Json>& server_view, const std::optional<json::Json>& base_order);

}  // namespace till::store
