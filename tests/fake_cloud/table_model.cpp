// OrderModel's tables: the halls and their tables, the service charge, guests' requests and calls,
// and the table actions. Each action changes the order through the till's own order reducer (the
// rule a till replays for the same operation), so that an order reads the same on both sides; the
// server adds what only it knows: the stations of the new lines, the kitchen print jobs per
// station, the order's revision, and the "order" event of the stream.
#include <cmath>
#include <regex>
#include <set>

#include "json_reply.h"
#include "order_model.h"
#include "payment_rules.h"
#include "reducer/kitchen.h"
#include "reducer/reducer.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

// Any version digit passes, but the fourth group must begin with 8, 9, a or b. Ids that fail this
// are replaced by new ones or by null, depending on the caller.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$",
                       std::regex::icase);
const std::regex kOpen("^/core/tables/([^/]+)/open$");
// Group 1 is the order's id, group 2 the action and group 3 the line's id, which matches for a
// void alone and is otherwise read as an empty string.
const std::regex kAction(
    "^/core/orders/([^/]+)/(rounds/quote|rounds|guests|precheck/cancel|precheck|move|take-over|"
    "items/([^/]+)/void)$");

bool is_uuid(const Json& v) {
  return v.is_string() && std::regex_match(v.get<std::string>(), kUuid);
}

// The chosen lines of an order grouped by their kitchen station as the ticket lists them, the
// stations in the order their first line comes (lines of no station under ""). Each chosen line
// is given its station.
struct StationGroups {
  // Keeps the stations in first-seen order, which the maps below lose because they sort by key.
  std::vector<std::string> order;
  std::map<std::string, Json> stations;
  std::map<std::string, Json> items;
};

// Writes the station into the chosen elements of lines, so a caller that must not change its order
// passes a copy, as order_kitchen does.
template <class Choose>
StationGroups group_by_station(const MenuModel& menu, Json& lines, Choose chosen) {
  StationGroups g;
  for (Json& line : lines) {
    if (!chosen(line)) continue;
    Json station = menu.item_station(text_member(line, "menuItemId"));
    if (station.is_object()) line["station"] = station;
    std::string key = station.is_object() ? text_member(station, "id") : "";
    // The three members are filled together on a key's first line, so a key listed in order can be
    // looked up in both maps. For lines of no station the entry in stations is not an object.
    if (!g.items.count(key)) {
      g.items[key] = Json::array();
      g.order.push_back(key);
      g.stations[key] = station;
    }
    Json mods = Json::array();
    for (const Json& m : line.value("modifiers", Json::array()))
      mods.push_back({{"name", m.value("name", "")}, {"qty", m.value("qty", 1)}});
    g.items[key].push_back({{"name", line.value("name", "")},
                            {"qty", line.value("qty", 1)},
                            {"comment", line.value("comment", Json())},
                            {"modifiers", mods}});
  }
  return g;
}

// Sets the caller's status and returns the body, so that a check can refuse in one return
// statement. Members of extra are written last and would replace a standard one of the same name.
Json refusal(int& status, int code_status, const std::string& code, const std::string& message,
             Json extra = Json::object()) {
  status = code_status;
  Json body = {{"statusCode", code_status}, {"code", code}, {"message", message}};
  for (auto& [k, v] : extra.items()) body[k] = v;
  return body;
}

// A text, a null or a number with a fraction part, even 2.0, gives the fallback; callers pick a
// fallback that their next check refuses or that serves as a default.
std::int64_t integer_or(const Json& v, std::int64_t fallback) {
  return v.is_number_integer() || v.is_number_unsigned() ? v.get<std::int64_t>() : fallback;
}

// An order in one of these states no longer holds its table, and table_action refuses to change
// it; only the quote of a round is still answered.
bool closed(const Json& order) {
  std::string s = text_member(order, "status");
  return s == "cancelled" || s == "picked_up" || s == "delivered";
}

// The service charge of a subtotal: round(subtotal x round(percent x 100) / 10000), halves up.
std::int64_t charge_of(std::int64_t subtotal, const Json& percent) {
  if (!percent.is_number()) return 0;
  // Works in hundredths of a percent to stay in integers. For 1990 at 12.5 percent, bp is 1250,
  // the product 2487500, and with 5000 added the division gives 249, the rounded value of 248.75.
  auto bp = static_cast<std::int64_t>(std::llround(percent.get<double>() * 100));
  return (subtotal * bp + 5000) / 10000;
}

}  // namespace

// Either callback may be empty: the places that call them check first, and then no job or event
// goes out while the order itself still changes.
void OrderModel::connect_tables(std::function<void(const std::string&, Json)> add_kitchen_job,
                                std::function<void(const Json&)> order_changed) {
  std::lock_guard<std::mutex> l(mu_);
  add_kitchen_job_ = std::move(add_kitchen_job);
  order_changed_ = std::move(order_changed);
}

