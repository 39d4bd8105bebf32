/*
 * Adapts the store's operations and kitchen texts to the reducer's own types and passes the work
 * on, keeping no state between calls. A single operation and a replay take the same conversion, so
 * both see a missing payload alike.
 */
#include "reducer/store_reducer.h"

#include "reducer/reducer.h"

namespace till::reducer {

namespace {

// Static, so a reference to it stays valid after `borrow` returns.
const json::Json& null_json() {
  static const json::Json kNull;
  return kNull;
}

// A null payload or display pointer reads as JSON null. The store's operation must outlive the
// result.
ReplayOpRef borrow(const store::ReplayOp& op) {
  return ReplayOpRef(op.kind, op.payload != nullptr ? *op.payload : null_json(),
                     op.display != nullptr ? *op.display : null_json(), op.client_time);
}

}  // namespace

std::optional<json::Json> StoreReducer::apply_op_to_view(std::optional<json::Json> view,
                                                         const store::ReplayOp& op,
                                                         const store::KitchenTexts& texts) const {
  return reducer::apply_op_to_view(std::move(view), borrow(op),
                                   KitchenTexts{texts.printed_here, texts.not_printed});
}

std::optional<json::Json> StoreReducer::replay(std::optional<json::Json> start,
                                               const std::vector<store::ReplayOp>& ops,
                                               const store::KitchenTexts& texts) const {
  std::vector<ReplayOpRef> refs;
  refs.reserve(ops.size());
  // Order is kept: replay depends on it.
  for (const auto& op : ops) refs.push_back(borrow(op));
  return replay_borrowed_ops(std::move(start), refs,
                             KitchenTexts{texts.printed_here, texts.not_printed});
}

std::shared_ptr<const store::OrderReducer> make_store_reducer() {
  return std::make_shared<StoreReducer>();
}

}  // namespace till::reducer
