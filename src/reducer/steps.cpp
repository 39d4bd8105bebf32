/*
 * Turns single operations into changes of an order's JSON view: it creates the view, sets its
 * status, guests and precheck, adds rounds and voids lines. A changing step takes the view by
 * value and gives it back untouched when the operation names another order. Round and void steps
 * only report that totals are due, and with_totals then recomputes them, so a caller may run the
 * line step alone. append_round, plan_void, split_line and voided_line_record are shared with
 * ViewIndex, so the scanning steps here and the indexed ones must keep choosing the same rounds
 * and lines.
 */
#include "reducer/steps.h"

#include <algorithm>
#include <string>

#include "core/iso_time.h"
#include "reducer/arith.h"
#include "reducer/lines.h"
#include "reducer/payments.h"
#include "reducer/sorted_object.h"
#include "reducer/texts.h"
#include "reducer/totals.h"

namespace till::reducer {

using json::Json;

namespace {

// Treats a null member as absent, unlike json::find_key, which finds it.
const Json* present(const Json& v, const char* key) {
  const Json* found = json::find_key(v, key);
  return found != nullptr && !found->is_null() ? found : nullptr;
}

// A copy of the member, or the empty text when the key is absent (a null stays null).
Json copy_or_empty_text(const Json& v, const char* key) {
  const Json* found = json::find_key(v, key);
  return found != nullptr ? *found : Json("");
}

// The array under key, moved out of the view (which the caller then overwrites), or an empty
// array when the member is absent or not an array. Moving instead of copying keeps a replay of
// many operations linear in the size of the view.
Json take_array(Json& view, const char* key) {
  if (view.is_object()) {
    auto it = view.find(key);
    if (it != view.end() && it->is_array()) return std::move(*it);
  }
  return Json::array();
}

// The result refers either into v or to one shared empty array, so it must not be used once that
// member of v has been moved or overwritten.
const Json& array_or_empty(const Json& v, const char* key) {
  static const Json kEmpty = Json::array();
  const Json* found = json::find_key(v, key);
  return found != nullptr && found->is_array() ? *found : kEmpty;
}

// json::key_equal(v, key, other_object, other_key) for a loop that compares many values against
// one: `other` is the member that other_object holds under other_key (nullptr when absent), looked
// up once before the loop.
bool member_equal(const Json& v, const char* key, const Json* other) {
  const Json* mine = json::find_key(v, key);
  // Two absent members are equal, but an absent member and a null one are not.
  if (mine == nullptr || other == nullptr) return mine == other;
  return json::json_equal(*mine, *other);
}

bool nonzero_number(const Json& v) {
  // is_number_integer also holds for unsigned numbers, so those are taken first and read in their
  // own type. A value that is not a number counts as zero.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  return false;
}

}  // namespace

// Without a view nothing is recomputed and the result is empty, even if totals were marked as due.
std::optional<Json> with_totals(StepResult step) {
  if (step.totals_due && step.view) return recompute_totals(std::move(*step.view));
  return std::move(step.view);
}

// A missing id on either side is no match, so an operation without "orderId" changes no view.
bool op_targets_view(const Json& view, const ReplayOpRef& op) {
  const Json* order_id = json::find_key(op.payload, "orderId");
  const Json* id = json::find_key(view, "id");
  return order_id != nullptr && id != nullptr && json::json_equal(*order_id, *id);
}

// True when the view already holds the order that this operation would create and is not marked as
// pending. The views built by open_table_order and create_order_view carry tillPending = true and
// so give false.
bool server_view_of_created_order(const std::optional<Json>& view, const ReplayOpRef& op) {
  if (!view) return false;
  const Json* order = json::find_key(op.payload, "order");
  if (order == nullptr) return false;
  const Json* order_id = json::find_key(*order, "id");
  const Json* view_id = json::find_key(*view, "id");
  if (order_id == nullptr || view_id == nullptr || !json::json_equal(*order_id, *view_id)) {
    return false;
  }
  // Only a boolean true counts as pending; an absent, null or false member, or one of another
  // type, does not.
  const Json* pending = json::find_key(*view, "tillPending");
  return !(pending != nullptr && pending->is_boolean() && pending->get<bool>());
}

// A payload without a status writes null over the old one. The view is marked pending even when
// the status stays the same.
std::optional<Json> apply_order_status(std::optional<Json> view, const ReplayOpRef& op) {
  if (!view) return std::nullopt;
  if (!op_targets_view(*view, op)) return view;
  (*view)["status"] = json::json_or_null(op.payload, "status");
  (*view)["tillPending"] = true;
  return view;
}

// Running the same operation twice gives the same view, unlike apply_order_precheck, whose count
// grows each time.
std::optional<Json> apply_order_guests(std::optional<Json> view, const ReplayOpRef& op) {
  if (!view) return std::nullopt;
  if (!op_targets_view(*view, op)) return view;
  (*view)["guestCount"] = json::json_or_null(op.payload, "guestCount");
  (*view)["tillPending"] = true;
  return view;
}

std::optional<Json> apply_order_precheck(std::optional<Json> view, const ReplayOpRef& op) {
  if (!view) return std::nullopt;
  if (!op_targets_view(*view, op)) return view;
  Json& v = *view;
  Json at = nullptr;
  // A repeated precheck keeps the time of the first. append_round and the void steps set the time
  // to null, so the next precheck after them takes its own time.
  if (const Json* first = present(v, "precheckedAt")) {
    at = *first;
  } else {
    at = format_iso_time(op.client_time);
  }
  // The count goes up on every precheck, also when the time is kept: a count of 2 becomes 3.
  const std::int64_t count = json::json_whole_number(json::find_key(v, "precheckCount"));
  v["prechecked"] = true;
  v["precheckedAt"] = std::move(at);
  v["precheckCount"] = wrap_add(count, 1);
  v["tillPending"] = true;
  return view;
}

// Adds the round without looking for a repeat: the caller must have done that and chosen the
// number. It must also have finished reading "rounds" and "items", which are moved out of the view
// here.
void append_round(Json& v, const ReplayOpRef& op, std::int64_t number, const KitchenTexts& texts) {
  const Json& p = op.payload;
  Json rounds = take_array(v, "rounds");
  const std::string sent_at = format_iso_time(op.client_time);
  const Json* printed_at = json::find_key(p, "kitchenPrinted");
  // An absent member, an empty array or a value that is not an array all mean that nothing was
  // printed.
  const bool printed = printed_at != nullptr && printed_at->is_array() && !printed_at->empty();
  // One record serves twice: it is copied into the round and later moved into the view, so the
  // order shows the state of its newest round.
  Json kitchen = kitchen_print_record(printed, sent_at, texts.printed_here);
  // An absent round id becomes null here, and the round and its lines both carry that value.
  const Json round_id = json::json_or_null(p, "roundId");

  // Members in key order (see SortedObject).
  SortedObject round;
  round.copy(p, "comment");
  round.put("id", round_id);
  round.put("kitchen", kitchen);
  round.put("no", number);
  round.put("readyAt", nullptr);
  round.put("sentAt", sent_at);
  round.put("servedAt", nullptr);
  round.copy(op.display, "staffName");

  Json items = take_array(v, "items");
  // New lines go after the old ones in payload order; ViewIndex::round_send relies on this to
  // index only the tail. A payload without an array of items still adds a round.
  if (const Json* lines = json::find_key(p, "items"); lines != nullptr && lines->is_array()) {
    for (const Json& line : *lines) items.push_back(round_line_entry(line, round_id, number));
  }
  rounds.push_back(round.take());

  // A new round brings a cancelled order back as accepted; every other status is left alone.
  if (const Json* status = json::find_key(v, "status");
      status != nullptr && status->is_string() && *status == "cancelled") {
    v["status"] = "accepted";
  }
  v["kitchen"] = std::move(kitchen);
  v["rounds"] = std::move(rounds);
  v["items"] = std::move(items);
  // The precheck no longer holds once lines are added, but precheckCount keeps its value.
  v["prechecked"] = false;
  v["precheckedAt"] = nullptr;
}

StepResult round_send_lines(std::optional<Json> view, const ReplayOpRef& op,
                            const KitchenTexts& texts) {
  if (!view) return {std::nullopt, false};
  if (!op_targets_view(*view, op)) return {std::move(view), false};
  const Json& p = op.payload;
  // May be nullptr, and then a round without an "id" member counts as the repeat, while a round
  // whose id is null does not.
  const Json* round_id_member = json::find_key(p, "roundId");
  // One pass: a round with this id already there ends the step; otherwise the largest number.
  const Json& existing = array_or_empty(*view, "rounds");
  std::int64_t largest = std::numeric_limits<std::int64_t>::min();
  for (const Json& round : existing) {
    if (member_equal(round, "id", round_id_member)) {
      return {std::move(view), false};  // the round is already there
    }
    largest = std::max(largest, json::json_whole_number(json::find_key(round, "no")));
  }
  // Numbers 1, 2 and 5 give 6, and an empty list gives 1. The number has to be settled before
  // append_round, because existing refers to the array that it moves away.
  const std::int64_t number = existing.empty() ? 1 : wrap_add(largest, 1);
  append_round(*view, op, number, texts);
  return {std::move(view), true};
}

std::optional<Json> apply_round_send(std::optional<Json> view, const ReplayOpRef& op,
                                     const KitchenTexts& texts) {
  return with_totals(round_send_lines(std::move(view), op, texts));
}

// from_item_id is null for a line voided whole; for a part split off it is the id of the line it
// came from. The time is the operation's own, not the clock's, so a replay writes the same record
// again.
Json voided_line_record(const ReplayOpRef& op, Json from_item_id) {
  const Json& d = op.display;
  Json by = nullptr;
  const Json* approver = json::find_key(d, "approverName");
  // Only an approver given as a text that is not empty is added to the name. Otherwise the staff
  // name is copied as it stands, and an absent one gives null.
  if (approver != nullptr && approver->is_string() &&
      !approver->get_ref<const std::string&>().empty()) {
    const Json* staff = json::find_key(d, "staffName");
    // A staff name that is missing or not a text counts as empty here, so the text then holds the
    // approver's part alone.
    std::string text = staff != nullptr && staff->is_string() ? staff->get<std::string>() : "";
    text += texts::kApprovedByOpen;
    text += approver->get_ref<const std::string&>();
    text += texts::kApprovedByClose;
    by = std::move(text);
  } else {
    by = json::json_or_null(d, "staffName");
  }
  Json record = Json::object();
  record["at"] = format_iso_time(op.client_time);
  record["reason"] = json::json_or_null(op.payload, "reason");
  record["by"] = std::move(by);
  record["fromItemId"] = std::move(from_item_id);
  record["writeOff"] = json::json_or_null(op.payload, "writeOff");
  return record;
}

// Decides how much of a line is voided and whether the line stays in one piece. For a line of 3
// with a split id, a quantity of 2 gives {3, 2, false}, while a quantity of 5 is capped and gives
// {3, 3, true}.
VoidPlan plan_void(const Json& target, const Json& payload, bool has_split) {
  const std::int64_t line_qty = json::json_whole_number(json::find_key(target, "qty"));
  // Without a quantity, or with a null one, the whole line is voided.
  std::int64_t requested = line_qty;
  if (const Json* quantity = present(payload, "quantity")) {
    requested = quantity->is_number() ? json::json_whole_number(quantity) : 0;
  }
  // A negative quantity voids nothing, like a quantity that is not a number; it must never grow
  // the kept part.
  const std::int64_t void_qty = std::max<std::int64_t>(0, std::min(requested, line_qty));
  // Without a split id there is nowhere to put a part, so a quantity of 2 out of 3 still voids the
  // whole line. The uncapped request is compared, so asking for more than the line holds is whole
  // too.
  return {line_qty, void_qty, requested >= line_qty || !has_split};
}

// Both results are full copies of the line, so its other members appear in each. The kept one
// retains the id, and a later void can find it again.
std::pair<Json, Json> split_line(const Json& line, const VoidPlan& plan, const Json& split_id,
                                 Json record) {
  const std::int64_t total = json::json_whole_number(json::find_key(line, "total"));
  std::int64_t voided_amount = 0;
  // A quantity of zero would divide by zero; the whole total then stays with the kept line.
  if (plan.line_qty != 0) {
    // Computes void_qty * total / line_qty, with a half rounded up by adding half the divisor
    // before the floor. Voiding 1 of 3 from a total of 1000 gives floor(2003 / 6) = 333, and 1 of
    // 2 from a total of 5 gives floor(12 / 4) = 3.
    voided_amount = floor_div(wrap_add(wrap_mul(wrap_mul(2, plan.void_qty), total), plan.line_qty),
                              wrap_mul(2, plan.line_qty));
  }
  Json kept = line;
  kept["qty"] = wrap_sub(plan.line_qty, plan.void_qty);
  // Subtracting, rather than rounding a second time, makes the two totals add up to the old one:
  // 333 and 667 in the case of 1000.
  kept["total"] = wrap_sub(total, voided_amount);
  Json part = line;
  part["id"] = split_id;
  part["qty"] = plan.void_qty;
  part["total"] = voided_amount;
  part["voided"] = std::move(record);
  return {std::move(kept), std::move(part)};
}

StepResult item_void_lines(std::optional<Json> view, const ReplayOpRef& op) {
  if (!view) return {std::nullopt, false};
  if (!op_targets_view(*view, op)) return {std::move(view), false};
  const Json& p = op.payload;
  const Json& items = array_or_empty(*view, "items");

  const Json* item_id = json::find_key(p, "itemId");
  const Json* split = present(p, "splitItemId");
  // One pass: the first line with the operation's item id, and whether a line already holds the
  // split's id.
  const Json* target = nullptr;
  bool split_there = false;
  for (const Json& line : items) {
    // Only the first match decides whether the item is already voided and how much to void. With
    // no item id in the payload, a line without an "id" member matches.
    if (target == nullptr && member_equal(line, "id", item_id)) target = &line;
    if (split != nullptr && !split_there) {
      const Json* id = json::find_key(line, "id");
      split_there = id != nullptr && json::json_equal(*id, *split);
    }
    // Stops as soon as both answers are known; a split id that no line holds makes the search run
    // to the end.
    if (target != nullptr && (split == nullptr || split_there)) break;
  }
  if (target == nullptr) return {std::move(view), false};
  if (present(*target, "voided") != nullptr) return {std::move(view), false};  // already voided

  // The split is already applied (the server's view holds it): a replay changes nothing.
  if (split_there) return {std::move(view), false};
  // The plan is made while target still points at an intact line; the loop below moves lines out.
  const VoidPlan plan = plan_void(*target, p, split != nullptr);

  const Json* target_id_member = json::find_key(*target, "id");
  // The id is copied for the same reason. The optional keeps an absent id apart from a null one,
  // which member_equal treats as different.
  const std::optional<Json> target_id =
      target_id_member != nullptr ? std::optional<Json>(*target_id_member) : std::nullopt;
  Json lines = take_array(*view, "items");
  Json out = Json::array();
  // Room for the one extra line of a usual split; several lines with the same id can still add
  // more.
  out.get_ref<Json::array_t&>().reserve(lines.size() + 1);
  for (Json& line : lines) {
    // All lines that share the target's id are voided, not just the first.
    if (!member_equal(line, "id", target_id ? &*target_id : nullptr)) {
      out.push_back(std::move(line));
      continue;
    }
    if (plan.whole) {
      Json voided = std::move(line);
      voided["voided"] = voided_line_record(op, nullptr);
      out.push_back(std::move(voided));
      continue;
    }
    // Here split cannot be nullptr, because a plan without a split id is whole. The part goes
    // directly after its kept line, the same layout that ViewIndex::item_void builds by insertion.
    auto [kept, part] = split_line(line, plan, *split,
                                   voided_line_record(op, target_id ? *target_id : Json(nullptr)));
    out.push_back(std::move(kept));
    out.push_back(std::move(part));
  }

  Json& v = *view;
  v["items"] = std::move(out);
  v["prechecked"] = false;
  v["precheckedAt"] = nullptr;
  return {std::move(view), true};
}

std::optional<Json> apply_item_void(std::optional<Json> view, const ReplayOpRef& op) {
  return with_totals(item_void_lines(std::move(view), op));
}

// Builds a view with no lines, rounds or payments, taking ids from the payload and names from the
// display hints. The order in which members are assigned does not matter, since the object sorts
// its keys.
Json open_table_order(const ReplayOpRef& op) {
  const Json* order_member = json::find_key(op.payload, "order");
  const Json order = order_member != nullptr ? *order_member : Json::object();
  const Json& d = op.display;

  Json v = Json::object();
  v["id"] = json::json_or_null(order, "id");
  v["number"] = json::json_or_null(order, "number");
  v["locationId"] = json::json_or_null(order, "locationId");
  v["locationName"] = copy_or_empty_text(d, "locationName");
  v["type"] = "dine_in";
  v["status"] = "new";
  v["source"] = "pos";
  v["currency"] = json::json_or_null(d, "currency");
  v["subtotal"] = std::int64_t{0};
  v["deliveryFee"] = std::int64_t{0};
  v["total"] = std::int64_t{0};
  v["comment"] = json::json_or_null(order, "comment");
  v["createdAt"] = format_iso_time(op.client_time);
  v["scheduledFor"] = nullptr;
  v["address"] = nullptr;
  v["zoneId"] = nullptr;
  v["unverifiedAddress"] = nullptr;
  v["guest"] = nullptr;
  v["kitchen"] = kitchen_print_record(false, "", "");
  v["items"] = Json::array();
  v["payment"] = payment_status(0, Json::array());
  v["payments"] = Json::array();
  Json table = Json::object();
  table["id"] = json::json_or_null(order, "tableId");
  table["name"] = copy_or_empty_text(d, "tableName");
  table["hallName"] = copy_or_empty_text(d, "hallName");
  v["table"] = std::move(table);
  v["guestCount"] = json::json_or_null(order, "guestCount");
  Json waiter = Json::object();
  waiter["membershipId"] = json::json_or_null(d, "waiterMembershipId");
  waiter["name"] = json::json_or_null(d, "staffName");
  v["waiter"] = std::move(waiter);
  v["prechecked"] = false;
  v["precheckedAt"] = nullptr;
  v["precheckCount"] = std::int64_t{0};
  v["closedAt"] = nullptr;
  v["revision"] = std::int64_t{0};
  // With an empty list here, the first round sent gets number 1.
  v["rounds"] = Json::array();
  const Json* percent = json::find_key(d, "serviceChargePercent");
  // A percent that is absent, zero or not a number gives a null charge, not a charge of zero
  // percent.
  if (percent != nullptr && nonzero_number(*percent)) {
    Json charge = Json::object();
    charge["percent"] = *percent;
    charge["amount"] = std::int64_t{0};
    v["serviceCharge"] = std::move(charge);
  } else {
    v["serviceCharge"] = nullptr;
  }
  v["tillPending"] = true;
  return v;
}

// Builds the view of an order that arrives complete, with its lines, sums and payments. It sets no
// "rounds" member; a later round.send takes that as an empty list and starts at 1.
Json create_order_view(const ReplayOpRef& op, const KitchenTexts& texts) {
  const Json* order_member = json::find_key(op.payload, "order");
  const Json order =
      order_member != nullptr && order_member->is_object() ? *order_member : Json::object();
  const Json& d = op.display;

  Json entries = Json::array();
  if (const Json* payments = json::find_key(op.payload, "payments");
      payments != nullptr && payments->is_array()) {
    for (const Json& payment : *payments) entries.push_back(record_payment(payment, op));
  }
  const std::string created_at = format_iso_time(op.client_time);
  // This number is for payment_status only; the view's own "total" keeps the payload's value as it
  // was given.
  const std::int64_t total = json::json_whole_number(json::find_key(order, "total"));

  Json v = Json::object();
  v["id"] = json::json_or_null(order, "id");
  v["number"] = json::json_or_null(order, "number");
  v["locationId"] = json::json_or_null(order, "locationId");
  v["locationName"] = copy_or_empty_text(d, "locationName");
  v["type"] = json::json_or_null(order, "type");
  v["status"] = "new";
  v["source"] = "pos";
  v["currency"] = json::json_or_null(d, "currency");
  v["subtotal"] = json::json_or_null(order, "subtotal");
  // An absent or null fee becomes 0, whereas an absent subtotal or total stays null.
  const Json* fee = present(order, "deliveryFee");
  v["deliveryFee"] = fee != nullptr ? *fee : Json(std::int64_t{0});
  v["total"] = json::json_or_null(order, "total");
  v["comment"] = json::json_or_null(order, "comment");
  v["createdAt"] = created_at;
  v["scheduledFor"] = nullptr;
  v["address"] = nullptr;

  const Json* delivery = json::find_key(order, "delivery");
  if (delivery != nullptr && delivery->is_object()) {
    v["zoneId"] = json::json_or_null(*delivery, "zoneId");
    Json address = Json::object();
    for (const char* key : {"text", "entrance", "floor", "apartment", "comment"}) {
      address[key] = json::json_or_null(*delivery, key);
    }
    // The zone's name comes from the display hints, while its id and the address texts come from
    // the payload.
    address["zoneName"] = json::json_or_null(d, "zoneName");
    v["unverifiedAddress"] = std::move(address);
  } else {
    v["zoneId"] = nullptr;
    v["unverifiedAddress"] = nullptr;
  }

  const Json* customer = json::find_key(order, "customer");
  if (customer != nullptr && customer->is_object()) {
    Json guest = Json::object();
    // The guest record carries the order's own id, not one from the customer.
    guest["id"] = json::json_or_null(order, "id");
    guest["name"] = json::json_or_null(*customer, "name");
    guest["phone"] = json::json_or_null(*customer, "phone");
    guest["phoneMasked"] = false;
    guest["orderNo"] = std::int64_t{1};
    v["guest"] = std::move(guest);
  } else {
    v["guest"] = nullptr;
  }

  Json kitchen = Json::object();
  // The print time in the payload decides the state: without one the order starts as failed,
  // stamped with the operation's time.
  if (const Json* printed_at = present(order, "kitchenPrintedAt")) {
    kitchen["status"] = "printed";
    kitchen["reason"] = nullptr;
    kitchen["message"] = nullptr;
    kitchen["printedBy"] = texts.printed_here;
    kitchen["updatedAt"] = *printed_at;
  } else {
    kitchen["status"] = "failed";
    kitchen["reason"] = "print_failed";
    kitchen["message"] = texts.not_printed;
    kitchen["printedBy"] = nullptr;
    kitchen["updatedAt"] = created_at;
  }
  v["kitchen"] = std::move(kitchen);
  const Json* items = json::find_key(order, "items");
  v["items"] = order_line_entry(items != nullptr ? *items : Json());
  // The status has to be worked out before the next line moves the entries away.
  v["payment"] = payment_status(total, entries);
  v["payments"] = std::move(entries);
  v["tillPending"] = true;
  return v;
}

}  // namespace till::reducer
