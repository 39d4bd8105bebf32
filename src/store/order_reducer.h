// What the order mirror rebuild needs of the order reducer, kept behind a small interface so that
// the store does not depend on the reducer's module. The setup step passes an adapter over the
// real reducer; tests pass a double. Implementations must be pure and callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace till::store {

// What the reducer takes of one operation; the fields refer into the operation's JSON form
// (an outbox row or an envelope), which outlives the call.
struct ReplayOp {
  std::string_view kind;      // "" when the operation has no text kind
  const json::Json* payload;  // never null: points at a JSON null when absent
  const json::Json* display;  // never null: points at a JSON null when absent
  std::int64_t client_time;   // 0 when absent or not a signed 64-bit integer
};

// The localised pair built once per rebuild and handed to every step.
struct KitchenTexts {
  std::string printed_here;  // the till's name for itself
  std::string not_printed;   // the notice that a kitchen ticket was not printed at the till
};

// The pair in the message language (true: Kazakh).
KitchenTexts make_kitchen_texts(bool kazakh);

class OrderReducer {
 public:
  virtual ~OrderReducer() = default;
  // Applies one operation to the view (or to no view) and answers the new view, or no view.
  // Never fails: an operation that does not apply answers the view it was given.
  virtual std::optional<json::Json> apply_op_to_view(std::optional<json::Json> view,
                                                     const ReplayOp& op,
                                                     const KitchenTexts& texts) const = 0;

  // Applies the operations in their order, starting from `start`: the fold of apply_op_to_view,
  // which is what this default does. An implementation may answer it faster, never differently.
  virtual std::optional<json::Json> replay(std::optional<json::Json> start,
                                           const std::vector<ReplayOp>& ops,
                                           const KitchenTexts& texts) const {
    std::optional<json::Json> view = std::move(start);
    for (const ReplayOp& op : ops) view = apply_op_to_view(std::move(view), op, texts);
    return view;
  }
};

}  // namespace till::store
