/*
 * Applies round, void and payment operations to an order view, using maps from ids to array
 * positions in place of scans. A step first hands an id that is not a text to the plain step and
 * drops the index; then it checks the view and its order, builds the index if it is not valid, and
 * tests for a repeat. Only after that does it change the view, and it brings the maps up to date
 * in the same call, since a stored position is right only for the array as it stands.
 */
#include "reducer/replay_index.h"

#include <algorithm>
#include <utility>

#include "reducer/arith.h"
#include "reducer/payments.h"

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

void ViewIndex::build(const Json& view) {
  round_count_ = 0;
  // Starting from the smallest value lets the first round's number win, even a negative one.
  largest_round_no_ = std::numeric_limits<std::int64_t>::min();
  rounds_without_id_ = 0;
  round_ids_.clear();
  lines_.clear();
  payments_.clear();
  first_payment_without_id_.reset();
  if (const Json* rounds = array_member(view, "rounds")) {
    for (const Json& round : *rounds) {
      ++round_count_;
      largest_round_no_ =
          std::max(largest_round_no_, json::json_whole_number(json::find_key(round, "no")));
      const Json* id = json::find_key(round, "id");
      // A round whose id is present but not a text, such as null, goes into neither record: a text
      // id cannot equal it, and an absent id matches only an absent one.
      if (id == nullptr) {
        ++rounds_without_id_;
      } else if (id->is_string()) {
        round_ids_.insert(id->get_ref<const std::string&>());
      }
    }
  }
  if (const Json* items = array_member(view, "items")) add_lines(*items, 0);
  if (const Json* payments = array_member(view, "payments")) {
    for (std::size_t k = 0; k < payments->size(); ++k) add_payment((*payments)[k], k);
  }
  valid_ = true;
}

void ViewIndex::add_payment(const Json& entry, std::size_t at) {
  const Json* id = json::find_key(entry, "id");
  if (id == nullptr) {
    if (!first_payment_without_id_) first_payment_without_id_ = at;
  } else if (id->is_string()) {
    // try_emplace keeps the first position when an id repeats, so a refund finds the first payment
    // with that id.
    payments_.try_emplace(id->get_ref<const std::string&>(), at);
  }
}

// The id must be absent or a text, as get_ref throws on another type; both callers turn other ids
// away first. Payments and refunds share this index, so a refund whose id is already held by a
// payment counts as recorded.
bool ViewIndex::payment_recorded(const Json* id) const {
  return id == nullptr ? first_payment_without_id_.has_value()
                       : payments_.contains(id->get_ref<const std::string&>());
}

void ViewIndex::add_line(const std::string& id, std::size_t at) {
  auto [it, fresh] = lines_.try_emplace(id);
  if (fresh) {
    it->second.first = at;
  } else {
    it->second.more.push_back(at);
  }
}

void ViewIndex::add_lines(const Json& items, std::size_t from) {
  for (std::size_t k = from; k < items.size(); ++k) {
    if (const std::string* id = text_member(items[k], "id")) add_line(*id, k);
  }
}

StepResult ViewIndex::round_send(std::optional<Json> view, const ReplayOpRef& op,
                                 const KitchenTexts& texts) {
  const Json* round_id = json::find_key(op.payload, "roundId");
  if (round_id != nullptr && !round_id->is_string()) {
    invalidate();
    return round_send_lines(std::move(view), op, texts);
  }
  if (!view) return {std::nullopt, false};
  // An operation for another order returns before the index is built or changed.
  if (!op_targets_view(*view, op)) return {std::move(view), false};
  if (!valid_) build(*view);
  const bool repeated = round_id == nullptr
                            ? rounds_without_id_ > 0
                            : round_ids_.contains(round_id->get_ref<const std::string&>());
  if (repeated) return {std::move(view), false};

  // Rounds numbered 1 and 4 give 5; gaps are not filled.
  const std::int64_t number = round_count_ == 0 ? 1 : wrap_add(largest_round_no_, 1);
  // The size is taken before append_round, which moves the array out and writes a new member. With
  // three lines before and two added, the new positions are 3 and 4.
  const Json* items_before = array_member(*view, "items");
  // A member "items" that is not an array is replaced by the round's lines alone.
  const std::size_t first_new_line = items_before != nullptr ? items_before->size() : 0;
  append_round(*view, op, number, texts);

  ++round_count_;
  largest_round_no_ = std::max(largest_round_no_, number);
  // An absent round id is stored in the round as null, so the new round does have an "id" member
  // and rounds_without_id_ stays as it is.
  if (round_id != nullptr) round_ids_.insert(round_id->get_ref<const std::string&>());
  add_lines(*json::find_key(*view, "items"), first_new_line);
  return {std::move(view), true};
}