// Returns a pointer into halls_, so it must not be kept across a change of the halls. hall_name is
// written only when the table is found; an unknown id gives nullptr.
const Json* OrderModel::table_of(const std::string& table_id, std::string* hall_name) const {
  for (const Json& hall : halls_) {
    auto tables = hall.find("tables");
    if (tables == hall.end() || !tables->is_array()) continue;
    for (const Json& t : *tables) {
      if (text_member(t, "id") != table_id) continue;
      if (hall_name) *hall_name = text_member(hall, "name");
      return &t;
    }
  }
  return nullptr;
}

// Closed orders are skipped, which is what frees a table for the next guests. The pointer leads
// into orders_ and is nullptr when the table is free.
const Json* OrderModel::order_at_table(const std::string& table_id) const {
  for (const auto& [id, o] : orders_) {
    const Json table = o.value("table", Json());
    if (table.is_object() && text_member(table, "id") == table_id && !closed(o)) return &o;
  }
  return nullptr;
}

void OrderModel::changed(const Json& order) {
  if (order_changed_) order_changed_(order);
}

// A changed order as the server keeps it: no pending mark, the next revision.
static void settle_revision(Json& view, std::int64_t before) {
  view.erase("tillPending");
  // Takes the revision from before the action, so that one action raises it by exactly one
  // whatever the reducer left in the view.
  view["revision"] = before + 1;
}

// Checks the table, the guests and the order's id first, then lets the reducer build the order
// from nothing and stores it with status 201. A refusal leaves orders_ as it was. Announcing the
// new order is left to the caller.
Json OrderModel::open_table(const std::string& table_id, const Json& body, const Actor& actor,
                            int& status) {
  std::string hall_name;
  const Json* table = table_of(table_id, &hall_name);
  if (!table) return refusal(status, 404, "not_found", "Стол не найден");
  if (const Json* taken = order_at_table(table_id)) {
    return refusal(status, 409, "table_occupied", "Стол уже занят", {{"orderId", (*taken)["id"]}});
  }
  // A missing or non-integer count becomes 0 and is caught by the range check below.
  std::int64_t guests = integer_or(body.value("guestCount", Json()), 0);
  if (guests < 1 || guests > 99)
    return refusal(status, 400, "bad_request", "guestCount must be 1 to 99");
  // An id given by the till is kept, so that both sides know the order under the same one.
  std::string id =
      is_uuid(body.value("orderId", Json())) ? body["orderId"].get<std::string>() : new_id();
  if (orders_.count(id) != 0)
    return refusal(status, 409, "order_exists", "Заказ с таким id уже есть");
  // The location comes from the hall that has the table; kMenuLocationId stands in when the hall
  // names none.
  std::string location = kMenuLocationId;
  for (const Json& hall : halls_) {
    for (const Json& t : hall.value("tables", Json::array())) {
      if (text_member(t, "id") == table_id) location = hall.value("locationId", location);
    }
  }
  // Null means that no service charge is in force, while 0 means that it is enabled without a
  // percent being set.
  Json percent =
      service_charge_.value("enabled", false) ? service_charge_.value("percent", Json(0)) : Json();
  // The order number is taken here, before the reducer runs, so an opening that the reducer
  // refuses leaves a gap in the numbers.
  Json payload = {{"order",
                   {{"id", id},
                    {"locationId", location},
                    {"tableId", table_id},
                    {"number", next_number_++},
                    {"guestCount", guests}}}};
  Json display = {{"locationName", "Центр"},
                  {"currency", "KZT"},
                  {"tableName", text_member(*table, "name")},
                  {"hallName", hall_name},
                  {"waiterMembershipId", actor.membership_id},
                  {"staffName", actor.name},
                  {"serviceChargePercent", percent}};
  reducer::ReplayOp op{"table.open", payload, display, clock_->now_ms()};
  // No order exists before an opening, hence the empty optional where the other actions pass the
  // current order.
  auto view =
      reducer::apply_op_to_view(std::nullopt, op, reducer::make_kitchen_not_printed_notice(false));
  if (!view) return refusal(status, 400, "bad_request", "Стол не открыт");
  // Minus one makes the revision of a new order 0.
  settle_revision(*view, -1);
  orders_[id] = *view;
  status = 201;
  return {{"order", *view}};
}

