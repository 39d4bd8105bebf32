// The replay (totals recomputed once, operations borrowed in place) against the plain fold of
// apply_op_to_view over random operation lists. The lists draw ids from small pools so that
// rounds repeat, voids meet missing, voided and split lines, refunds meet missing payments,
// and creating operations meet views of the same or another order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reducer/reducer.h"
#include "reducer/test_json.h"

namespace till::reducer {
namespace {

using json::Json;
using testing::text_of;

// With odd_ids, ids are also numbers, null or absent (in the operations and in the start view),
// and the pools of line and split ids are larger, for long lists.
class OpMaker {
 public:
  explicit OpMaker(unsigned seed, bool odd_ids = false) : rng_(seed), odd_ids_(odd_ids) {}

  ReplayOp next() {
    static const char* const kKinds[] = {
        "table.open",   "order.create", "round.send",     "round.send",     "round.send",
        "item.void",    "item.void",    "payment.record", "payment.record", "payment.refund",
        "order.status", "order.guests", "order.precheck", "shift.movement", "Round.Send"};
    // Long lists need orders that live long: the creating operations, which start a new view,
    // are rarer there.
    static const char* const kEditingKinds[] = {
        "round.send",     "round.send",     "round.send",   "item.void",    "item.void",
        "payment.record", "payment.refund", "order.status", "order.guests", "order.precheck"};
    ReplayOp op;
    op.kind = odd_ids_ && below(30) != 0 ? pick(kEditingKinds) : pick(kKinds);
    op.client_time = 1765699200000 + static_cast<std::int64_t>(below(100000)) * 1000;
    op.display = display();
    Json p = Json::object();
    if (below(12) != 0) p["orderId"] = below(8) == 0 ? Json("o2") : Json("o1");
    if (op.kind == "table.open" || op.kind == "order.create") {
      Json order = {{"id", below(4) == 0 ? "o2" : "o1"},
                    {"number", 17},
                    {"locationId", "loc"},
                    {"tableId", "t1"},
                    {"guestCount", 2},
                    {"total", amount()}};
      if (below(2) == 0) order["items"] = Json::array({line()});
      p["order"] = std::move(order);
      if (below(3) == 0) p["payments"] = Json::array({payment_description()});
    } else if (op.kind == "round.send" || op.kind == "Round.Send") {
      if (below(10) != 0) p["roundId"] = "r" + std::to_string(below(6));
      Json lines = Json::array();
      for (unsigned k = below(3); k > 0; --k) lines.push_back(line());
      p["items"] = std::move(lines);
      if (below(2) == 0) p["kitchenPrinted"] = Json::array({{{"stationId", "s1"}}});
      if (odd_ids_ && below(8) == 0) p["roundId"] = odd_id();
    } else if (op.kind == "item.void") {
      if (below(10) != 0) p["itemId"] = item_id();
      static const Json kQuantities[] = {Json(1), Json(2),   Json(0),  Json(-1),
                                         Json(9), Json("x"), Json(1.5)};
      if (below(3) != 0) p["quantity"] = kQuantities[below(7)];
      if (below(2) == 0)
        p["splitItemId"] = below(3) == 0 ? item_id() : "v" + std::to_string(below(split_pool()));
      p["reason"] = "гость передумал";
      if (odd_ids_ && below(4) == 0) p["itemId"] = odd_id();
      if (odd_ids_ && below(8) == 0) p["splitItemId"] = odd_id();
    } else if (op.kind == "payment.record") {
      Json d = payment_description();
      d["orderId"] = p.value("orderId", Json());
      p = std::move(d);
      if (odd_ids_ && below(8) == 0) p["id"] = odd_id();
      if (odd_ids_ && below(8) == 0) p.erase("id");
    } else if (op.kind == "payment.refund") {
      p["id"] = "f" + std::to_string(below(odd_ids_ ? 6 : 4));
      if (below(6) != 0) p["paymentId"] = "p" + std::to_string(below(payment_pool()));
      p["reason"] = "ошибка";
      if (odd_ids_ && below(8) == 0) p["id"] = odd_id();
      if (odd_ids_ && below(8) == 0) p.erase("id");
      if (odd_ids_ && below(4) == 0) p["paymentId"] = odd_id();
    } else if (op.kind == "order.status") {
      static const char* const kStatuses[] = {"cooking", "ready", "cancelled", "picked_up"};
      p["status"] = pick(kStatuses);
    } else if (op.kind == "order.guests") {
      p["guestCount"] = below(6);
    }
    op.payload = std::move(p);
    return op;
  }

