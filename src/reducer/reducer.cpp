#include "reducer/reducer.h"

#include <string>
#include <string_view>
#include <vector>

#include "reducer/payments.h"
#include "reducer/replay_index.h"
#include "reducer/steps.h"

namespace till::reducer {

using json::Json;

ReplayOp replay_op_from_row(const Json& row) {
  ReplayOp op;
  if (const Json* kind = json::find_key(row, "kind"); kind != nullptr && kind->is_string()) {
    op.kind = kind->get<std::string>();
  }
  op.payload = json::json_or_null(row, "payload");
  op.display = json::json_or_null(row, "display");
  if (const Json* time = json::find_key(row, "clientTime")) {
    op.client_time = json::whole_number(*time).value_or(0);
  }
  return op;
}

ReplayOpRef replay_op_ref_from_row(const Json& row) {
  static const Json kNull;
  std::string_view kind;
  if (const Json* k = json::find_key(row, "kind"); k != nullptr && k->is_string()) {
    kind = k->get_ref<const std::string&>();
  }
  const Json* payload = json::find_key(row, "payload");
  const Json* display = json::find_key(row, "display");
  std::int64_t client_time = 0;
  if (const Json* time = json::find_key(row, "clientTime")) {
    client_time = json::whole_number(*time).value_or(0);
  }
  return ReplayOpRef(kind, payload != nullptr ? *payload : kNull,
                     display != nullptr ? *display : kNull, client_time);
}

std::optional<Json> apply_op_to_view(std::optional<Json> view, const ReplayOp& op,
                                     const KitchenTexts& texts) {
  return apply_op_to_view(std::move(view), ReplayOpRef(op), texts);
}

std::optional<Json> apply_op_to_view(std::optional<Json> view, const ReplayOpRef& op,
                                     const KitchenTexts& texts) {
  const std::string_view kind = op.kind;
  if (kind == "item.void") return apply_item_void(std::move(view), op);
  if (kind == "round.send") return apply_round_send(std::move(view), op, texts);
  if (kind == "order.status") return apply_order_status(std::move(view), op);
  if (kind == "order.guests") return apply_order_guests(std::move(view), op);
  if (kind == "order.precheck") return apply_order_precheck(std::move(view), op);
  if (kind == "payment.record") return apply_payment_record(std::move(view), op);
  if (kind == "payment.refund") return apply_payment_refund(std::move(view), op);
  if (kind == "table.open") {
    if (server_view_of_created_order(view, op)) return view;
    return open_table_order(op);
  }
  if (kind == "order.create") {
    if (server_view_of_created_order(view, op)) return view;
    return create_order_view(op, texts);
  }
  return view;
}

namespace {

// The kinds whose steps never touch a view's "rounds", "items" and "payments" (other than the
// steps that keep the replay's index up to date themselves).
bool leaves_indexed_arrays(std::string_view kind) {
  return kind == "order.status" || kind == "order.guests" || kind == "order.precheck";
}

}  // namespace

std::optional<Json> replay_ops(std::optional<Json> start, std::span<const ReplayOp> ops,
                               const KitchenTexts& texts) {
  std::vector<ReplayOpRef> refs(ops.begin(), ops.end());
  return replay_borrowed_ops(std::move(start), refs, texts);
}

// Folds the steps, leaving out every recomputation of the totals but the last one due. This gives
// the fold's answer because the totals (subtotal, total, serviceCharge, payment, tillPending) are
// a function of the lines, the service charge percent and the payments alone, and recomputing
// them twice changes nothing. The steps that run while a recomputation is pending either leave
// those members alone (statuses, guests, prechecks, line changes) or write only `payment` and
// `tillPending` from the payments list (payments and refunds), which the pending recomputation
// writes again from the same list, so they leave `payment` to it. The steps that read a
// recomputed member (the creating steps look at `tillPending`) get the recomputed view first.
//
// round.send, item.void and the payment steps find rounds, lines and payments through an index
// of the view (ViewIndex) instead of scanning them for every operation. The other steps leave
// those arrays alone, except the creating steps, which replace the view: after any step not known
// to leave them alone the index is built again from the view.
std::optional<Json> replay_borrowed_ops(std::optional<Json> start, std::span<const ReplayOpRef> ops,
                                        const KitchenTexts& texts) {
  std::optional<Json> view = std::move(start);
  bool totals_due = false;
  ViewIndex index;
  for (const ReplayOpRef& op : ops) {
    const std::string_view kind = op.kind;
    StepResult step;
    if (kind == "round.send") {
      step = index.round_send(std::move(view), op, texts);
    } else if (kind == "item.void") {
      step = index.item_void(std::move(view), op);
    } else if (kind == "payment.record") {
      view = index.payment_record(std::move(view), op, !totals_due);
      continue;
    } else if (kind == "payment.refund") {
      view = index.payment_refund(std::move(view), op, !totals_due);
      continue;
    } else {
      if (totals_due && (kind == "table.open" || kind == "order.create")) {
        view = with_totals(StepResult{std::move(view), true});
        totals_due = false;
      }
      view = apply_op_to_view(std::move(view), op, texts);
      if (!leaves_indexed_arrays(kind)) index.invalidate();
      continue;
    }
    view = std::move(step.view);
    totals_due = totals_due || step.totals_due;
  }
  return with_totals(StepResult{std::move(view), totals_due});
}

}  // namespace till::reducer