// Adds a record per station of one round to the order and sends a ticket for each group of lines
// that is not yet printed. The round and its lines must already be in the order, and the changes
// are made in place, so the caller passes the order it keeps. Stations listed in printed_stations
// get a record but no ticket.
void OrderModel::round_kitchen(Json& order, const Json& round_id, const Json& printed_stations,
                               bool printed_unstationed) {
  std::set<std::string> printed;
  if (printed_stations.is_array()) {
    for (const Json& p : printed_stations) printed.insert(text_member(p, "stationId"));
  }
  Json round;
  for (const Json& r : order["rounds"]) {
    if (r["id"] == round_id) round = r;
  }
  // An unknown round leaves this null, and nothing is added or sent.
  if (!round.is_object()) return;
  // Lines by station, in the order the menu's stations come; lines of no station first.
  auto [station_order, station_names, groups] =
      group_by_station(*menu_, order["items"],
                       [&](const Json& line) { return line.value("roundId", Json()) == round_id; });
  if (!order.contains("stations") || !order["stations"].is_array())
    order["stations"] = Json::array();
  const Json waiter = order.value("waiter", Json());
  for (const std::string& key : station_order) {
    if (!key.empty()) {
      // The record is added even for a printed station, because kitchen_reported and floor_summary
      // read the state of a round's stations from there.
      bool done = printed.count(key) != 0;
      order["stations"].push_back(
          {{"stationId", key},
           {"stationName", station_names[key]["name"]},
           {"roundId", round_id},
           {"kitchen", reducer::kitchen_print_record(done, clock_->iso(), "Касса")},
           {"readyAt", nullptr}});
      if (done) continue;
    } else if (printed_unstationed) {
      continue;
    }
    Json ticket = {{"ticketId", new_id()},
                   {"orderId", order["id"]},
                   {"number", order["number"]},
                   {"orderType", "dine_in"},
                   // The kitchen orders its work by when each round was sent, not by when the
                   // table was opened.
                   {"orderedAt", round.value("sentAt", order["createdAt"])},
                   {"scheduledFor", nullptr},
                   {"comment", round.value("comment", Json())},
                   {"customerName", nullptr},
                   {"items", groups[key]},
                   {"tableName", order["table"]["name"]},
                   {"hallName", order["table"]["hallName"]},
                   {"roundNo", round["no"]},
                   {"waiterName", waiter.is_object() ? waiter.value("name", Json()) : Json()},
                   {"guestCount", order.value("guestCount", Json())},
                   {"roundId", round_id},
                   {"kind", "order"}};
    if (!key.empty()) ticket["station"] = station_names[key];
    std::string job = new_id();
    // Noted before the job is handed over, so that a report on it can be matched. The empty
    // outcome counts as not yet printed.
    kitchen_jobs_[job] = {text_member(order, "id"), round_id.get<std::string>(), key, ""};
    if (add_kitchen_job_)
      add_kitchen_job_(job, {{"ticket", ticket}, {"stationCount", menu_->station_count()}});
  }
}

// Sends the kitchen a ticket of kind "void" for one line. The caller sets the line's qty to the
// voided quantity beforehand, and the order is only read. The job is not noted in kitchen_jobs_,
// so a report on it changes no order.
void OrderModel::void_kitchen(const Json& order, const Json& voided_line, const std::string& reason,
                              const std::string& voided_at) {
  // The station stored in the line is used rather than the menu's present one; a line without it
  // gives a ticket with no station.
  Json station = voided_line.value("station", Json());
  Json mods = Json::array();
  for (const Json& m : voided_line.value("modifiers", Json::array()))
    mods.push_back({{"name", m.value("name", "")}, {"qty", m.value("qty", 1)}});
  const Json waiter = order.value("waiter", Json());
  Json ticket = {{"ticketId", new_id()},
                 {"orderId", order["id"]},
                 {"number", order["number"]},
                 {"orderType", "dine_in"},
                 {"orderedAt", voided_at},
                 {"scheduledFor", nullptr},
                 {"comment", nullptr},
                 {"customerName", nullptr},
                 {"items", Json::array({{{"name", voided_line.value("name", "")},
                                         {"qty", voided_line.value("qty", 1)},
                                         {"comment", voided_line.value("comment", Json())},
                                         {"modifiers", mods}}})},
                 {"tableName", order["table"]["name"]},
                 {"hallName", order["table"]["hallName"]},
                 {"roundNo", voided_line.value("roundNo", Json(1))},
                 {"waiterName", waiter.is_object() ? waiter.value("name", Json()) : Json()},
                 {"guestCount", order.value("guestCount", Json())},
                 {"kind", "void"},
                 {"voidReason", reason}};
  // A line without a proper round id still prints: the ticket then lacks "roundId", and its round
  // number falls back to 1 if the line has none.
  if (is_uuid(voided_line.value("roundId", Json()))) ticket["roundId"] = voided_line["roundId"];
  if (station.is_object()) ticket["station"] = station;
  if (add_kitchen_job_)
    add_kitchen_job_(new_id(), {{"ticket", ticket}, {"stationCount", menu_->station_count()}});
}

