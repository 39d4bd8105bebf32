/*
 * Keeps a fake cloud's orders in memory and answers the HTTP calls that make, read, pay, refund,
 * accept, reject and cancel them. A request enters through handle_route, where route checks the
 * device and the staff session, takes mu_ and works on orders_. Prices come from the menu model,
 * open shifts and payment counts from the shift model, PINs and grants from the staff model.
 * Changes queue events under the lock, and publish_pending sends them once it is free. The
 * /__fake/ paths in handle_control let a test set up the same state directly.
 */
#include "order_model.h"

#include <cstdio>
#include <regex>
#include <set>
#include <utility>

#include "json_reply.h"
#include "payment_rules.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

// Upper and lower case both match. The fourth group must start with 8, 9, a or b, which the ids
// built by new_id meet with their 9, so a generated id passes is_uuid like one sent by a client. A
// short id such as "m1" does not.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$",
                       std::regex::icase);

void refuse(httplib::Response& res, int status, const std::string& code,
            const std::string& message, Json details = Json::object()) {
  send_json(res, status, {{"code", code}, {"message", message}, {"details", std::move(details)}});
}

// Null and other non-strings give false, so callers can pass value(key, Json()) for a field that
// may be absent without testing for it first.
bool is_uuid(const Json& v) { return v.is_string() && std::regex_match(v.get<std::string>(), kUuid); }

// A whole, non-negative number of money units, or nothing.
std::optional<std::int64_t> money(const Json& v) {
  // The JSON type decides, not the value: 1500 is taken, while 1500.0 is a float and "1500" a
  // string, and both give nothing.
  if (v.is_number_integer() || v.is_number_unsigned()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n >= 0) return n;
  }
  return std::nullopt;
}

}  // namespace

// Null when no shift is open, so a payment or refund entry has its shiftId field either way.
Json OrderModel::shift_id_json() const {
  auto id = shifts_->open_shift_id();
  return id ? Json(*id) : Json();
}

OrderModel::OrderModel(std::shared_ptr<ServerClock> clock, std::shared_ptr<StaffModel> staff,
                       std::shared_ptr<ShiftModel> shifts, std::shared_ptr<MenuModel> menu)
    : clock_(std::move(clock)), staff_(std::move(staff)), shifts_(std::move(shifts)),
      menu_(std::move(menu)) {}

void OrderModel::put_menu_item(const std::string& id, const std::string& name, std::int64_t price) {
  menu_->put_item(id, name, price);
}

void OrderModel::set_shift_open(bool open) { shifts_->set_open(open); }

// For approvals given without an order. The empty order id matches only an approval whose own
// order id was stored empty, so one issued for a particular order is refused here. Returns an
// empty string on success, otherwise the refusal text.
std::string OrderModel::use_approval(const std::string& approval_id, const std::string& permission) {
  std::lock_guard<std::mutex> l(mu_);
  return take_approval(approval_id, permission, "");
}

// Lists the table orders that still hold their table. Cancelled and fully paid ones are left out,
// while a partly paid one stays with what is left: total 5000 with 2000 paid is listed with due
// 3000. The result is a copy, so the caller may use it after the lock is gone.
Json OrderModel::open_table_orders() const {
  std::lock_guard<std::mutex> l(mu_);
  Json list = Json::array();
  for (const auto& [id, o] : orders_) {
    const Json& table = o.contains("table") ? o["table"] : Json();
    if (!table.is_object()) continue;
    std::string status = o.value("status", "");
    std::string paid = o.contains("payment") ? o["payment"].value("status", "") : "";
    if (status == "cancelled" || paid == "paid") continue;
    list.push_back({{"orderId", id},
                    {"number", o.value("number", std::int64_t{0})},
                    {"tableName", table.value("name", "")},
                    {"hallName", table.value("hallName", "")},
                    // The waiter is read as the floor reads it: the order's waiter object.
                    {"waiterName", o.contains("waiter") && o["waiter"].is_object()
                                       ? o["waiter"].value("name", Json())
                                       : Json()},
                    {"total", o.value("total", std::int64_t{0})},
                    {"due", o.contains("payment") ? o["payment"].value("due", std::int64_t{0}) : 0},
                    {"prechecked", o.value("prechecked", false)}});
  }
  return list;
}

// Returns a copy taken under the lock, or null for an unknown id, so later changes to the order do
// not show in it.
Json OrderModel::order(const std::string& id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = orders_.find(id);
  return it == orders_.end() ? Json() : it->second;
}

