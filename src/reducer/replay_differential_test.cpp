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

class OpMaker {
 public:
  explicit OpMaker(unsigned seed) : rng_(seed) {}

  ReplayOp next() {
    static const char* const kKinds[] = {
        "table.open",   "order.create", "round.send",     "round.send",     "round.send",
        "item.void",    "item.void",    "payment.record", "payment.record", "payment.refund",
        "order.status", "order.guests", "order.precheck", "shift.movement", "Round.Send"};
    ReplayOp op;
    op.kind = pick(kKinds);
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
    } else if (op.kind == "item.void") {
      if (below(10) != 0) p["itemId"] = item_id();
      static const Json kQuantities[] = {Json(1), Json(2),   Json(0),  Json(-1),
                                         Json(9), Json("x"), Json(1.5)};
      if (below(3) != 0) p["quantity"] = kQuantities[below(7)];
      if (below(2) == 0)
        p["splitItemId"] = below(3) == 0 ? item_id() : "v" + std::to_string(below(9));
      p["reason"] = "гость передумал";
    } else if (op.kind == "payment.record") {
      Json d = payment_description();
      d["orderId"] = p.value("orderId", Json());
      p = std::move(d);
    } else if (op.kind == "payment.refund") {
      p["id"] = "f" + std::to_string(below(4));
      if (below(6) != 0) p["paymentId"] = "p" + std::to_string(below(5));
      p["reason"] = "ошибка";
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
    switch (below(4)) {
      case 0:
        return std::nullopt;
      case 1:
        return testing::J(R"({"id":"o1","status":"accepted","total":2000,"subtotal":1,
          "items":[{"id":"a1","qty":2,"total":2000},{"id":"a1","qty":1,"total":5}],
          "rounds":[{"id":"r1","no":4}],"serviceCharge":{"percent":12.5,"amount":3},
          "payments":[{"kind":"payment","id":"p0","method":"card","amount":500}],"revision":7})");
      case 2:
        return testing::J(R"({"id":"o1","status":"cancelled","tillPending":true,"items":[]})");
      default:
        return testing::J(R"({"id":"o2","status":"new","items":"none","payments":{}})");
    }
  }

 private:
  unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  template <std::size_t N>
  const char* pick(const char* const (&options)[N]) {
    return options[below(N)];
  }
  std::int64_t amount() { return static_cast<std::int64_t>(below(5000)) - 200; }
  std::string item_id() { return "a" + std::to_string(below(6)); }

  Json line() {
    Json l = {{"id", item_id()},           {"menuItemId", "m1"},  {"name", "Лагман"},
              {"unitPrice", 2500},         {"qty", 1 + below(3)}, {"total", amount()},
              {"modifiers", Json::array()}};
    if (below(5) == 0) l["guestNo"] = 2;
    return l;
  }

  Json payment_description() {
    static const char* const kMethods[] = {"cash", "card", "kaspi"};
    Json d = {{"id", "p" + std::to_string(below(5))},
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

}  // namespace
}  // namespace till::reducer