StepResult ViewIndex::item_void(std::optional<Json> view, const ReplayOpRef& op) {
  const Json& p = op.payload;
  const Json* item_id = json::find_key(p, "itemId");
  const Json* split = json::find_key(p, "splitItemId");
  // A null split id counts as absent, as it does in item_void_lines.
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
  LinePositions& positions = found->second;
  // A found id shows that "items" is an array, because lines_ is filled only from one; get_ref
  // would throw on another type.
  Json::array_t& items = (*view)["items"].get_ref<Json::array_t&>();
  // This reference is good only until the lines are replaced or inserted below, so the plan is
  // taken from it first, by value.
  const Json& target = items[positions.first];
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
    positions.each([&](std::size_t k) { items[k]["voided"] = voided_line_record(op, nullptr); });
  } else {
    // A plan that is not whole implies a split id, because plan_void makes every void without one
    // whole.
    const Json split_id = *split;
    // A copy, because the shift below rewrites the stored positions while still comparing them
    // with the old ones.
    const std::vector<std::size_t> split_at = positions.all();
    // From the last line back, so that each insertion leaves the positions before it in place.
    for (auto k = split_at.rbegin(); k != split_at.rend(); ++k) {
      auto [kept, part] = split_line(items[*k], plan, split_id, voided_line_record(op, target_id));
      items[*k] = std::move(kept);
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(*k) + 1, std::move(part));
    }
    // Every line moves down by the number of parts inserted before it.
    for (auto& [id, at] : lines_) {
      at.each([&](std::size_t& k) {
        k += static_cast<std::size_t>(std::lower_bound(split_at.begin(), split_at.end(), k) -
                                      split_at.begin());
      });
    }
    const std::string& parts = split_id.get_ref<const std::string&>();
    // The parts are added after the shift, or they would be moved too. In the same example they
    // lie at 1 + 0 + 1 = 2 and 3 + 1 + 1 = 5, which keeps their positions ascending.
    for (std::size_t n = 0; n < split_at.size(); ++n) add_line(parts, split_at[n] + n + 1);
  }

  Json& v = *view;
  v["prechecked"] = false;
  v["precheckedAt"] = nullptr;
  return {std::move(view), true};
}

namespace {

// The payments list moved out of the view (a member that is not an array gives an empty list).
Json take_payments(Json& view) {
  // The member left behind is moved from, so the caller must put the list back through
  // set_payments.
  auto it = view.find("payments");
  if (it != view.end() && it->is_array()) return std::move(*it);
  return Json::array();
}

}  // namespace

std::optional<Json> ViewIndex::payment_record(std::optional<Json> view, const ReplayOpRef& op,
                                              bool with_summary) {
  const Json* id = json::find_key(op.payload, "id");
  if (id != nullptr && !id->is_string()) {
    invalidate();
    return apply_payment_record(std::move(view), op, with_summary);
  }
  if (!view) return std::nullopt;
  if (!op_targets_view(*view, op)) return view;
  if (!valid_) build(*view);
  if (payment_recorded(id)) return view;
  Json payments = take_payments(*view);
  payments.push_back(record_payment(op.payload, op));
  // The stored entry is indexed, not the payload, so that the map follows what the view will hold.
  // This must come before the list is moved away.
  add_payment(payments.back(), payments.size() - 1);
  return set_payments(std::move(*view), std::move(payments), with_summary);
}

std::optional<Json> ViewIndex::payment_refund(std::optional<Json> view, const ReplayOpRef& op,
                                              bool with_summary) {
  const Json* id = json::find_key(op.payload, "id");
  const Json* of = json::find_key(op.payload, "paymentId");
  if ((id != nullptr && !id->is_string()) || (of != nullptr && !of->is_string())) {
    invalidate();
    return apply_payment_refund(std::move(view), op, with_summary);
  }
  if (!view) return std::nullopt;
  if (!op_targets_view(*view, op)) return view;
  if (!valid_) build(*view);
  if (payment_recorded(id)) return view;

  // A refund that names no payment refers to the first entry without an "id" member, if there is
  // one. A named payment that is not found gives no position, and refund_entry then receives
  // nullptr.
  std::optional<std::size_t> refunded_at = first_payment_without_id_;
  if (of != nullptr) {
    const auto found = payments_.find(of->get_ref<const std::string&>());
    refunded_at = found != payments_.end() ? std::optional(found->second) : std::nullopt;
  }
  // The entry is made before take_payments, because it reads the refunded payment in place inside
  // the view's array.
  Json entry = refund_entry(op, refunded_at ? &(*view)["payments"][*refunded_at] : nullptr);
  Json payments = take_payments(*view);
  payments.push_back(std::move(entry));
  add_payment(payments.back(), payments.size() - 1);
  return set_payments(std::move(*view), std::move(payments), with_summary);
}

}  // namespace till::reducer