  std::optional<Json> start() {
    switch (below(odd_ids_ ? 5 : 4)) {
      case 0:
        return std::nullopt;
      case 1:
        return testing::J(R"({"id":"o1","status":"accepted","total":2000,"subtotal":1,
          "items":[{"id":"a1","qty":2,"total":2000},{"id":"a1","qty":1,"total":5}],
          "rounds":[{"id":"r1","no":4}],"serviceCharge":{"percent":12.5,"amount":3},
          "payments":[{"kind":"payment","id":"p0","method":"card","amount":500}],"revision":7})");
      case 2:
        return testing::J(R"({"id":"o1","status":"cancelled","tillPending":true,"items":[]})");
      case 3:
        return testing::J(R"({"id":"o2","status":"new","items":"none","payments":{}})");
      default:
        return testing::J(R"({"id":"o1","status":"accepted","total":9,
          "items":[{"id":7,"qty":1,"total":3},{"qty":2,"total":4},
                   {"id":"a2","qty":2,"total":10,"voided":null},{"id":null,"qty":1,"total":1}],
          "rounds":[{"no":2},{"id":3,"no":"x"},"junk",{"id":"r2","no":6.5}],
          "payments":[{"kind":"payment","method":"cash","amount":5},"junk",
                      {"id":7,"kind":"payment","method":"card","amount":3},
                      {"id":"p3","kind":"payment","method":"card","amount":40},
                      {"id":"p3","kind":"payment","method":"kaspi","amount":41},
                      {"id":"p1","kind":"refund","refundOf":"p0","amount":1}]})");
    }
  }

 private:
  unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  template <std::size_t N>
  const char* pick(const char* const (&options)[N]) {
    return options[below(N)];
  }
  std::int64_t amount() { return static_cast<std::int64_t>(below(5000)) - 200; }
  std::string item_id() { return "a" + std::to_string(below(odd_ids_ ? 40 : 6)); }
  unsigned split_pool() const { return odd_ids_ ? 120 : 9; }
  unsigned payment_pool() const { return odd_ids_ ? 60 : 5; }
  Json odd_id() {
    static const Json kIds[] = {Json(7), Json(3), Json(nullptr), Json(7.0), Json::array({"a1"})};
    return kIds[below(5)];
  }

  Json line() {
    Json l = {{"id", item_id()},           {"menuItemId", "m1"},  {"name", "Лагман"},
              {"unitPrice", 2500},         {"qty", 1 + below(3)}, {"total", amount()},
              {"modifiers", Json::array()}};
    if (below(5) == 0) l["guestNo"] = 2;
    if (odd_ids_ && below(5) == 0) {
      if (below(2) == 0) {
        l.erase("id");
      } else {
        l["id"] = odd_id();
      }
    }
    return l;
  }

  Json payment_description() {
    static const char* const kMethods[] = {"cash", "card", "kaspi"};
    Json d = {{"id", "p" + std::to_string(below(payment_pool()))},
              {"method", pick(kMethods)},
              {"amount", amount()},
              {"shiftId", "s1"}};
    if (below(2) == 0) d["received"] = amount();
    return d;
  }

  Json display() {
    Json d = {{"staffName", "Асель"}, {"currency", "KZT"}, {"tableName", "5"}};
    if (below(3) == 0) d["serviceChargePercent"] = below(2) == 0 ? Json(10) : Json(0);
    if (below(4) == 0) d["approverName"] = "Марат";
    if (below(4) == 0) d["method"] = "card";
    return d;
  }

  std::mt19937 rng_;
  bool odd_ids_ = false;
};

TEST(ReplayDifferential, MatchesTheStepByStepFoldOverRandomLists) {
  const KitchenTexts texts = make_kitchen_not_printed_notice(false);
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    OpMaker maker(seed);
    const std::optional<Json> start = maker.start();
    std::vector<ReplayOp> ops(seed % 40);
    for (auto& op : ops) op = maker.next();

    std::optional<Json> folded = start;
    for (const auto& op : ops) folded = apply_op_to_view(std::move(folded), op, texts);

    std::vector<ReplayOpRef> borrowed;
    std::vector<Json> rows;
    rows.reserve(ops.size());
    for (const auto& op : ops) {
      rows.push_back({{"kind", op.kind},
                      {"payload", op.payload},
                      {"display", op.display},
                      {"clientTime", op.client_time}});
    }
    for (const auto& row : rows) borrowed.push_back(replay_op_ref_from_row(row));

    const std::string expected = text_of(folded);
    ASSERT_EQ(text_of(replay_ops(start, ops, texts)), expected) << "seed " << seed;
    ASSERT_EQ(text_of(replay_borrowed_ops(start, borrowed, texts)), expected) << "seed " << seed;
  }
}

