// Where the rounds and lines of one view lie, kept across a replay so that round.send and
// item.void find a repeated round, the largest round number and the lines to void without a scan
// over the whole order for every operation. Used by one replay on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json/json.h"
#include "reducer/kitchen.h"
#include "reducer/replay_op.h"
#include "reducer/steps.h"

namespace till::reducer {

// The index describes the view's "rounds" and "items" arrays as the indexed steps left them. It is
// built from the view on first use and stays valid while only its own steps change those arrays:
// the replay calls invalidate() after any other step that may rewrite them (the creating steps),
// and the next indexed step builds it again. Operations whose ids are not texts take the plain
// step and invalidate the index.
class RoundsAndLinesIndex {
 public:
  // round_send_lines and item_void_lines, value for value.
  StepResult round_send(std::optional<json::Json> view, const ReplayOpRef& op,
                        const KitchenTexts& texts);
  StepResult item_void(std::optional<json::Json> view, const ReplayOpRef& op);

  void invalidate() { valid_ = false; }

 private:
  void build(const json::Json& view);
  void add_lines(const json::Json& items, std::size_t from);

  bool valid_ = false;
  std::size_t round_count_ = 0;
  std::int64_t largest_round_no_ = std::numeric_limits<std::int64_t>::min();
  // Rounds without an "id" member: a round.send without a round id repeats them.
  std::size_t rounds_without_id_ = 0;
  std::unordered_set<std::string> round_ids_;  // the rounds' ids that are texts
  // The positions in "items" of the lines whose id is a text, ascending, by id.
  std::unordered_map<std::string, std::vector<std::size_t>> lines_;
};

}  // namespace till::reducer
