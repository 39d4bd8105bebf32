// The order reducer behind the local store's reducer interface: the mirror rebuild folds its
// pending operations through this adapter. Pure and stateless; any thread may call it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "json/json.h"
#include "store/order_reducer.h"

namespace till::reducer {

class StoreReducer : public store::OrderReducer {
 public:
  std::optional<json::Json> apply_op_to_view(std::optional<json::Json> view,
                                             const store::ReplayOp& op,
                                             const store::KitchenTexts& texts) const override;
  // The reducer's replay over the operations in place (no copies, totals recomputed once).
  std::optional<json::Json> replay(std::optional<json::Json> start,
                                   const std::vector<store::ReplayOp>& ops,
                                   const store::KitchenTexts& texts) const override;
};

// The adapter the setup step hands to the local store.
std::shared_ptr<const store::OrderReducer> make_store_reducer();

}  // namespace till::reducer