// Sends the tickets of an order without a table, one per station. Orders at a table are left out,
// since their rounds are sent by round_kitchen. The id is remembered in kitchen_orders_, so that
// later calls for the same order send nothing more.
void OrderModel::order_kitchen(const Json& order, const Json& accepted_at) {
  const std::string id = text_member(order, "id");
  if (!order_jobs_ || order.value("table", Json()).is_object() || kitchen_orders_.count(id) != 0)
    return;
  kitchen_orders_.insert(id);
  // A copy, because the grouping writes stations into the lines and this order is const; here the
  // stations reach the tickets only.
  Json lines = order["items"];
  auto [station_order, station_names, groups] = group_by_station(
      *menu_, lines, [](const Json& line) { return line.value("voided", Json()).is_null(); });
  const Json waiter = order.value("waiter", Json());
  const Json guest = order.value("guest", Json());
  const Json ext = order.value("external", Json());
  for (const std::string& key : station_order) {
    Json ticket = {{"ticketId", new_id()},
                   {"orderId", order["id"]},
                   {"number", order["number"]},
                   {"orderType", order["type"]},
                   {"orderedAt", accepted_at},
                   {"scheduledFor", order.value("scheduledFor", Json())},
                   {"comment", order.value("comment", Json())},
                   {"customerName", guest.is_object() ? guest.value("name", Json()) : Json()},
                   {"items", groups[key]},
                   {"tableName", nullptr},
                   {"hallName", nullptr},
                   {"roundNo", nullptr},
                   {"waiterName", waiter.is_object() ? waiter.value("name", Json()) : Json()},
                   {"guestCount", nullptr},
                   {"kind", "order"}};
    if (!key.empty()) ticket["station"] = station_names[key];
    // An aggregator's order names the aggregator, its number and the time it is wanted by.
    if (ext.is_object()) {
      ticket["external"] = {{"provider", ext.value("provider", Json())},
                            {"number", ext.value("externalNumber", Json())},
                            {"readyBy", order.value("readyBy", Json())}};
    }
    std::string job = new_id();
    // The empty round id marks a job of the whole order; kitchen_reported uses it to count such
    // jobs together.
    kitchen_jobs_[job] = {id, "", key, ""};
    if (add_kitchen_job_)
      add_kitchen_job_(job, {{"ticket", ticket}, {"stationCount", menu_->station_count()}});
  }
}

// Acts only on the step from awaiting acceptance to accepted, so it needs the order both before
// and after the change. A cancellation also ends the wait but sends nothing to the kitchen.
void OrderModel::accepted_kitchen(const Json& before, Json& after, const std::string& at) {
  if (!awaits_acceptance(before) || awaits_acceptance(after) ||
      text_member(after, "status") == "cancelled")
    return;
  after["awaitingConfirmation"] = false;
  // A confirmation time already in the order is kept, and it is also the time the tickets show.
  if (!after.value("confirmedAt", Json()).is_string()) after["confirmedAt"] = at;
  order_kitchen(after, after["confirmedAt"]);
}

// Takes the kitchen's report on a job, with any action other than "printed" counting as a failure,
// and carries it into the station, round and order records. Reports on unknown jobs or orders are
// ignored.
void OrderModel::kitchen_reported(const std::string& job_id, const std::string& action) {
  Json order;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto job = kitchen_jobs_.find(job_id);
    if (job == kitchen_jobs_.end()) return;
    auto it = orders_.find(job->second.order_id);
    if (it == orders_.end()) return;
    Json record = reducer::kitchen_print_record(action == "printed", clock_->iso(), "Касса");
    // The record is built as not printed and then given the failure's status and reason, so that
    // it differs from one that is merely waiting.
    if (action != "printed") {
      record["status"] = "failed";
      record["reason"] = "print_failed";
      record["message"] = "Чек не напечатан";
      record["updatedAt"] = clock_->iso();
    }
    Json& o = it->second;
    // Stored before the counting below, which has to see this report too.
    job->second.outcome = action == "printed" ? "printed" : "failed";
    // A round, or an order of no table, is printed when none of its jobs is left unprinted and
    // failed when one failed: a failed job's record stays until every one of them printed.
    bool all_printed = true;
    bool failed = false;
    // An empty or waiting status clears all_printed without setting failed, so that waiting and
    // failing stay apart.
    auto count = [&](const std::string& status) {
      if (status != "printed") all_printed = false;
      if (status == "failed") failed = true;
    };
    if (job->second.round_id.empty()) {
      for (const auto& [id, other] : kitchen_jobs_) {
        if (other.order_id == job->second.order_id && other.round_id.empty()) count(other.outcome);
      }
      // With two jobs, if the first fails the order shows the failure; the second one printing
      // does not clear it, and only when the first prints as well does the record become printed.
      if (action != "printed" || all_printed) o["kitchen"] = record;
    } else {
      // The station's own record is replaced first, so that the count over the round's stations
      // includes it. A round may share its stations with other rounds, hence the match on both
      // ids.
      for (Json& s : o["stations"]) {
        if (text_member(s, "roundId") == job->second.round_id &&
            text_member(s, "stationId") == job->second.station_id)
          s["kitchen"] = record;
      }
      for (const Json& s : o["stations"]) {
        if (text_member(s, "roundId") == job->second.round_id)
          count(s["kitchen"].value("status", ""));
      }
      for (Json& r : o["rounds"]) {
        if (text_member(r, "id") != job->second.round_id) continue;
        if (action != "printed" || all_printed || (!failed && job->second.station_id.empty()))
          r["kitchen"] = record;
        o["kitchen"] = r["kitchen"];
      }
    }
    // Raised for each report on a known job, even one that leaves the order's record unchanged.
    o["revision"] = o.value("revision", std::int64_t{0}) + 1;
    order = o;
  }
  // Called after the lock is released and with a copy, so that the listener does not run under mu_
  // or hold a reference into orders_.
  changed(order);
}

