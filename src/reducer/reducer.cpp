#include "reducer/reducer.h"

#include <string>
#include <string_view>

#include "reducer/payments.h"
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

std::optional<Json> apply_op_to_view(std::optional<Json> view, const ReplayOp& op,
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

std::optional<Json> replay_ops(std::optional<Json> start, std::span<const ReplayOp> ops,
                               const KitchenTexts& texts) {
  std::optional<Json> view = std::move(start);
  for (const ReplayOp& op : ops) view = apply_op_to_view(std::move(view), op, texts);
  return view;
}

}  // namespace till::reducer
