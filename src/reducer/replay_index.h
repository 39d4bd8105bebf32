// Where the rounds, lines and payments of one view lie, kept across a replay so that round.send,
// item.void and the payment steps find a repeated round or payment, the largest round number, the
// lines to void and the payment to refund without a scan over the whole order for every
// operation. Used by one replay on one thread.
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

// The index describes the view's "rounds", "items" and "payments" arrays as the indexed steps
// left them. It is built from the view on first use and stays valid while only its own steps
// change those arrays: the replay calls invalidate() after any other step that may rewrite them
// (the creating steps), and the next indexed step builds it again. Operations whose ids are not
// texts take the plain step and invalidate the index.
class ViewIndex {
 public:
  // round_send_lines and item_void_lines, value for value.
  StepResult round_send(std::optional<json::Json> view, const ReplayOpRef& op,
                        const KitchenTexts& texts);
  StepResult item_void(std::optional<json::Json> view, const ReplayOpRef& op);
  // apply_payment_record and apply_payment_refund, value for value.
  std::optional<json::Json> payment_record(std::optional<json::Json> view, const ReplayOpRef& op,
                                           bool with_summary);
  std::optional<json::Json> payment_refund(std::optional<json::Json> view, const ReplayOpRef& op,
                                           bool with_summary);

  void invalidate() { valid_ = false; }

 private:
  void build(const json::Json& view);
  void add_lines(const json::Json& items, std::size_t from);
  void add_payment(const json::Json& entry, std::size_t at);
  bool payment_recorded(const json::Json* id) const;

  bool valid_ = false;
  std::size_t round_count_ = 0;
  std::int64_t largest_round_no_ = std::numeric_limits<std::int64_t>::min();
  // Rounds without an "id" member: a round.send without a round id repeats them.
  std::size_t rounds_without_id_ = 0;
  std::unordered_set<std::string> round_ids_;  // the rounds' ids that are texts
  // The positions in "items" of the lines with one id, ascending. Nearly every id has one line,
  // whose position is kept in place; a further one (a server's view may repeat an id) in `more`.
  struct LinePositions {
    std::size_t first = 0;
    std::vector<std::size_t> more;

    template <class F>
    void each(F&& f) {
      f(first);
      for (std::size_t& k : more) f(k);
    }
    std::vector<std::size_t> all() const {
      std::vector<std::size_t> out{first};
      out.insert(out.end(), more.begin(), more.end());
      return out;
    }
  };
  void add_line(const std::string& id, std::size_t at);
  // The positions of the lines whose id is a text, by id.
  std::unordered_map<std::string, LinePositions> lines_;
  // The position in "payments" of the first entry with each text id, and of the first entry
  // without an "id" member.
  std::unordered_map<std::string, std::size_t> payments_;
  std::optional<std::size_t> first_payment_without_id_;
};

}  // namespace till::reducer