// Long lists build up many rounds, split lines and payments, so the replay's index of them is
// checked after many updates; ids that are not texts take the plain steps and make the index be
// built again.
TEST(ReplayDifferential, IndexedStepsMatchTheFoldOverLongListsAndOddIds) {
  const KitchenTexts texts = make_kitchen_not_printed_notice(false);
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    OpMaker maker(seed, true);
    const std::optional<Json> start = maker.start();
    std::vector<ReplayOp> ops(seed % 7 == 0 ? 400 : seed % 120);
    for (auto& op : ops) op = maker.next();

    std::optional<Json> folded = start;
    for (const auto& op : ops) folded = apply_op_to_view(std::move(folded), op, texts);
    ASSERT_EQ(text_of(replay_ops(start, ops, texts)), text_of(folded)) << "seed " << seed;
  }
}

// The cases the index must follow, each applied after the others so that a stale position
// shows: a void that splits two lines with one id (every later line moves down), a whole void of
// a line after them, a refund of an id that two payments carry (the first one counts), repeated
// and new rounds, and a void of a line the index learnt from a round.
TEST(ReplayDifferential, IndexFollowsSplitsAndRepeatedIds) {
  using testing::op;
  const KitchenTexts texts = make_kitchen_not_printed_notice(false);
  const Json start = testing::J(R"({"id":"o1","status":"accepted","total":0,
    "items":[{"id":"a1","qty":3,"total":300},{"id":"a2","qty":2,"total":50},
             {"id":"a1","qty":1,"total":7},{"id":"a3","qty":1,"total":9}],
    "rounds":[{"id":"r1","no":4}],
    "payments":[{"id":"p3","kind":"payment","method":"card","amount":40},
                {"id":"p3","kind":"payment","method":"kaspi","amount":41}]})");
  const std::vector<ReplayOp> ops = {
      op("item.void", R"({"orderId":"o1","itemId":"a1","quantity":1,"splitItemId":"v1"})"),
      op("item.void", R"({"orderId":"o1","itemId":"a3"})"),
      op("item.void", R"({"orderId":"o1","itemId":"a2","quantity":1,"splitItemId":"v2"})"),
      op("item.void", R"({"orderId":"o1","itemId":"v1"})"),
      op("payment.refund", R"({"orderId":"o1","id":"f1","paymentId":"p3"})"),
      op("payment.refund", R"({"orderId":"o1","id":"f1","paymentId":"p3"})"),
      op("round.send", R"({"orderId":"o1","roundId":"r1","items":[{"id":"b1","qty":1}]})"),
      op("round.send",
         R"({"orderId":"o1","roundId":"r9","items":[{"id":"b2","qty":2,"total":4}]})"),
      op("item.void", R"({"orderId":"o1","itemId":"b2","quantity":1,"splitItemId":"v3"})"),
      op("item.void", R"({"orderId":"o1","itemId":"a3"})"),
      op("payment.record", R"({"orderId":"o1","id":"p3","method":"cash","amount":1})"),
  };
  std::optional<Json> folded = start;
  for (const auto& o : ops) folded = apply_op_to_view(std::move(folded), o, texts);
  EXPECT_EQ(text_of(replay_ops(start, ops, texts)), text_of(folded));
  // The fold itself did what the list means: two splits of a1, the refund took the card payment.
  const Json& items = (*folded)["items"];
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[1]["id"], "v1");
  EXPECT_EQ(items[3]["id"], "v2");
  EXPECT_EQ(items[5]["id"], "v1");
  EXPECT_EQ((*folded)["payments"][2]["method"], "card");
  EXPECT_EQ((*folded)["payments"].size(), 3u);
  EXPECT_EQ((*folded)["rounds"][1]["no"], 5);
}

}  // namespace
}  // namespace till::reducer
