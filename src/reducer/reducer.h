// The order reducer: applies this till's operations, oldest first, over an order's view so the
// till shows the order as it will be once the server has accepted them. Pure and total: nothing
// here fails, reads a clock or touches storage; any thread may call it. The server and the page run
// the same rules and must reach byte-identical views.
//
// "No view" (std::nullopt) is an order for which neither a server view nor a creating operation
// exists yet; it differs from a view that is the JSON value null.
#pragma once

#include <optional>
#include <span>

#include "json/json.h"
#include "reducer/kitchen.h"
#include "reducer/replay_op.h"

namespace till::reducer {

// Applies one operation to the view and returns the new view (or no view). Unknown kinds, kinds
// in another letter case and "shift.movement" leave the view as it came.
std::optional<json::Json> apply_op_to_view(std::optional<json::Json> view, const ReplayOp& op,
                                           const KitchenTexts& texts);

std::optional<json::Json> apply_op_to_view(std::optional<json::Json> view, const ReplayOpRef& op,
                                           const KitchenTexts& texts);

// The mirror rebuild's replay: folds apply_op_to_view over `ops` in their order, starting from
// `start` (the server's view, the window's base order, or no view). The answer is the fold's,
// value for value; the totals are recomputed once after the last change of lines rather than
// after each one, and rounds, lines and payments are found through an index kept across the
// replay rather than by scanning the order for each operation.
std::optional<json::Json> replay_ops(std::optional<json::Json> start, std::span<const ReplayOp> ops,
                                     const KitchenTexts& texts);
// The same over borrowed operations.
std::optional<json::Json> replay_borrowed_ops(std::optional<json::Json> start,
                                              std::span<const ReplayOpRef> ops,
                                              const KitchenTexts& texts);

}  // namespace till::reducer
