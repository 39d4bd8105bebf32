// The order reducer's steps per operation kind. Each takes the current view (nullopt: no view yet)
// and the operation, and returns the new view; none fails, and an operation that does not apply
// gives back the view unchanged. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "json/json.h"
#include "reducer/kitchen.h"
#include "reducer/replay_op.h"

namespace till::reducer {

// A step's view before its totals: the steps that change the order's lines end by recomputing
// the totals (recompute_totals); totals_due says that this one did change them and the
// recomputation is still to come. A replay of many operations recomputes once, after the last
// line change, instead of after each (see replay_ops).
struct StepResult {
  std::optional<json::Json> view;
  bool totals_due = false;
};

// The view of the step, with its totals recomputed when they are due.
std::optional<json::Json> with_totals(StepResult step);

// round.send and item.void without their closing recomputation of the totals.
StepResult round_send_lines(std::optional<json::Json> view, const ReplayOpRef& op,
                            const KitchenTexts& texts);
StepResult item_void_lines(std::optional<json::Json> view, const ReplayOpRef& op);

// round.send once the round is known to be new: appends the round numbered `number` and its
// lines to the view (which the operation targets), moves a cancelled order back to accepted and
// clears the precheck. The totals are left due.
void append_round(json::Json& view, const ReplayOpRef& op, std::int64_t number,
                  const KitchenTexts& texts);

// What an item.void does to the lines that carry the target's id: the target line's quantity,
// the quantity voided, and whether the lines are voided whole (else each is split in two).
struct VoidPlan {
  std::int64_t line_qty = 0;
  std::int64_t void_qty = 0;
  bool whole = true;
};
VoidPlan plan_void(const json::Json& target, const json::Json& payload, bool has_split);

// The two lines a partial void leaves of `line`: the kept part and the voided part, which takes
// split_id and the void record.
std::pair<json::Json, json::Json> split_line(const json::Json& line, const VoidPlan& plan,
                                             const json::Json& split_id, json::Json record);

// The guard of every step that edits an existing order: the payload's `orderId` must equal the
// view's `id` (both present, JSON equality).
bool op_targets_view(const json::Json& view, const ReplayOpRef& op);

// The creating rule shared by table.open and order.create: true when the current view is the
// server's (not pending) view of the very order the operation creates.
bool server_view_of_created_order(const std::optional<json::Json>& view, const ReplayOpRef& op);

std::optional<json::Json> apply_order_status(std::optional<json::Json> view, const ReplayOpRef& op);
std::optional<json::Json> apply_order_guests(std::optional<json::Json> view, const ReplayOpRef& op);
std::optional<json::Json> apply_order_precheck(std::optional<json::Json> view,
                                               const ReplayOpRef& op);
std::optional<json::Json> apply_round_send(std::optional<json::Json> view, const ReplayOpRef& op,
                                           const KitchenTexts& texts);
std::optional<json::Json> apply_item_void(std::optional<json::Json> view, const ReplayOpRef& op);

// The VoidRecord an item.void writes on a line.
json::Json voided_line_record(const ReplayOpRef& op, json::Json from_item_id);

// The fresh 33-key view of a table.open operation.
json::Json open_table_order(const ReplayOpRef& op);
// The fresh 23-key view of an order.create operation.
json::Json create_order_view(const ReplayOpRef& op, const KitchenTexts& texts);

}  // namespace till::reducer
