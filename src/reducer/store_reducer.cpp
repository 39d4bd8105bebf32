#include "reducer/store_reducer.h"

#include "reducer/reducer.h"

namespace till::reducer {

std::optional<json::Json> StoreReducer::apply_op_to_view(std::optional<json::Json> view,
                                                         const store::ReplayOp& op,
                                                         const store::KitchenTexts& texts) const {
  ReplayOp replay;
  replay.kind = std::string(op.kind);
  if (op.payload != nullptr) replay.payload = *op.payload;
  if (op.display != nullptr) replay.display = *op.display;
  replay.client_time = op.client_time;
  return reducer::apply_op_to_view(std::move(view), replay,
                                   KitchenTexts{texts.printed_here, texts.not_printed});
}

std::shared_ptr<const store::OrderReducer> make_store_reducer() {
  return std::make_shared<StoreReducer>();
}

}  // namespace till::reducer