// Runs one action on an order at a table and returns the changed order, or a refusal with its
// status. Most actions build their result in view, which replaces the stored order at the very
// end, so a refusal before that leaves it untouched. The quote, take-over and rounds return on
// their own earlier. Events are left to the caller.
Json OrderModel::table_action(const std::string& action, const std::string& order_id,
                              const std::string& item_id, const Json& body, const Actor& actor,
                              const std::string& approval_id, int& status) {
  auto it = orders_.find(order_id);
  if (it == orders_.end() || !it->second.value("table", Json()).is_object()) {
    return refusal(status, 404, "not_found", "Заказ не найден");
  }
  // A reference into orders_: assigning to it changes the stored order at once.
  Json& order = it->second;
  const std::string location = text_member(order, "locationId");
  const std::int64_t revision = integer_or(order.value("revision", Json()), 0);
  const Json waiter = order.value("waiter", Json());
  const Json lead = waiter.is_object() ? waiter.value("membershipId", Json()) : Json();
  // An order without a waiter, or whose waiter has no membership id, counts as the actor's own, so
  // that anyone may act on it.
  const bool own = lead.is_null() || lead == actor.membership_id;
  // An actor without a member, as table_act makes one, passes each grant check. Otherwise the
  // grant must hold at the order's location.
  auto holds = [&](const char* grant) {
    return !actor.member || holds_grant(*actor.member, grant, location);
  };
  // A body without a revision is not checked. One that is present but not an integer reads as -1,
  // which does not match a revision counted up from 0.
  auto stale = [&]() {
    return body.contains("revision") && integer_or(body["revision"], -1) != revision;
  };
  auto stale_refusal = [&]() {
    return refusal(status, 409, "stale_revision", "Заказ изменён",
                   {{"orderId", order_id}, {"revision", revision}});
  };
  // A correction by a member without orders.correct wants a colleague's approval for it.
  auto correction = [&]() -> std::optional<Json> {
    // An approval that is sent along is judged even if the actor holds the grant, so a bad one
    // refuses the action. An empty optional means that the action may go on.
    if (!approval_id.empty()) {
      std::string refused = take_approval(approval_id, "orders.correct", order_id);
      if (!refused.empty()) return refusal(status, 403, "approval_invalid", refused);
      return std::nullopt;
    }
    if (!holds("orders.correct"))
      return refusal(status, 403, "forbidden", "Нужно подтверждение менеджера");
    return std::nullopt;
  };
  // One time for the whole action: the order's change and its kitchen ticket read the same.
  const std::int64_t now_ms = clock_->now_ms();
  // Builds the next view without storing it, so the caller can still look at the result and
  // refuse. An empty optional means that the reducer did not accept the operation.
  auto reduce = [&](const char* kind, Json payload, Json display) -> std::optional<Json> {
    payload["orderId"] = order_id;
    display["staffName"] = actor.name;
    reducer::ReplayOp op{kind, std::move(payload), std::move(display), now_ms};
    return reducer::apply_op_to_view(order, op, reducer::make_kitchen_not_printed_notice(false));
  };

  // Stands before the checks for closed orders and other people's tables because it changes
  // nothing.
  if (action == "rounds/quote") {
    PriceResult p = menu_->price(
        {{"locationId", location}, {"items", body.value("items", Json())}, {"type", "dine_in"}});
    if (p.status != 200) {
      status = p.status;
      return p.body;
    }
    std::int64_t round_subtotal = p.body["subtotal"];
    // The charge is worked out on the whole order with the new round in it. With 4000 ordered, a
    // round of 1000 and 10 percent, the subtotal is 5000, the charge 500 and the total 5500; if
    // 2000 is paid, 3500 is due, and an overpaid order is due 0.
    std::int64_t subtotal = integer_or(order["subtotal"], 0) + round_subtotal;
    Json sc = order.value("serviceCharge", Json());
    Json percent = sc.is_object() ? sc.value("percent", Json(0)) : Json(0);
    std::int64_t amount = charge_of(subtotal, percent);
    std::int64_t paid = integer_or(order["payment"].value("paid", Json()), 0);
    Json lines = Json::array();
    for (Json l : p.body["lines"]) {
      l["guestNo"] = nullptr;
      lines.push_back(l);
    }
    status = 200;
    return {{"orderId", order_id},
            {"currency", order.value("currency", "KZT")},
            {"lines", lines},
            {"roundSubtotal", round_subtotal},
            {"subtotal", subtotal},
            {"serviceChargePercent", percent},
            {"serviceCharge", amount},
            {"total", subtotal + amount},
            {"paid", paid},
            {"due", std::max<std::int64_t>(0, subtotal + amount - paid)}};
  }
  if (action == "take-over") {
    // Checked ahead of the ownership rule below, with the same grant, and needed even by the
    // waiter who already has the table.
    if (!holds("orders.others"))
      return refusal(status, 403, "forbidden", "Нет права забирать чужие столы");
    if (closed(order)) return refusal(status, 409, "order_closed", "Заказ закрыт");
    order["waiter"] = {{"membershipId", actor.membership_id}, {"name", actor.name}};
    order["revision"] = revision + 1;
    status = 200;
    return {{"order", order}};
  }
  // Comes before the ownership check, so a closed order is reported as closed whoever asks.
  if (closed(order)) return refusal(status, 409, "order_closed", "Заказ закрыт");
  if (!own && !holds("orders.others")) {
    return refusal(status, 409, "not_your_table", "Стол ведёт другой сотрудник");
  }
  std::optional<Json> view;
  if (action == "rounds") {
    // A printed precheck freezes the lines; it has to be cancelled before another round can be
    // sent.
    if (order.value("prechecked", false))
      return refusal(status, 409, "prechecked", "Пречек напечатан");
    const Json items = body.value("items", Json());
    PriceResult p = menu_->price({{"locationId", location}, {"items", items}, {"type", "dine_in"}});
    if (p.status != 200) {
      status = p.status;
      return p.body;
    }
    Json lines = Json::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Priced lines are matched to the sent items by position, so the price result must hold a
      // line for each item, in the same order.
      Json line = p.body["lines"][i];
      // The till's id for a line is kept when it is a UUID, so that a later void can name the line
      // by the id the till knows.
      line["id"] = is_uuid(items[i].value("id", Json())) ? items[i]["id"] : Json(new_id());
      line["comment"] =
          items[i].value("comment", Json()).is_string() ? items[i]["comment"] : Json();
      lines.push_back(line);
    }
    Json round_id = is_uuid(body.value("roundId", Json())) ? body["roundId"] : Json(new_id());
    bool known = false;
    for (const Json& r : order.value("rounds", Json::array())) known = known || r["id"] == round_id;
    // A round that the order already has is answered with the order as it stands and status 200.
    // This covers a round sent again under a new idempotency key: no line is added and no ticket
    // goes out twice.
    if (known) {
      status = 200;
      return {{"order", order}};
    }
    view = reduce("round.send", {{"roundId", round_id}, {"items", lines}}, Json::object());
    if (!view) return refusal(status, 400, "bad_request", "Раунд не принят");
    settle_revision(*view, revision);
    // Stored before the kitchen step, which adds the stations to the stored order; the answer is
    // built after it and so shows them.
    order = *view;
    round_kitchen(order, round_id, Json::array(), false);
    status = 201;
    return {{"order", order}};
  }
  if (action == "guests") {
    std::int64_t n = integer_or(body.value("guestCount", Json()), 0);
    if (n < 1 || n > 99) return refusal(status, 400, "bad_request", "guestCount must be 1 to 99");
    view = reduce("order.guests", {{"guestCount", n}}, Json::object());
  } else if (action == "precheck") {
    if (stale()) return stale_refusal();
    if (order.value("prechecked", false))
      return refusal(status, 409, "prechecked", "Пречек уже напечатан");
    view = reduce("order.precheck", {{"total", order["total"]}}, Json::object());
  } else if (action == "precheck/cancel") {
    if (!order.value("prechecked", false))
      return refusal(status, 409, "prechecked", "Пречек не напечатан");
    // Once something is paid, the precheck stays, whatever approval comes with the request.
    if (integer_or(order["payment"].value("paid", Json()), 0) > 0) {
      return refusal(status, 409, "below_paid", "По заказу уже есть оплата");
    }
    // Asked after the other checks, so that an approval is only put to take_approval for a
    // cancellation that nothing else refuses.
    if (auto refused = correction()) return *refused;
    // No reducer operation is used here or for a move: a copy of the order is edited and stored
    // below like a reduced view.
    view = order;
    (*view)["prechecked"] = false;
    (*view)["precheckedAt"] = nullptr;
  } else if (action == "move") {
    if (stale()) return stale_refusal();
    // Before the precheck a move needs no approval; after it, the move counts as a correction.
    if (order.value("prechecked", false)) {
      if (auto refused = correction()) return *refused;
    }
    std::string target = body.value("tableId", "");
    std::string hall_name;
    const Json* table = table_of(target, &hall_name);
    if (!table) return refusal(status, 404, "not_found", "Стол не найден");
    // The order's own table passes this check, because the order found there is the one being
    // moved.
    if (const Json* taken = order_at_table(target); taken && (*taken)["id"] != order_id) {
      return refusal(status, 409, "table_occupied", "Стол уже занят",
                     {{"orderId", (*taken)["id"]}});
    }
    view = order;
    (*view)["table"] = {{"id", target}, {"name", (*table)["name"]}, {"hallName", hall_name}};
  } else if (action == "void") {
    if (stale()) return stale_refusal();
    if (order.value("prechecked", false))
      return refusal(status, 409, "prechecked", "Пречек напечатан");
    const Json* target = nullptr;
    for (const Json& l : order["items"]) {
      // The pointer leads into the stored order's items and is read until the view is built, so
      // the order must not be replaced before that.
      if (text_member(l, "id") == item_id) target = &l;
    }
    if (!target) return refusal(status, 404, "not_found", "Позиция не найдена");
    if (!target->value("voided", Json()).is_null())
      return refusal(status, 409, "order_closed", "Позиция уже отменена");
    std::string reason = body.value("reason", "");
    if (reason.size() < 3) return refusal(status, 400, "bad_request", "Укажите причину");
    std::int64_t qty = integer_or(target->value("qty", Json()), 1);
    // Without a quantity the whole line is voided.
    std::int64_t quantity = integer_or(body.value("quantity", Json()), qty);
    if (quantity < 1 || quantity > qty)
      return refusal(status, 400, "bad_request", "quantity out of range");
    if (auto refused = correction()) return *refused;
    Json payload = {{"itemId", item_id}, {"reason", reason}, {"quantity", quantity}};
    // Voiding 1 of 3 leaves 2 standing, so the line is split and the new part needs an id. Voiding
    // all 3 needs none.
    if (quantity < qty) payload["splitItemId"] = new_id();
    if (body.contains("writeOff") && body["writeOff"].is_boolean())
      payload["writeOff"] = body["writeOff"];
    // A copy for the kitchen ticket: its qty becomes the voided quantity, while the order's own
    // line is left to the reducer.
    Json line_before = *target;
    view = reduce("item.void", payload, Json::object());
    if (!view) return refusal(status, 400, "bad_request", "Отмена не принята");
    // Looks at the total after the void: with 3000 paid, a void that brings the total from 5000 to
    // 2500 is refused. It stands before void_kitchen so that the kitchen gets no cancellation for
    // a refused void.
    if (integer_or((*view)["payment"].value("paid", Json()), 0) > integer_or((*view)["total"], 0)) {
      return refusal(status, 409, "below_paid", "Сумма заказа станет меньше оплаченного");
    }
    line_before["qty"] = quantity;
    void_kitchen(order, line_before, reason, ServerClock::iso_at(now_ms));
  }
  // Reached with an empty view by an action that no branch knows and by one that the reducer did
  // not accept.
  if (!view) return refusal(status, 400, "bad_request", "Неизвестное действие");
  settle_revision(*view, revision);
  order = *view;
  status = 200;
  return {{"order", order}};
}

