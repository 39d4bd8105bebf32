// OrderModel's side of POST /device-sync/ops: an operation made on a till changes the same orders
// the order routes serve. An operation whose actor signed with a pass this server issued at login
// is checked as the server checks it: the envelope's form, the actor's and the approver's proofs
// over the operation's signing text, and the kind's payload rules with the server's own texts.
// An operation signed with a pass the server never issued (the sync tests' made-up signers) is
// answered "applied" as before, changes no order and is recorded as not verified. The change itself
// is the order reducer's rule, the one the till replays, so that a confirmed order reads the same
// on both sides.
#include <cmath>
#include <regex>
#include <set>

#include "core/iso_time.h"
#include "core/utf8.h"
#include "json/json.h"
#include "ops/signing.h"
#include "order_model.h"
#include "reducer/kitchen.h"
#include "reducer/reducer.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

const std::regex kV7("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$",
                     std::regex::icase);
const std::regex kProof("^[A-Za-z0-9_-]{43}$");
const std::set<std::string> kKinds = {
    "order.create", "payment.record", "payment.refund", "order.status",   "shift.movement",
    "table.open",   "round.send",     "order.guests",   "order.precheck", "item.void"};
const std::set<std::string> kMethods = {"cash", "card", "transfer", "kaspi_qr", "halyk_qr"};

bool v7(const Json& v) { return v.is_string() && std::regex_match(v.get<std::string>(), kV7); }

bool whole_in(const Json& v, std::int64_t low, std::int64_t high) {
  if (!v.is_number_integer() && !v.is_number_unsigned()) return false;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
    return false;
  }
  std::int64_t n = v.get<std::int64_t>();
  return n >= low && n <= high;
}

bool is_money(const Json& v) { return whole_in(v, 0, std::int64_t{1} << 53); }

// Characters of a text after trimming blanks, within [low, high]; absent or null passes when
// `optional`.
bool text(const Json& obj, const char* key, std::size_t low, std::size_t high,
          bool optional = false) {
  if (!obj.contains(key) || obj[key].is_null()) return optional;
  if (!obj[key].is_string()) return false;
  std::size_t n = utf8_char_count(trim_white_space(obj[key].get<std::string>()));
  return n >= low && n <= high;
}

// The server's words for a payload it refuses; the empty text when the payload keeps the rules.
std::string line_fault(const Json& line) {
  if (!line.is_object() || !v7(line.value("id", Json())) ||
      !line.value("menuItemId", Json()).is_string() || !text(line, "name", 1, 200) ||
      !is_money(line.value("unitPrice", Json())) || !whole_in(line.value("qty", Json()), 1, 99) ||
      !text(line, "comment", 0, 500, true) || !is_money(line.value("total", Json()))) {
    return "Строка заказа заполнена неверно";
  }
  std::int64_t mods = 0;
  const Json modifiers = line.value("modifiers", Json::array());
  if (!modifiers.is_array() || modifiers.size() > 30) return "Строка заказа заполнена неверно";
  for (const Json& m : modifiers) {
    if (!m.is_object() ||
        !whole_in(m.value("priceDelta", Json()), -(std::int64_t{1} << 53), std::int64_t{1} << 53) ||
        !whole_in(m.value("qty", Json()), 1, 10)) {
      return "Строка заказа заполнена неверно";
    }
    mods += m["priceDelta"].get<std::int64_t>() * m["qty"].get<std::int64_t>();
  }
  std::int64_t expected = std::max<std::int64_t>(0, line["unitPrice"].get<std::int64_t>() + mods) *
                          line["qty"].get<std::int64_t>();
  if (line["total"].get<std::int64_t>() != expected) {
    return "Сумма строки не сходится с ценой и количеством";
  }
  return "";
}

std::string payment_fault(const Json& p) {
  if (!p.is_object() || !v7(p.value("id", Json())) ||
      kMethods.count(text_member(p, "method")) == 0 ||
      !whole_in(p.value("amount", Json()), 1, std::int64_t{1} << 53)) {
    return "Оплата заполнена неверно";
  }
  if (p.contains("received") && !p["received"].is_null()) {
    if (p["method"] != "cash") return "Полученная сумма указывается только для наличных";
    if (!is_money(p["received"]) ||
        p["received"].get<std::int64_t>() < p["amount"].get<std::int64_t>()) {
      return "Получено меньше суммы оплаты";
    }
  }
  return "";
}