// Tells whether a request with this idempotency key has succeeded on any path. Slots in results_
// are the path, a newline and the key, so comparing the end of the slot ignores the path. The
// newline is part of the comparison, which keeps key "12" from matching a slot that ends in "312".
bool OrderModel::used_key(const std::string& key) const {
  if (key.empty()) return false;
  std::lock_guard<std::mutex> l(mu_);
  const std::string tail = "\n" + key;
  for (const auto& [slot, result] : results_) {
    if (slot.size() > tail.size() && slot.compare(slot.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

// The counter fills the last group as twelve zero-padded digits, so 7 gives an id ending in
// 000000000007. Orders, lines, guests, payments and approvals share this counter, which keeps
// generated ids distinct across kinds. It is raised without locking, so the caller holds mu_.
std::string OrderModel::new_id() {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-9000-%012llu",
                static_cast<unsigned long long>(next_id_++));
  return buf;
}

// Ends a table order once it is paid in full; an order without a table keeps its status. It reads
// the payment summary, so summarise must have run after the last payment was added. A cancelled or
// already closed order is left alone, which preserves its first closedAt.
void OrderModel::close_paid_table(Json& order) const {
  const Json payment = order.value("payment", Json());
  std::string status = order.value("status", "");
  if (!order.value("table", Json()).is_object() || !payment.is_object() ||
      payment.value("status", "") != "paid" || status == "cancelled" || status == "picked_up") {
    return;
  }
  order["status"] = "picked_up";
  order["closedAt"] = clock_->iso();
}

// Rebuilds the payment summary from the list of payments instead of adjusting the old one, so it
// must run after each change to that list or to the total. It also raises the revision by one on
// every call, even if the sums stay the same, and callers rely on that to mark status changes.
void OrderModel::summarise(Json& order) {
  std::int64_t paid = 0;
  std::string method;
  bool mixed = false;
  bool refunded = false;
  for (const Json& p : order["payments"]) {
    std::int64_t amount = p.value("amount", std::int64_t{0});
    // A refund lowers the paid sum but does not touch the method, so a cash payment refunded in
    // full still reports "cash".
    if (p.value("kind", "") == "refund") {
      paid -= amount;
      refunded = true;
      continue;
    }
    paid += amount;
    std::string m = p.value("method", "");
    // Once set, mixed stays set: cash, card, card is still "mixed" although the last two agree.
    if (!method.empty() && m != method) mixed = true;
    method = m;
  }
  std::int64_t total = order.value("total", std::int64_t{0});
  // With total 1000, payments of 600 and 300 give "partial" with due 100, and another 100 gives
  // "paid" with due 0. Refunding all of it brings paid to 0, which reads "refunded" because a
  // refund was seen, with due 1000 again. With no payments at all it is "unpaid", even when the
  // total is 0.
  std::string status = paid <= 0 ? (refunded ? "refunded" : "unpaid") : paid >= total ? "paid" : "partial";
  order["payment"] = {{"status", status},
                      {"paid", paid < 0 ? 0 : paid},
                      {"due", paid >= total ? 0 : total - (paid < 0 ? 0 : paid)},
                      {"method", method.empty() ? Json() : Json(mixed ? "mixed" : method)}};
  order["revision"] = order.value("revision", 0) + 1;
}

// Makes an order, with any payments sent along, and stores it. The refusals come first, so a
// refused order takes no order number, counts no payment in the shift and is not stored. The
// outcome goes out through status, 201 on success, and the caller holds mu_.
Json OrderModel::create(const Json& body, const StaffMember& member, int& status) {
  if (!shifts_->takes_payments()) {
    status = 409;
    return {{"statusCode", 409}, {"code", "shift_closed"}, {"message", "Смена закрыта"}, {"details", Json::object()}};
  }
  const Json* items = body.contains("items") ? &body["items"] : nullptr;
  if (!items || !items->is_array() || items->empty()) {
    status = 400;
    return {{"code", "bad_request"}, {"message", "items must be a non-empty array"}};
  }
  // The menu's refusal is passed on unchanged, status and body. On success the quote holds the
  // lines and sums, so nothing the client says about prices is read here.
  PriceResult priced = menu_->price(body);
  if (priced.status != 200) {
    status = priced.status;
    return priced.body;
  }
  const Json& quote = priced.body;
  Json lines = Json::array();
  for (std::size_t i = 0; i < items->size(); ++i) {
    const Json& item = (*items)[i];
    // Quote lines are matched to the sent items by position, so the menu must return one line per
    // item in the same order. Only the id and the comment are taken from the item itself.
    Json line = quote["lines"][i];
    line["id"] = is_uuid(item.value("id", Json())) ? item["id"] : Json(new_id());
    line["comment"] = item.value("comment", Json()).is_string() ? item["comment"] : Json();
    lines.push_back(line);
  }
  std::int64_t subtotal = quote["subtotal"];
  std::int64_t delivery_fee = quote["deliveryFee"];
  const Json payments = body.value("payments", Json());
  if (!payments.is_null()) {
    // Payments sent with a new order are checked against the whole total, delivery fee included,
    // before anything is stored. Null or absent payments skip this and leave the order unpaid.
    if (auto refused = check_creation_payments(payments, subtotal + delivery_fee)) {
      status = refused->status;
      return {{"code", refused->code}, {"message", refused->message}, {"details", Json::object()}};
    }
  }
  // A client may choose the order's id, and a second order with the same id is a conflict instead
  // of an overwrite. Anything that is not a UUID is silently replaced by a generated id.
  std::string id = is_uuid(body.value("id", Json())) ? body["id"].get<std::string>() : new_id();
  if (orders_.count(id) != 0) {
    status = 409;
    return {{"code", "order_exists"}, {"message", "Заказ с таким id уже есть"}};
  }
  std::string type = body.value("type", "pickup");
  // An unknown type falls back to pickup instead of being refused.
  if (type != "pickup" && type != "dine_in" && type != "delivery") type = "pickup";
  Json order = {
      {"id", id},
      {"number", next_number_++},
      {"locationId", quote["locationId"]},
      {"locationName", "Центр"},
      {"type", type},
      {"status", "new"},
      {"source", "pos"},
      {"currency", "KZT"},
      {"subtotal", subtotal},
      {"deliveryFee", delivery_fee},
      {"total", subtotal + delivery_fee},
      {"comment", body.value("comment", Json()).is_string() ? body["comment"] : Json()},
      {"createdAt", clock_->iso()},
      {"scheduledFor", nullptr},
      {"address", nullptr},
      {"zoneId", nullptr},
      {"guest", nullptr},
      {"kitchen",
       {{"status", "pending"}, {"reason", nullptr}, {"message", nullptr}, {"printedBy", nullptr},
        {"updatedAt", nullptr}}},
      {"items", lines},
      {"payments", Json::array()},
      // Membership ids are UUIDs on the server; a test member's short id is not one.
      {"waiter",
       {{"membershipId", is_uuid(Json(member.membership_id)) ? Json(member.membership_id) : Json()},
        {"name", member.name}}},
      {"revision", 0},
  };
  // A delivery keeps its zone and the address typed at the till, unchecked on a map; a phone
  // typed for the order names its guest.
  const Json manual = body.value("manualDelivery", Json());
  // Both conditions are needed: manualDelivery sent with a pickup order is ignored. The zone is
  // looked up in the location the quote named, and an unknown zone leaves zoneName empty while its
  // id is still kept.
  if (type == "delivery" && manual.is_object()) {
    const std::string zone_id = text_member(manual, "zoneId");
    const Json zone = menu_->zone(text_member(order, "locationId"), zone_id);
    order["zoneId"] = zone_id;
    auto text_or_null = [&](const char* key) {
      // Empty text becomes null, so a field left blank and one not sent look the same in the
      // stored order.
      const Json v = manual.value(key, Json());
      return v.is_string() && !v.get<std::string>().empty() ? v : Json();
    };
    order["unverifiedAddress"] = {{"text", manual.value("text", "")},
                                  {"entrance", text_or_null("entrance")},
                                  {"floor", text_or_null("floor")},
                                  {"apartment", text_or_null("apartment")},
                                  {"comment", text_or_null("comment")},
                                  {"zoneName", zone.is_object() ? zone.value("name", "") : ""}};
  }
  const Json customer = body.value("customer", Json());
  if (customer.is_object() && customer.value("phone", Json()).is_string()) {
    const Json name = customer.value("name", Json());
    std::int64_t earlier = 0;
    // The new order is not in orders_ yet, so the count covers earlier orders only: two with the
    // same phone make this one orderNo 3. Phones are compared as exact text, so the same number
    // written differently counts as another guest.
    for (const auto& [other_id, o] : orders_) {
      const Json g = o.value("guest", Json());
      if (g.is_object() && g.value("phone", Json()) == customer["phone"]) ++earlier;
    }
    order["guest"] = {{"id", new_id()},
                      {"name", name.is_string() ? name : Json()},
                      {"phone", customer["phone"]},
                      {"phoneMasked", false},
                      {"orderNo", earlier + 1}};
  }
  if (payments.is_array()) {
    for (const Json& p : payments) {
      Json entry = payment_entry(p, new_id(), member.name, clock_->iso());
      entry["shiftId"] = shift_id_json();
      order["payments"].push_back(entry);
      // The shift model is told of each payment as it is added, false meaning it is not a refund.
      // Here the order id comes from the local variable, as the order is stored only after this
      // loop.
      shifts_->count_payment(id, p["method"], p["amount"].get<std::int64_t>(), false);
    }
  }
  // The summary is made before the order is stored, so the stored order and the answer both carry
  // its payment state. This first call takes the revision from 0 to 1.
  summarise(order);
  orders_[id] = order;
  order_kitchen(order, order["createdAt"]);
  status = 201;
  return {{"order", order}};
}

// Adds one payment to a stored order. The body's shape is checked first, because the code after it
// reads amount and method without testing them. On success status is 201 and the answer holds both
// the order and the new payment.
Json OrderModel::pay(Json& order, const Json& body, const StaffMember& member, int& status) {
  if (auto refused = check_payment_part(body)) {
    status = refused->status;
    return {{"code", refused->code}, {"message", refused->message}, {"details", Json::object()}};
  }
  if (!shifts_->takes_payments()) {
    status = 409;
    return {{"statusCode", 409}, {"code", "shift_closed"}, {"message", "Смена закрыта"}, {"details", Json::object()}};
  }
  std::int64_t due = order["payment"].value("due", std::int64_t{0});
  // A part may be smaller than what is due but not larger: with 400 due, 400 or 100 is taken and
  // 500 is refused, with the 400 returned in details.
  if (body["amount"].get<std::int64_t>() > due) {
    status = 422;
    return {{"code", "payment_total_mismatch"},
            {"message", "Сумма больше остатка"},
            {"details", {{"due", due}}}};
  }
  Json payment = payment_entry(body, new_id(), member.name, clock_->iso());
  payment["shiftId"] = shift_id_json();
  shifts_->count_payment(order.value("id", ""), body["method"], body["amount"].get<std::int64_t>(), false);
  order["payments"].push_back(payment);
  // The order of these calls matters: summarise works out whether the order is now paid, and
  // close_paid_table reads that result. The table change is reported last, so it carries the final
  // status.
  summarise(order);
  close_paid_table(order);
  if (order.value("table", Json()).is_object()) changed(order);
  status = 201;
  return {{"order", order}, {"payment", payment}};
}

// Gives back in full each payment not refunded before, one refund entry per payment, linked by
// refundOf. A second call finds every payment in done and adds nothing, answering with an empty
// refunds list. The right to refund and the open shift are checked by route before this runs.
Json OrderModel::refund(Json& order, const Json& body, const StaffMember& member) {
  Json refunds = Json::array();
  std::set<std::string> done;
  for (const Json& p : order["payments"]) {
    if (p.value("kind", "") == "refund") done.insert(p.value("refundOf", ""));
  }
  // The loop works on a copy because it appends to order["payments"], and growing that array would
  // invalidate the iteration.
  Json payments = order["payments"];
  for (const Json& p : payments) {
    if (p.value("kind", "") != "payment" || done.count(p.value("id", "")) != 0) continue;
    Json r = {{"id", new_id()},
              {"kind", "refund"},
              {"method", p["method"]},
              {"amount", p["amount"]},
              {"received", nullptr},
              {"change", nullptr},
              {"refundOf", p["id"]},
              {"reason", body.value("reason", Json()).is_string() ? body["reason"] : Json()},
              {"staffName", member.name},
              {"deviceId", nullptr},
              {"shiftId", shift_id_json()},
              {"createdAt", clock_->iso()},
              {"fiscal", {{"status", "none"}, {"ref", nullptr}}}};
    shifts_->count_payment(order.value("id", ""), p.value("method", ""), p.value("amount", std::int64_t{0}), true);
    order["payments"].push_back(r);
    refunds.push_back(r);
  }
  if (body.value("cancelOrder", false) == true) {
    order["status"] = "cancelled";
    order["cancelReason"] = body.value("reason", Json());
    order["closedAt"] = clock_->iso();
  }
  // Runs after both the refund entries and the cancellation, so one refund raises the revision
  // once, whether or not it cancels the order.
  summarise(order);
  return {{"order", order}, {"refunds", refunds}};
}

// Lets a colleague confirm one action with a PIN and returns a one-time approval id, which
// take_approval spends later. The checks run from the request's shape to the member, the lock, the
// PIN and finally the grant, so a member without the right learns of it only after a correct PIN.
Json OrderModel::approve(const Json& body, int& status) {
  static const std::set<std::string> approvable = {"orders.refund", "orders.correct",
                                                   "orders.cancel", "shifts.open",
                                                   "devices.manage", "shifts.cash_out"};
  static const std::set<std::string> without_order = {"shifts.open", "devices.manage",
                                                      "shifts.cash_out", "orders.correct"};
  auto bad = [&](const std::string& message) {
    status = 400;
    return Json{{"code", "validation_failed"}, {"message", message}};
  };
  std::string permission = body.value("permission", "");
  if (approvable.count(permission) == 0) return bad("permission is not approvable");
  Json order_id = body.value("orderId", Json());
  // Refunds and cancellations must name their order. The permissions in without_order may leave it
  // out, and the approval then matches only a use without an order.
  if (order_id.is_null() && without_order.count(permission) == 0) return bad("Укажите заказ");
  if (!order_id.is_null() && !is_uuid(order_id)) return bad("orderId must be a UUID");
  std::string pin = body.value("pin", "");
  if (pin.size() < 4 || pin.size() > 8 || pin.find_first_not_of("0123456789") != std::string::npos) {
    return bad("pin must be 4 to 8 digits");
  }
  std::string id = body.value("membershipId", "");
  auto member = staff_->member(id);
  // An unknown member gets the same answer as a wrong PIN, and no counter is made for the id.
  if (!member) {
    status = 401;
    return {{"code", "pin_invalid"}, {"message", "Неверный PIN"}};
  }
  int& wrong = wrong_pins_[id];
  // The lock is tested before the PIN, so after five wrong PINs in a row the sixth try is refused
  // with 429 even if it is right.
  if (wrong >= 5) {
    status = 429;
    return {{"code", "pin_locked"}, {"message", "PIN заблокирован"}, {"retryAfterSec", 300}};
  }
  if (member->pin != pin) {
    ++wrong;
    status = 401;
    return {{"code", "pin_invalid"}, {"message", "Неверный PIN"}};
  }
  // A right PIN clears the count even when the grant check below refuses, so only wrong PINs in a
  // row add up.
  wrong = 0;
  const Json& grant = member->grants.contains(permission) ? member->grants[permission] : Json();
  // A grant is either "all" or a list. An empty list grants nothing, the same as no entry at all.
  if (!(grant == "all" || (grant.is_array() && !grant.empty()))) {
    status = 403;
    return {{"code", "forbidden"}, {"message", "У этого сотрудника нет права подтверждать это действие."}};
  }
  std::string approval_id = new_id();
  // Stored as permission, order id, expiry and used flag. A missing order is kept as an empty
  // string, the value use_approval looks for. The 300000 ms is five minutes and must agree with
  // the expiresAt sent below.
  approvals_[approval_id] = {permission, order_id.is_string() ? order_id.get<std::string>() : "",
                             clock_->now_ms() + 300000, false};
  status = 201;
  return {{"approvalId", approval_id},
          {"permission", permission},
          {"orderId", order_id},
          {"approver", {{"membershipId", member->membership_id}, {"name", member->name}}},
          {"expiresAt", clock_->iso(300000)}};
}

// Spends an approval if it exists, is unused, has not expired and was given for exactly this
// permission and order. It returns an empty string on success and the refusal text otherwise. It
// does not lock, so the caller must hold mu_; both use_approval and route do.
std::string OrderModel::take_approval(const std::string& approval_id, const std::string& permission,
                                      const std::string& order_id) {
  auto a = approvals_.find(approval_id);
  if (a == approvals_.end()) return "Подтверждение не найдено";
  if (a->second.used) return "Подтверждение уже использовано";
  // The expiry moment itself is already too late: an approval made at 1000 ms works up to 300999
  // and is refused at 301000.
  if (clock_->now_ms() >= a->second.expires_ms) return "Подтверждение истекло";
  if (a->second.permission != permission || a->second.order_id != order_id) {
    return "Подтверждение выдано на другое действие";
  }
  // Marked used only after every check has passed, so trying an approval on the wrong order does
  // not spend it.
  a->second.used = true;
  return "";
}

void OrderModel::set_publisher(Publisher publisher) {
  std::lock_guard<std::mutex> l(mu_);
  publisher_ = std::move(publisher);
}

// Ends the wait of feed readers held in read_feed. The flag is set under mu_, so a reader cannot
// test it and fall asleep between the change and the notification. It is not cleared here, so
// later held reads return at once.
void OrderModel::stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
  }
  feed_cv_.notify_all();
}

// Only queues the event, as the caller holds mu_. The data is turned into text now, so changes
// made to the order before sending do not alter the event.
void OrderModel::publish(const std::string& type, const Json& data) {
  pending_events_.emplace_back(type, data.dump());
}

// Sends the queued events in order, after taking them and the publisher out under the lock. The
// publisher runs without mu_, so it may call back into the model without deadlock. The caller must
// therefore not hold mu_. With no publisher set, the taken events are dropped.
void OrderModel::publish_pending() {
  std::vector<std::pair<std::string, std::string>> events;
  Publisher publisher;
  {
    std::lock_guard<std::mutex> l(mu_);
    events.swap(pending_events_);
    publisher = publisher_;
  }
  if (!publisher) return;
  for (const auto& [type, data] : events) publisher(type, data);
}

// Events go out only after route has returned and released mu_, since publish_pending takes the
// same lock.
bool OrderModel::handle_route(bool authorized, const httplib::Request& req,
                              httplib::Response& res) {
  bool handled = route(authorized, req, res);
  publish_pending();
  return handled;
}

// Takes mu_ itself, so route calls it before locking. The wait gives the mutex up, which lets
// other requests change orders while this answer is held. It ends on a release, on stop or after
// 60 seconds.
void OrderModel::read_feed(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock<std::mutex> l(mu_);
  int status = 200;
  Json body = feed_page(req, status);
  if (feed_held_) {
    // The answer is made now and sent on release: a list older than what happens meanwhile.
    std::uint64_t release = feed_release_;
    feed_cv_.wait_for(l, std::chrono::seconds(60), [&] { return stopping_ || feed_release_ != release; });
  }
  l.unlock();
  send_json(res, status, body);
}

// Returns false when the request is not for this model, so the caller can try elsewhere, and true
// once an answer has been written. Path and method are matched before authorization, so a foreign
// path is passed on instead of being answered with 401.
bool OrderModel::route(bool authorized, const httplib::Request& req, httplib::Response& res) {
  static const std::regex one("^/core/orders/([^/]+)(/(payments|refund|status|accept|reject))?$");
  static const std::regex tables(
      "^/core/(tables/[^/]+/open|orders/[^/]+/(rounds/quote|rounds|guests|precheck/cancel|precheck|"
      "move|take-over|items/[^/]+/void))$");
  const std::string& path = req.path;
  std::smatch m;
  if (req.method == "POST" && std::regex_match(path, tables)) {
    if (!authorized) {
      refuse(res, 401, "device_unauthorized", "Device is not authorized");
      return true;
    }
    auto member = staff_->member_of_session(req.get_header_value("x-staff-session"));
    if (!member) {
      refuse(res, 401, "staff_session_invalid", "No session");
      return true;
    }
    std::lock_guard<std::mutex> l(mu_);
    return table_route(req, res, *member);
  }
  bool creating = req.method == "POST" && path == "/core/orders";
  bool approving = req.method == "POST" && path == "/device-auth/approvals";
  bool reading = req.method == "GET" && (path == "/core/orders" || path == "/core/floor" ||
                                         path == "/core/orders/history");
  bool guests =
      path.rfind("/core/table-requests", 0) == 0 || path.rfind("/core/table-calls", 0) == 0;
  // The pattern is tried only when no fixed path matched, so m is filled just in that case and
  // must not be read otherwise. For /core/orders/abc/refund, m[1] is "abc" and m[3] is "refund";
  // without an action m[3] is empty.
  if (!creating && !approving && !reading && !guests && !std::regex_match(path, m, one))
    return false;
  bool fixed = creating || approving || reading || guests;
  std::string id = fixed ? "" : m[1].str();
  std::string action = fixed ? "" : m[3].str();
  if (!fixed) {
    // These words fit the pattern as if they were order ids, so they are turned away before being
    // looked up as orders.
    if (id == "stream" || id == "history" || id == "quote") return false;
    if ((action.empty() && req.method != "GET") || (!action.empty() && req.method != "POST")) {
      return false;
    }
  }
  if (!authorized) {
    refuse(res, 401, "device_unauthorized", "Device is not authorized");
    return true;
  }
  auto member = staff_->member_of_session(req.get_header_value("x-staff-session"));
  if (!member) {
    refuse(res, 401, "staff_session_invalid", "No session");
    return true;
  }
  // The feed and the guest routes are called before mu_ is taken below. read_feed locks it itself,
  // and locking a std::mutex twice on one thread is not allowed.
  if (reading && path == "/core/orders") {
    read_feed(req, res);
    return true;
  }
  if (guests) return guest_route(*member, req, res);
  std::lock_guard<std::mutex> l(mu_);
  if (reading) {
    int status = 200;
    Json body = path == "/core/floor" ? floor(req.get_param_value("locationId"))
                                      : history_page(req, status);
    send_json(res, status, body);
    return true;
  }
  if (approving) {
    Json body = Json::parse(req.body, nullptr, false);
    int status = 200;
    // Unreadable JSON is treated as an empty object, which approve refuses with 400 for its
    // missing permission.
    Json result = approve(body.is_object() ? body : Json::object(), status);
    send_json(res, status, result);
    return true;
  }
  if (action.empty() && !creating) {
    auto it = orders_.find(id);
    if (it == orders_.end()) return refuse(res, 404, "not_found", "Not found"), true;
    send_json(res, 200, {{"order", it->second}});
    return true;
  }
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return refuse(res, 400, "bad_request", "body must be a JSON object"), true;
  std::string key = req.get_header_value("idempotency-key");
  bool keyed = creating || action == "payments" || action == "refund";
  if (keyed && key.empty()) {
    return refuse(res, 400, "bad_request", "idempotency-key is required"), true;
  }
  // The path is part of the slot, so the same key sent for another order or action is a new
  // request.
  std::string slot = path + "\n" + key;
  if (keyed) {
    // A repeat is answered from the stored result with status 200, even if the first answer was
    // 201. This comes before the approval check on purpose of order: a repeated refund would
    // otherwise be refused, as its approval is already used.
    if (auto r = results_.find(slot); r != results_.end()) {
      Json again = r->second;
      again["replayed"] = true;
      send_json(res, 200, again);
      return true;
    }
  }
  int status = 200;
  Json result;
  if (creating) {
    result = create(body, *member, status);
  } else {
    auto it = orders_.find(id);
    if (it == orders_.end()) return refuse(res, 404, "not_found", "Not found"), true;
    std::string approval_id = req.get_header_value("x-approval-id");
    // A table order where nothing stands and nothing is paid is cancelled without the right to
    // cancel orders, as its table is freed: nothing was sent, or every line sent was voided since.
    const Json& o = it->second;
    bool nothing_stands = o.value("rounds", Json::array()).empty();
    // One line whose voided field is null or absent is enough to make the order stand. With two
    // lines sent and one voided, cancelling still wants orders.cancel.
    if (!nothing_stands) {
      nothing_stands = true;
      for (const Json& l : o.value("items", Json::array()))
        if (l.value("voided", Json()).is_null()) nothing_stands = false;
    }
    bool empty_table = o.value("table", Json()).is_object() && nothing_stands &&
                       o.value("payment", Json::object()).value("paid", 0) == 0;
    // For payments the value is worked out but not used. An empty table's cancellation falls
    // through to orders.correct, which needs no grant below.
    std::string permission =
        action == "refund" ? "orders.refund"
        : action == "reject" || (body.value("status", "") == "cancelled" && !empty_table)
            ? "orders.cancel"
            : "orders.correct";
    // An approval sent along is always judged, even if the member holds the grant, and a bad one
    // refuses the request. A good one is spent here, before the shift and status checks that
    // follow.
    if (!approval_id.empty() && action != "payments") {
      std::string refused = take_approval(approval_id, permission, id);
      if (!refused.empty()) return refuse(res, 403, "approval_invalid", refused), true;
    } else if (permission != "orders.correct" && action != "payments" &&
               !holds_grant(*member, permission, it->second.value("locationId", ""))) {
      // Refunds, cancellations and rejections want the grant or a colleague's approval.
      return refuse(res, 403, "forbidden", "Недостаточно прав"), true;
    }
    if (action == "refund" && !shifts_->takes_payments()) {
      return refuse(res, 409, "shift_closed", "Смена закрыта"), true;
    }
    if (action == "payments") {
      result = pay(it->second, body, *member, status);
    } else if (action == "refund") {
      result = refund(it->second, body, *member);
    } else if (action == "accept" || action == "reject") {
      // Only an order still awaiting confirmation is accepted or rejected. Answered the same way
      // before: nothing changes ("changed" false); answered the other way: a conflict.
      std::string now_status = it->second.value("status", "");
      if (now_status == "cancelled") {
        if (action == "reject")
          return send_json(res, 200, {{"order", it->second}, {"changed", false}}), true;
        return refuse(res, 409, "already_cancelled", "Заказ уже отменён"), true;
      }
      if (now_status != "new") {
        if (action == "accept")
          return send_json(res, 200, {{"order", it->second}, {"changed", false}}), true;
        return refuse(res, 409, "already_accepted", "Заказ уже принят"), true;
      }
      if (action == "accept") {
        // The copy is taken before any change, because accepted_kitchen is given the order as it
        // was and as it is now.
        const Json before = it->second;
        it->second["status"] = "accepted";
        it->second["confirmedAt"] = clock_->iso();
        Json prep = body.value("prepMinutes", Json());
        // The ready time is counted from now in milliseconds: 20 minutes is 20 * 60000 = 1200000.
        // Zero, negative or non-integer values leave both fields unset, and the order is accepted
        // all the same.
        if (prep.is_number_integer() && prep.get<std::int64_t>() > 0) {
          it->second["prepMinutes"] = prep;
          it->second["readyBy"] = clock_->iso(prep.get<std::int64_t>() * 60000);
        }
        accepted_kitchen(before, it->second, clock_->iso());
      } else {
        it->second["status"] = "cancelled";
        it->second["closedAt"] = clock_->iso();
        it->second["rejectReason"] = body.value("reason", Json());
        if (body.value("comment", Json()).is_string()) it->second["rejectComment"] = body["comment"];
      }
      it->second["awaitingConfirmation"] = false;
      // No payment changed here; the call is for the revision, and it comes before the answer and
      // the event so both carry the new number.
      summarise(it->second);
      result = {{"order", it->second}, {"changed", true}};
      publish("order", {{"kind", "updated"}, {"order", it->second}});
    } else {
      static const std::set<std::string> statuses = {"new", "accepted", "cooking", "ready",
                                                     "on_the_way", "delivered", "picked_up",
                                                     "cancelled"};
      // Any known status may follow any other. A missing status reads as an empty string and is
      // refused as unknown.
      std::string next = body.value("status", "");
      if (statuses.count(next) == 0) {
        return refuse(res, 400, "bad_request", "unknown status"), true;
      }
      const Json before = it->second;
      it->second["status"] = next;
      accepted_kitchen(before, it->second, clock_->iso());
      if (next == "cancelled") it->second["cancelReason"] = body.value("reason", Json());
      if (next == "cancelled" || next == "picked_up" || next == "delivered") {
        it->second["closedAt"] = clock_->iso();
      }
      summarise(it->second);
      result = {{"order", it->second}};
      publish("order", {{"kind", "updated"}, {"order", it->second}});
    }
  }
  // Only successes are stored under the key, so a refused payment can be sent again with the same
  // key and is tried afresh. The stored copy says replayed false, and the replay path above turns
  // it to true in its own copy.
  if (status >= 200 && status < 300) {
    result["replayed"] = false;
    if (keyed) results_[slot] = result;
  }
  send_json(res, status, result);
  return true;
}

// Serves the /__fake/ paths, with no device or staff session check. These calls do not pass
// through handle_route, so branches that may queue events call publish_pending themselves.
bool OrderModel::handle_control(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "GET" && req.path == "/__fake/orders") {
    std::lock_guard<std::mutex> l(mu_);
    Json list = Json::array();
    for (const auto& [id, o] : orders_) list.push_back(o);
    send_json(res, 200, list);
    return true;
  }
  if (req.method != "POST") return false;
  if (req.path == "/__fake/order-kitchen") {
    Json body = Json::parse(req.body, nullptr, false);
    std::lock_guard<std::mutex> l(mu_);
    order_jobs_ = body.is_object() && body.value("on", false);
    send_json(res, 200, {{"on", order_jobs_}});
    return true;
  }
  if (req.path == "/__fake/order-feed") {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) body = Json::object();
    if (body.contains("pageSize") || body.contains("refusePaging")) {
      // Sending only one of the two fields resets the other to its default: refusePaging alone
      // puts the page size back to 250.
      set_feed(body.value("pageSize", std::size_t{250}), body.value("refusePaging", false));
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      if (body.contains("hold")) feed_held_ = body.value("hold", false);
      // Release lets waiting readers go by raising the counter they compare, and wins over a hold
      // sent in the same body. Sending hold false alone only stops new reads from being held;
      // those already waiting stay until a release, a stop or their timeout.
      if (body.value("release", false)) {
        feed_held_ = false;
        ++feed_release_;
      }
    }
    feed_cv_.notify_all();
    send_json(res, 200, {{"ok", true}});
    return true;
  }
  if (req.path == "/__fake/order-history") {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) body = Json::object();
    set_history(body.value("missing", false), body.value("forbidden", false));
    send_json(res, 200, {{"ok", true}});
    return true;
  }
  if (req.path == "/__fake/order-shift") {
    Json body = Json::parse(req.body, nullptr, false);
    // An empty object opens the shift, since open defaults to true, while a body that is not an
    // object closes it.
    set_shift_open(body.is_object() && body.value("open", true));
    send_json(res, 200, {{"ok", true}});
    return true;
  }
  if (req.path == "/__fake/put-order") {
    // An order as a test needs it (a table's, an awaiting one, an aggregator's, one with
    // payments): stored as given, its payment summary counted from its payments. Wrapped as
    // {order, publish, movedFrom} it is also published on the order stream. The server's kitchen
    // follows it: a new order the kitchen may cook (the aggregator accepted it itself) or one that
    // waited and is now accepted makes its kitchen jobs, as one made or accepted here.
    Json given = Json::parse(req.body, nullptr, false);
    // An object with its own id is taken as a bare order even if it also has an order field.
    bool wrapped = given.is_object() && given.contains("order") && !given.contains("id");
    Json body = wrapped ? given["order"] : given;
    if (!body.is_object() || !is_uuid(body.value("id", Json())) || !body.contains("payments") ||
        !body["payments"].is_array() || !money(body.value("total", Json()))) {
      send_json(res, 400, {{"message", "an order with a UUID id, total and payments is required"}});
      return true;
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      // Any payment summary in the given order is replaced, and the revision goes up by one: an
      // order given with revision 4 is stored with 5.
      summarise(body);
      const std::string id = body["id"];
      auto known = orders_.find(id);
      // Copied before the next line overwrites the stored order, as known->second would then
      // already show the new one.
      const Json before = known == orders_.end() ? Json() : known->second;
      orders_[id] = body;
      static const std::set<std::string> to_cook = {"new", "accepted", "cooking"};
      // Only an order not known before, not waiting for acceptance and in one of these three
      // statuses goes straight to the kitchen. Others go through accepted_kitchen, with a null
      // before if the order is new.
      if (before.is_null() && !awaits_acceptance(body) &&
          to_cook.count(text_member(body, "status"))) {
        Json at = body.value("confirmedAt", Json());
        order_kitchen(body, at.is_string() ? at : body.value("createdAt", Json()));
      } else {
        Json accepted = body;
        accepted_kitchen(before, accepted, clock_->iso());
      }
      std::string kind = wrapped ? given.value("publish", "") : "";
      // Any other publish value, or none, stores the order without an event.
      if (kind == "created" || kind == "updated") {
        Json data = {{"kind", kind}, {"order", body}};
        if (given.value("movedFrom", Json()).is_string()) data["movedFrom"] = given["movedFrom"];
        publish("order", data);
      }
    }
    publish_pending();
    send_json(res, 200, {{"order", body}});
    return true;
  }
  if (req.path == "/__fake/floor") {
    // The halls with their tables and the service charge setting, as GET /core/floor serves them.
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("halls", Json()).is_array()) {
      send_json(res, 400, {{"message", "halls (a list) is required"}});
      return true;
    }
    std::lock_guard<std::mutex> l(mu_);
    halls_ = body["halls"];
    // The halls are replaced as a whole, while a service charge that is not sent keeps its earlier
    // value.
    if (body.contains("serviceCharge")) service_charge_ = body["serviceCharge"];
    send_json(res, 200, {{"ok", true}});
    return true;
  }
  if (req.path == "/__fake/table-request" || req.path == "/__fake/table-call") {
    // A guest's request or call from a table's QR menu: added, or replaced by id.
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !is_uuid(body.value("id", Json()))) {
      send_json(res, 400, {{"message", "a record with a UUID id is required"}});
      return true;
    }
    std::unique_lock<std::mutex> l(mu_);
    bool request = req.path == "/__fake/table-request";
    Json record = put_guest_record(request, body);
    // Unlocked by hand because publish_pending takes mu_ itself and would deadlock if it were
    // still held. The record was copied out, so the answer can be built without the lock.
    l.unlock();
    publish_pending();
    send_json(res, 200, {{"ok", true}, {request ? "request" : "call", record}});
    return true;
  }
  if (req.path == "/__fake/table-act") {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) body = Json::object();
    std::unique_lock<std::mutex> l(mu_);
    int status = 200;
    Json result = table_act(body, status);
    // As with guest records, the lock must go before the queued events are sent.
    l.unlock();
    publish_pending();
    send_json(res, status, result);
    return true;
  }
  if (req.path == "/__fake/order-menu-item") {
    Json body = Json::parse(req.body, nullptr, false);
    // A missing, negative or fractional price gives nothing here and is refused below, so
    // put_menu_item gets only whole prices from zero up.
    auto price = body.is_object() ? money(body.value("price", Json())) : std::nullopt;
    if (!body.is_object() || !is_uuid(body.value("id", Json())) || !price) {
      send_json(res, 400, {{"message", "id (UUID), name and price are required"}});
      return true;
    }
    put_menu_item(body["id"], body.value("name", ""), *price);
    send_json(res, 200, {{"ok", true}});
    return true;
  }
  return false;
}

}  // namespace till::fake_cloud