// Returns false when the path is none of its own, so that the caller can try another route, and
// true once a response has been written, refusals included.
bool OrderModel::table_route(const httplib::Request& req, httplib::Response& res,
                             const StaffMember& member) {
  std::smatch m;
  const std::string& path = req.path;
  bool opening = std::regex_match(path, m, kOpen);
  std::smatch a;
  if (!opening && !std::regex_match(path, a, kAction)) return false;
  // Parsing without exceptions gives a discarded value for broken JSON; that is not an object, so
  // it gets the same 400 as a list or an empty body.
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    send_json(res, 400, {{"code", "bad_request"}, {"message", "body must be a JSON object"}});
    return true;
  }
  Actor actor{member.name,
              std::regex_match(member.membership_id, kUuid) ? Json(member.membership_id) : Json(),
              &member};
  std::string action = opening ? "open" : a[2].str();
  // The matched text holds the line's id, as in "items/<id>/void", so it is reduced to the name
  // that table_action knows. The id is passed separately.
  if (action.rfind("items/", 0) == 0) action = "void";
  // Opening a table and sending a round add something new on each call, so these two must carry a
  // key that makes a repeat recognisable.
  bool keyed = action == "open" || action == "rounds";
  std::string key = req.get_header_value("idempotency-key");
  if (keyed && key.empty()) {
    send_json(res, 400, {{"code", "bad_request"}, {"message", "idempotency-key is required"}});
    return true;
  }
  // The path is part of the slot, so one key used for two orders gives two separate answers.
  std::string slot = path + "\n" + key;
  if (keyed) {
    if (auto r = results_.find(slot); r != results_.end()) {
      // The answer is the stored one, with the order as it was after the first request, and the
      // status is 200 even where that request got 201.
      Json again = r->second;
      again["replayed"] = true;
      send_json(res, 200, again);
      return true;
    }
  }
  int status = 200;
  Json result = opening ? open_table(m[1].str(), body, actor, status)
                        : table_action(action, a[1].str(), a[3].str(), body, actor,
                                       req.get_header_value("x-approval-id"), status);
  // Only successes are stored, so a refused request may come again with the same key and is judged
  // anew. A quote has no "order" and therefore raises no event.
  if (status >= 200 && status < 300 && result.contains("order")) {
    result["replayed"] = false;
    if (keyed) results_[slot] = result;
    changed(result["order"]);
  }
  send_json(res, status, result);
  return true;
}