std::string payload_fault(const std::string& kind, const Json& p) {
  if (!p.is_object()) return "Неверная операция";
  if (kind == "order.create") {
    const Json order = p.value("order", Json());
    if (!order.is_object() || !v7(order.value("id", Json())) ||
        !whole_in(order.value("number", Json()), 1, 99999) ||
        !order.value("items", Json()).is_array() || order["items"].empty() ||
        order["items"].size() > 100 || !is_money(order.value("subtotal", Json())) ||
        !is_money(order.value("deliveryFee", Json(0))) || !is_money(order.value("total", Json()))) {
      return "Заказ заполнен неверно";
    }
    std::int64_t sum = 0;
    for (const Json& line : order["items"]) {
      if (std::string fault = line_fault(line); !fault.empty()) return fault;
      sum += line["total"].get<std::int64_t>();
    }
    bool delivery = text_member(order, "type") == "delivery";
    std::int64_t fee = order.value("deliveryFee", Json(0)).get<std::int64_t>();
    if (delivery && !order.value("delivery", Json()).is_object())
      return "Для доставки нужны зона и адрес";
    if (!delivery && fee != 0) return "Плата за доставку только у доставки";
    if (order["subtotal"].get<std::int64_t>() != sum) return "Подытог не равен сумме строк";
    if (order["total"].get<std::int64_t>() != sum + fee)
      return "Итог не равен подытогу с доставкой";
    const Json payments = p.value("payments", Json::array());
    if (!payments.is_array() || payments.size() > 5) return "Оплата заполнена неверно";
    for (const Json& pay : payments) {
      if (std::string fault = payment_fault(pay); !fault.empty()) return fault;
    }
    return "";
  }
  if (kind == "table.open") {
    const Json order = p.value("order", Json());
    if (!order.is_object() || !v7(order.value("id", Json())) ||
        !order.value("tableId", Json()).is_string() ||
        !whole_in(order.value("number", Json()), 1, 99999) ||
        !whole_in(order.value("guestCount", Json()), 1, 99)) {
      return "Заказ заполнен неверно";
    }
    return "";
  }
  if (kind == "shift.movement") {
    std::string k = text_member(p, "kind");
    if (!v7(p.value("id", Json())) || (k != "deposit" && k != "withdrawal") ||
        !whole_in(p.value("amount", Json()), 1, std::int64_t{1} << 53) ||
        !text(p, "reason", 3, 200)) {
      return "Движение денег заполнено неверно";
    }
    return "";
  }
  if (!p.value("orderId", Json()).is_string()) return "Неверная операция";
  if (kind == "payment.record") return payment_fault(p);
  if (kind == "payment.refund") {
    if (!v7(p.value("id", Json())) || !p.value("paymentId", Json()).is_string() ||
        !text(p, "reason", 3, 500)) {
      return "Возврат заполнен неверно";
    }
    return "";
  }
  if (kind == "order.status") {
    static const std::set<std::string> statuses = {
        "accepted", "cooking", "ready", "on_the_way", "delivered", "picked_up", "cancelled"};
    std::string status = text_member(p, "status");
    if (statuses.count(status) == 0) return "Неизвестный статус заказа";
    if (status == "cancelled" && !text(p, "reason", 1, 500)) return "Укажите причину отмены";
    if (!text(p, "reason", 1, 500, true)) return "Укажите причину отмены";
    return "";
  }
  if (kind == "order.guests") {
    return whole_in(p.value("guestCount", Json()), 1, 99) ? "" : "Число гостей от 1 до 99";
  }
  if (kind == "order.precheck")
    return is_money(p.value("total", Json())) ? "" : "Неверная операция";
  if (kind == "round.send") {
    const Json items = p.value("items", Json());
    if (!v7(p.value("roundId", Json())) || !items.is_array() || items.empty() ||
        items.size() > 100) {
      return "Раунд заполнен неверно";
    }
    for (const Json& line : items) {
      if (std::string fault = line_fault(line); !fault.empty()) return fault;
    }
    return "";
  }
  if (kind == "item.void") {
    if (!p.value("itemId", Json()).is_string() || !text(p, "reason", 3, 500) ||
        (p.contains("quantity") && !whole_in(p["quantity"], 1, 999))) {
      return "Отмена позиции заполнена неверно";
    }
    return "";
  }
  return "";
}

Json rejection(const std::string& code, const std::string& message) {
  return {{"status", "rejected"}, {"rejection", {{"code", code}, {"message", message}}},
          {"hold", nullptr},      {"issues", Json::array()},
          {"order", nullptr},     {"shift", nullptr}};
}

}  // namespace

