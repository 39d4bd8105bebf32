#include "reducer/replay_index.h"

#include <algorithm>
#include <utility>

#include "reducer/arith.h"

namespace till::reducer {

using json::Json;

namespace {

const Json* array_member(const Json& view, const char* key) {
  const Json* found = json::find_key(view, key);
  return found != nullptr && found->is_array() ? found : nullptr;
}

const std::string* text_member(const Json& v, const char* key) {
  const Json* found = json::find_key(v, key);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void RoundsAndLinesIndex::build(const Json& view) {
  round_count_ = 0;
  largest_round_no_ = std::numeric_limits<std::int64_t>::min();
  rounds_without_id_ = 0;
  round_ids_.clear();
  lines_.clear();
  if (const Json* rounds = array_member(view, "rounds")) {
    for (const Json& round : *rounds) {
      ++round_count_;
      largest_round_no_ =
          std::max(largest_round_no_, json::json_whole_number(json::find_key(round, "no")));
      const Json* id = json::find_key(round, "id");
      if (id == nullptr) {
        ++rounds_without_id_;
      } else if (id->is_string()) {
        round_ids_.insert(id->get_ref<const std::string&>());
      }
    }
  }
  if (const Json* items = array_member(view, "items")) add_lines(*items, 0);
  valid_ = true;
}

void RoundsAndLinesIndex::add_lines(const Json& items, std::size_t from) {
  for (std::size_t k = from; k < items.size(); ++k) {
    if (const std::string* id = text_member(items[k], "id")) lines_[*id].push_back(k);
  }
}

StepResult RoundsAndLinesIndex::round_send(std::optional<Json> view, const ReplayOpRef& op,
                                           const KitchenTexts& texts) {
  const Json* round_id = json::find_key(op.payload, "roundId");
  if (round_id != nullptr && !round_id->is_string()) {
    invalidate();
    return round_send_lines(std::move(view), op, texts);
  }
  if (!view) return {std::nullopt, false};
  if (!op_targets_view(*view, op)) return {std::move(view), false};
  if (!valid_) build(*view);
  const bool repeated = round_id == nullptr
                            ? rounds_without_id_ > 0
                            : round_ids_.contains(round_id->get_ref<const std::string&>());
  if (repeated) return {std::move(view), false};

  const std::int64_t number = round_count_ == 0 ? 1 : wrap_add(largest_round_no_, 1);
  const Json* items_before = array_member(*view, "items");
  // A member "items" that is not an array is replaced by the round's lines alone.
  const std::size_t first_new_line = items_before != nullptr ? items_before->size() : 0;
  append_round(*view, op, number, texts);

  ++round_count_;
  largest_round_no_ = std::max(largest_round_no_, number);
  if (round_id != nullptr) round_ids_.insert(round_id->get_ref<const std::string&>());
  add_lines(*json::find_key(*view, "items"), first_new_line);
  return {std::move(view), true};
}

StepResult RoundsAndLinesIndex::item_void(std::optional<Json> view, const ReplayOpRef& op) {
  const Json& p = op.payload;
  const Json* item_id = json::find_key(p, "itemId");
  const Json* split = json::find_key(p, "splitItemId");
  if (split != nullptr && split->is_null()) split = nullptr;
  if (item_id == nullptr || !item_id->is_string() || (split != nullptr && !split->is_string())) {
    invalidate();
    return item_void_lines(std::move(view), op);
  }
  if (!view) return {std::nullopt, false};
  if (!op_targets_view(*view, op)) return {std::move(view), false};
  if (!valid_) build(*view);

  const Json target_id = *item_id;
  const auto found = lines_.find(target_id.get_ref<const std::string&>());
  if (found == lines_.end()) return {std::move(view), false};
  const std::vector<std::size_t>& positions = found->second;
  Json::array_t& items = (*view)["items"].get_ref<Json::array_t&>();
  const Json& target = items[positions.front()];
  if (const Json* voided = json::find_key(target, "voided");
      voided != nullptr && !voided->is_null()) {
    return {std::move(view), false};  // already voided
  }
  // The split is already applied (the server's view holds it): a replay changes nothing.
  if (split != nullptr && lines_.contains(split->get_ref<const std::string&>())) {
    return {std::move(view), false};
  }
  const VoidPlan plan = plan_void(target, p, split != nullptr);

  if (plan.whole) {
    for (const std::size_t k : positions) items[k]["voided"] = voided_line_record(op, nullptr);
  } else {
    const Json split_id = *split;
    const std::vector<std::size_t> split_at = positions;
    // From the last line back, so that each insertion leaves the positions before it in place.
    for (auto k = split_at.rbegin(); k != split_at.rend(); ++k) {
      auto [kept, part] = split_line(items[*k], plan, split_id, voided_line_record(op, target_id));
      items[*k] = std::move(kept);
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(*k) + 1, std::move(part));
    }
    // Every line moves down by the number of parts inserted before it.
    for (auto& [id, at] : lines_) {
      for (std::size_t& k : at) {
        k += static_cast<std::size_t>(std::lower_bound(split_at.begin(), split_at.end(), k) -
                                      split_at.begin());
      }
    }
    std::vector<std::size_t>& parts = lines_[split_id.get_ref<const std::string&>()];
    for (std::size_t n = 0; n < split_at.size(); ++n) parts.push_back(split_at[n] + n + 1);
  }

  Json& v = *view;
  v["prechecked"] = false;
  v["precheckedAt"] = nullptr;
  return {std::move(view), true};
}

}  // namespace till::reducer