// Lets another till or waiter act on the orders without an HTTP request. The actor has no member,
// so grants are not asked for, but the rules on closed orders, taken tables and prechecks still
// apply.
Json OrderModel::table_act(const Json& body, int& status) {
  std::string action = body.value("action", "");
  Json who = body.value("waiter", Json::object());
  Actor actor{who.value("name", std::string("Ерлан")), who.value("membershipId", Json()), nullptr};
  std::string order_id = body.value("orderId", "");
  Json result;
  if (action == "open") {
    result = open_table(body.value("tableId", ""), body, actor, status);
  } else if (action == "send") {
    Json b = {{"items", body.value("items", Json::array())}};
    result = table_action("rounds", order_id, "", b, actor, "", status);
  } else if (action == "move" || action == "precheck" || action == "void") {
    // Another till acts on the order as it stands now, with whatever approval it needs.
    auto it = orders_.find(order_id);
    Json b = body;
    if (it != orders_.end()) b["revision"] = it->second.value("revision", 0);
    result = table_action(action, order_id, body.value("itemId", ""), b, actor, "", status);
  } else if (action == "ready" || action == "close") {
    auto it = orders_.find(order_id);
    if (it == orders_.end()) return refusal(status, 404, "not_found", "Заказ не найден");
    Json& o = it->second;
    if (action == "ready") {
      // Without a roundId in the body, all rounds of the order are marked ready; the stations can
      // be narrowed by stationId as well.
      for (Json& r : o["rounds"]) {
        if (body.contains("roundId") && r["id"] != body["roundId"]) continue;
        r["readyAt"] = clock_->iso();
      }
      for (Json& s : o["stations"]) {
        if (body.contains("stationId") && s["stationId"] != body["stationId"]) continue;
        if (body.contains("roundId") && s["roundId"] != body["roundId"]) continue;
        s["readyAt"] = clock_->iso();
      }
    } else {
      // A status that closed() recognises, so the table is free for a new order from here on.
      o["status"] = "picked_up";
      o["closedAt"] = clock_->iso();
    }
    o["revision"] = o.value("revision", 0) + 1;
    status = 200;
    result = {{"order", o}};
  } else {
    return refusal(status, 400, "bad_request", "unknown action");
  }
  // open_table and table_action do not announce what they changed, so it is done here, as
  // table_route does for its own requests.
  if (status >= 200 && status < 300 && result.contains("order")) changed(result["order"]);
  return result;
}

