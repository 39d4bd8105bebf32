// op_submit's outbox enqueue over the local store (till.sqlite): the envelope, its order's rebuilt
// mirror row and the print-journal entries in one transaction. Called on a blocking-pool thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "json/json.h"
#include "ops/op_submit.h"
#include "store/till_store.h"

namespace till::ops {

class StoreEnqueuer : public OpEnqueuer {
 public:
  explicit StoreEnqueuer(std::shared_ptr<store::TillStore> store) : store_(std::move(store)) {}
  // Print entries come as the JSON the window sent; one that cannot be read as a `PrintEntry`
  // refuses the whole call with the reader's text before anything is written.
  Result<EnqueueOutcome> enqueue_op(const json::Json& envelope,
                                    const std::vector<json::Json>& print_entries,
                                    const std::optional<json::Json>& base) override;

 private:
  std::shared_ptr<store::TillStore> store_;
};

}  // namespace till::ops