OpApplied OrderModel::apply_op(const Json& op) {
  OpApplied out;
  std::string kind = text_member(op, "kind");
  const Json actor = op.value("actor", Json());
  const Json approver = op.value("approver", Json());
  auto actor_pass = actor.is_object() && actor.value("passId", Json()).is_string()
                        ? staff_->pass(actor["passId"].get<std::string>())
                        : std::nullopt;
  if (!actor_pass) return out;  // recorded as applied, no order changes
  {
    // The envelope as the server accepts it.
    const Json key = op.value("idempotencyKey", Json());
    auto client = parse_iso_time_ms(text_member(op, "clientTime"));
    auto estimate = parse_iso_time_ms(text_member(op, "serverTimeEstimate"));
    if (!v7(op.value("opId", Json())) || !key.is_string() || key.get<std::string>().empty() ||
        utf8_char_count(key.get<std::string>()) > 200 ||
        !whole_in(op.value("v", Json()), 1, 1 << 30) ||
        !whole_in(op.value("seq", Json()), 1, std::int64_t{1} << 53) || !client || !estimate) {
      out.result = rejection("validation_failed", "Операция заполнена неверно");
      return out;
    }
    if (kKinds.count(kind) == 0) {
      out.result = rejection("unknown_kind", "Неизвестная операция");
      return out;
    }
    ops::SigningInput in;
    std::string op_id = op["opId"].get<std::string>();
    std::string key_text = key.get<std::string>();
    const Json& payload = op.contains("payload") ? op["payload"] : Json();
    in.op_id = op_id;
    in.kind = kind;
    in.v = op["v"].get<std::int64_t>();
    in.idempotency_key = key_text;
    in.client_time = *client;
    in.server_time_estimate = *estimate;
    in.payload = &payload;
    if (op.contains("check") && op["check"].is_boolean()) in.check = op["check"].get<bool>();
    std::string signing = ops::op_signing_text(in);
    // A signer holds when its pass was issued to the member it names and its proof is the pass's
    // signature of the signing text.
    auto holds = [&](const Json& signer) {
      if (!signer.is_object() || !signer.value("proof", Json()).is_string() ||
          !std::regex_match(signer["proof"].get<std::string>(), kProof)) {
        return false;
      }
      auto pass = signer.value("passId", Json()).is_string()
                      ? staff_->pass(signer["passId"].get<std::string>())
                      : std::nullopt;
      return pass && text_member(signer, "membershipId") == pass->membership_id &&
             StaffModel::sign(pass->secret, signing) == signer["proof"].get<std::string>();
    };
    if (!holds(actor) || (!approver.is_null() && !holds(approver))) {
      out.result = rejection("invalid_proof", "Подпись операции не сходится");
      return out;
    }
    if (std::string fault = payload_fault(kind, payload); !fault.empty()) {
      out.result = rejection("validation_failed", fault);
      return out;
    }
    out.verified = true;
  }

  Json result = {{"status", "applied"},     {"rejection", nullptr}, {"hold", nullptr},
                 {"issues", Json::array()}, {"order", nullptr},     {"shift", nullptr}};
  const Json payload = op.value("payload", Json());
  std::string order_id;
  if (kind == "order.create" || kind == "table.open") {
    const Json order = payload.is_object() ? payload.value("order", Json()) : Json();
    order_id = order.is_object() ? text_member(order, "id") : "";
  } else if (kind != "shift.movement" && payload.is_object()) {
    order_id = text_member(payload, "orderId");
  }
  if (kind == "shift.movement") {
    // A cash movement queued on the till: counted in the shift it names, even one closed since.
    note_shift(result,
               shifts_->apply_movement(
                   payload, signer_name(actor),
                   signer_name(approver).empty() ? Json() : Json(signer_name(approver))),
               text_member(payload, "shiftId"));
    out.result = result;
    return out;
  }
  if (order_id.empty()) {
    out.result = result;  // an operation of no order
    return out;
  }
  std::lock_guard<std::mutex> l(mu_);
  auto it = orders_.find(order_id);
  bool creating = kind == "order.create" || kind == "table.open";
  if (creating && it != orders_.end()) {
    out.result = rejection("order_exists", "Заказ с таким id уже есть");
    return out;
  }
  if (kind == "table.open") {
    const Json order = payload.value("order", Json());
    if (const Json* taken = order_at_table(text_member(order, "tableId"))) {
      Json r = rejection("table_occupied", "Стол уже занят");
      r["rejection"]["orderId"] = (*taken)["id"];
      out.result = r;
      return out;
    }
  }
  if (!creating && it == orders_.end()) {
    out.result = rejection("order_not_found", "Заказ не найден");
    return out;
  }
  Json display = op.value("display", Json());
  if (kind == "order.create") {
    // The server names the location and the currency of a new order from its own records, as it
    // does for a table's.
    if (!display.is_object()) display = Json::object();
    display["locationName"] = "Центр";
    display["currency"] = "KZT";
  }
  if (kind == "table.open") {
    // The server names the table, its hall, the waiter and the money from its own records, not
    // from what the till shows.
    const Json order = payload.value("order", Json());
    std::string hall_name;
    const Json* table = table_of(text_member(order, "tableId"), &hall_name);
    auto waiter = staff_->member(actor_pass->membership_id);
    Json percent = service_charge_.value("enabled", false)
                       ? service_charge_.value("percent", Json(0))
                       : Json();
    display = {{"locationName", "Центр"},
               {"currency", "KZT"},
               {"tableName", table ? text_member(*table, "name") : ""},
               {"hallName", hall_name},
               {"waiterMembershipId", actor_pass->membership_id},
               {"staffName", waiter ? Json(waiter->name) : Json()},
               {"serviceChargePercent", percent}};
  }
  reducer::ReplayOp replay{kind, payload, display,
                           parse_iso_time_ms(text_member(op, "clientTime")).value_or(0)};
  std::optional<Json> before;
  if (it != orders_.end()) before = it->second;
  std::int64_t revision = before ? before->value("revision", std::int64_t{0}) : 0;
  auto view =
      reducer::apply_op_to_view(before, replay, reducer::make_kitchen_not_printed_notice(false));
  if (!view || !view->is_object()) {
    out.result = rejection("validation_failed", "Неверная операция");
    return out;
  }
  // The server's view: what the till replays, confirmed.
  view->erase("tillPending");
  (*view)["revision"] = revision + 1;
  // The kitchen tickets the till did not print itself become print jobs: the stations its
  // round.send names as printed have theirs, and a void printed at the till carries its time.
  if (kind == "round.send" && (!before || *before != *view)) {
    round_kitchen(*view, payload.value("roundId", Json()), payload.value("kitchenPrinted", Json()),
                  payload.contains("kitchenPrintedAt"));
  }
  if (kind == "item.void" && before && *before != *view && !payload.contains("kitchenPrintedAt")) {
    for (const Json& line : before->value("items", Json::array())) {
      if (line.value("id", Json()) != payload.value("itemId", Json())) continue;
      Json voided = line;
      if (payload.contains("quantity")) voided["qty"] = payload["quantity"];
      void_kitchen(*view, voided, text_member(payload, "reason"),
                   ServerClock::iso_at(replay.client_time));
    }
  }
  // An order that waited for its acceptance and is moved on by a till is accepted then: the
  // kitchen gets it.
  if (kind == "order.status" && before)
    accepted_kitchen(*before, *view, ServerClock::iso_at(replay.client_time));
  close_paid_table(*view);
  orders_[order_id] = *view;
  result["order"] = *view;
  // Payments and refunds the operation added count in the shift each names.
  std::set<std::string> known;
  if (before && before->value("payments", Json()).is_array()) {
    for (const Json& p : (*before)["payments"]) known.insert(text_member(p, "id"));
  }
  for (const Json& p : view->value("payments", Json::array())) {
    if (known.count(text_member(p, "id")) != 0 || !p.value("amount", Json()).is_number_integer())
      continue;
    std::string shift_id = text_member(p, "shiftId");
    if (shift_id.empty()) continue;
    note_shift(result,
               shifts_->count_payment_in(shift_id, order_id, text_member(p, "method"),
                                         p["amount"].get<std::int64_t>(),
                                         text_member(p, "kind") == "refund"),
               shift_id);
  }
  out.result = result;
  if (view->value("table", Json()).is_object()) changed(*view);
  return out;
}

std::string OrderModel::signer_name(const Json& signer) const {
  if (!signer.is_object()) return "";
  auto pass = staff_->pass(text_member(signer, "passId"));
  auto member = pass ? staff_->member(pass->membership_id) : std::nullopt;
  return member ? member->name : "";
}

void OrderModel::note_shift(Json& result, ShiftModel::Late late,
                            const std::string& shift_id) const {
  if (late == ShiftModel::Late::Unknown) return;
  result["shift"] = shifts_->shift_record(shift_id);
  if (late != ShiftModel::Late::Closed) return;
  result["status"] = "applied_with_issues";
  result["issues"].push_back({{"code", "shift_closed_late"},
                              {"message", "Смена уже была закрыта — учтено в ней задним числом"},
                              {"details", {{"shiftId", shift_id}}}});
}

}  // namespace till::fake_cloud