// Condenses an order to what the floor plan shows. Members are mostly read with defaults, so an
// order without a waiter, payment or rounds still gives a summary.
Json OrderModel::floor_summary(const std::string& id, const Json& o) {
  const Json table = o.value("table", Json());
  const Json waiter = o.value("waiter", Json());
  const Json payment = o.value("payment", Json());
  const Json rounds = o.value("rounds", Json::array());
  std::int64_t ready = 0;
  // The flag is raised by a failure of the order's own record, of any round, or of a station in
  // the last round.
  bool problem = o.value("kitchen", Json::object()).value("status", "") == "failed";
  Json last_round_at = nullptr;
  for (const Json& r : rounds) {
    if (!r.value("readyAt", Json()).is_null()) ++ready;
    if (r.value("kitchen", Json::object()).value("status", "") == "failed") problem = true;
    // Overwritten on each pass, so the last round in the list counts; this relies on rounds being
    // appended as they are sent.
    last_round_at = r.value("sentAt", Json());
  }
  Json lines = Json::array();
  std::int64_t count = 0;
  for (const Json& l : o.value("items", Json::array())) {
    if (!l.value("voided", Json()).is_null()) continue;
    ++count;
    // The list stops at six lines while the count goes on: eight lines that are not voided give
    // six entries and a lineCount of 8.
    if (lines.size() < 6)
      lines.push_back({{"name", l.value("name", "")},
                       {"qty", l.value("qty", 1)},
                       {"roundNo", l.value("roundNo", Json())}});
  }
  // The stations of the last round, as the floor's card shows them.
  Json stations = Json::array();
  if (!rounds.empty()) {
    const Json last = rounds.back()["id"];
    for (const Json& s : o.value("stations", Json::array())) {
      if (s.value("roundId", Json()) != last) continue;
      std::string st = s.value("kitchen", Json::object()).value("status", "");
      if (st == "failed") problem = true;
      // Ready wins over a failed print in the state shown, though the failure has already raised
      // the problem flag above. Any status not named here, including an empty one, shows as
      // waiting.
      std::string state = !s.value("readyAt", Json()).is_null() ? "ready"
                          : st == "failed"                      ? "failed"
                          : st == "printed" || st == "screen"   ? "cooking"
                                                                : "waiting";
      stations.push_back(
          {{"stationId", s["stationId"]}, {"name", s["stationName"]}, {"state", state}});
    }
  }
  Json summary = {
      {"orderId", id},
      {"tableId", table.value("id", Json())},
      {"number", integer_or(o.value("number", Json()), 0)},
      {"guestCount", std::max<std::int64_t>(1, integer_or(o.value("guestCount", Json()), 1))},
      {"waiterName", waiter.is_object() ? waiter.value("name", Json()) : Json()},
      {"waiterMembershipId", waiter.is_object() ? waiter.value("membershipId", Json()) : Json()},
      {"total", integer_or(o.value("total", Json()), 0)},
      {"due", payment.is_object() ? integer_or(payment.value("due", Json()), 0) : 0},
      {"openedAt", o.value("createdAt", Json())},
      {"lastRoundAt", last_round_at},
      {"prechecked", o.value("prechecked", false)},
      {"kitchenProblem", problem},
      {"readyRounds", ready},
      {"revision", integer_or(o.value("revision", Json()), 0)},
      {"lines", lines},
      {"lineCount", count}};
  // Left out altogether when the last round has no station records, rather than sent as an empty
  // list.
  if (!stations.empty()) summary["stations"] = stations;
  return summary;
}

}  // namespace till::fake_cloud
