// OrderModel's side of the tables' QR menus: the guests' requests (orders that enter the bill only
// when staff accept them) and calls (bring the bill, come to the table), kept in the order model
// with the floor's halls: their lists and the actions on them. Accepting a request puts its lines
// into the table's open order as a new round, or into a new order at that table. Every change is
// published on the order stream ("table" messages, and "order" for the order an accepted request
// went into).
// POST /core/table-requests/{id}/accept and /reject, POST /core/table-calls/{id}/handle: an id
// not known answers 404; decided the same way before answers "changed": false; decided the other
// way answers 409 "already_rejected" or "already_accepted".
// The controls /__fake/table-request and /__fake/table-call (order_model.cpp) store a record over
// the usual defaults through put_guest_record.
#include <regex>
#include <set>

#include "json_reply.h"
#include "order_model.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

// The status goes out twice, as the HTTP status and as statusCode in the body. The reply is only
// written here; the caller still has to return true to say that the route was handled.
void conflict(httplib::Response& res, const std::string& code, const std::string& message) {
  send_json(res, 409, {{"statusCode", 409}, {"code", code}, {"message", message}});
}

// Null, text and fractional numbers all give the fallback, so a field stored as null behaves like
// one left out. A number parsed as 2.0 is not an integer here either.
std::int64_t int_or(const Json& v, std::int64_t fallback = 0) {
  return v.is_number_integer() ? v.get<std::int64_t>() : fallback;
}

// The contains check has to come first, because operator[] on a const object must not be given a
// missing key. An empty string is kept as text and does not become null.
Json text_or_null(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key] : Json();
}

// Copied into a new order and into each new round, so the two kitchen states change independently
// afterwards.
const Json kPendingKitchen = {{"status", "pending"},
                              {"reason", nullptr},
                              {"message", nullptr},
                              {"printedBy", nullptr},
                              {"updatedAt", nullptr}};

// The record of `id` in a list of requests or calls, or null.
Json* find_record(Json& list, const std::string& id) {
  // Entries that are not objects are skipped because value() throws on them. The result points
  // into the list itself, so writes through it change the stored record, and it must not be used
  // after the list grows.
  for (Json& e : list) {
    if (e.is_object() && e.value("id", Json()) == id) return &e;
  }
  return nullptr;
}

}  // namespace

// Turns a pending request into a round of an order and returns a copy of that order. It links the
// request to the order but leaves the request's status to guest_route, which calls it with mu_
// held and only for a pending request; a second call would add the lines again.
Json OrderModel::order_of_request(Json& request, const StaffMember& member) {
  // An order in one of these states no longer takes rounds, so the next accepted request at its
  // table opens a new order.
  static const std::set<std::string> closed = {"cancelled", "picked_up", "delivered"};
  const std::string table_id = text_member(request, "tableId");
  Json* order = nullptr;
  for (auto& [id, o] : orders_) {
    const Json table = o.value("table", Json());
    // Orders without a table may hold null here, hence the object check before the id is read. If
    // several open orders share the table, the first one met gets the round.
    if (table.is_object() && text_member(table, "id") == table_id &&
        closed.count(text_member(o, "status")) == 0) {
      order = &o;
      break;
    }
  }
  // Remembered before the pointer is set below, because the published message has to tell
  // "created" from "updated".
  bool created = order == nullptr;
  if (created) {
    std::string id = new_id();
    // The new order starts with zero sums, no items and no rounds, so the code below fills it
    // exactly as it extends an existing one. The guest count is at least 1: null or 0 in the
    // request gives 1, while 4 stays 4.
    orders_[id] = {
        {"id", id},
        {"number", next_number_++},
        {"locationId", request["locationId"]},
        {"locationName", "Центр"},
        {"type", "dine_in"},
        {"status", "accepted"},
        {"source", "staff"},
        {"currency", "KZT"},
        {"subtotal", 0},
        {"deliveryFee", 0},
        {"total", 0},
        {"comment", nullptr},
        {"createdAt", clock_->iso()},
        {"scheduledFor", nullptr},
        {"address", nullptr},
        {"zoneId", nullptr},
        {"guest", nullptr},
        {"kitchen", kPendingKitchen},
        {"items", Json::array()},
        {"payments", Json::array()},
        {"table",
         {{"id", table_id},
          {"name", request.value("tableName", "")},
          {"hallName", request.value("hallName", "")}}},
        {"guestCount", std::max<std::int64_t>(1, int_or(request.value("guestCount", Json()), 1))},
        {"waiter", {{"membershipId", nullptr}, {"name", member.name}}},
        {"rounds", Json::array()},
        {"revision", 0},
    };
    order = &orders_[id];
  }
  Json& o = *order;
  // An order stored without a rounds array gets one here, and its first round is then number 1.
  // With two rounds already present the new one is number 3.
  if (!o.contains("rounds") || !o["rounds"].is_array()) o["rounds"] = Json::array();
  std::int64_t no = static_cast<std::int64_t>(o["rounds"].size()) + 1;
  std::string round_id = new_id();
  o["rounds"].push_back({{"id", round_id},
                         {"no", no},
                         {"sentAt", clock_->iso()},
                         {"staffName", member.name},
                         {"comment", text_or_null(request, "comment")},
                         {"kitchen", kPendingKitchen},
                         {"readyAt", nullptr},
                         {"servedAt", nullptr}});
  std::int64_t added = 0;
  // Each line becomes a new item with its own id, even when two lines are identical; nothing is
  // merged.
  for (const Json& line : request.value("lines", Json::array())) {
    Json modifiers = Json::array();
    // A modifier without a quantity counts as one, and one without a price difference as zero.
    for (const Json& m : line.value("modifiers", Json::array())) {
      modifiers.push_back({{"modifierId", m.value("modifierId", Json())},
                           {"groupName", ""},
                           {"name", m.value("name", "")},
                           {"qty", int_or(m.value("qty", Json()), 1)},
                           {"priceDelta", int_or(m.value("priceDelta", Json()))}});
    }
    // The line's own total is used as it stands and is not worked out from unitPrice and qty. A
    // line without an integer total adds nothing to the order.
    std::int64_t total = int_or(line.value("total", Json()));
    added += total;
    o["items"].push_back({{"id", new_id()},
                          {"menuItemId", line.value("menuItemId", Json())},
                          {"name", line.value("name", "")},
                          {"unitPrice", int_or(line.value("unitPrice", Json()))},
                          {"qty", int_or(line.value("qty", Json()), 1)},
                          {"total", total},
                          {"comment", text_or_null(line, "comment")},
                          {"modifiers", modifiers},
                          {"roundId", round_id},
                          {"roundNo", no}});
  }
  // The same amount goes onto both sums, so a difference already between them, such as a delivery
  // fee, is kept. Two lines of 3000 take a new order from 0 to 6000 in both.
  o["subtotal"] = int_or(o.value("subtotal", Json())) + added;
  o["total"] = int_or(o.value("total", Json())) + added;
  // Runs once items and sums are in place and before the order is published and copied for the
  // answer, so both carry its result.
  summarise(o);
  // The request is the stored record, so these links persist. A repeated accept finds the order
  // again through orderId.
  request["orderId"] = o["id"];
  request["orderNumber"] = o["number"];
  request["roundNo"] = no;
  publish("order", {{"kind", created ? "created" : "updated"}, {"order", o}});
  return o;
}

// Returns true once an answer has been written and false when the method or path does not belong
// here. The lock is held throughout, so two calls for one request cannot both see it pending.
bool OrderModel::guest_route(const StaffMember& member, const httplib::Request& req,
                             httplib::Response& res) {
  // The pattern lets any verb follow either collection; wrong pairs are sorted out after the
  // lookup.
  static const std::regex action(
      "^/core/(table-requests|table-calls)/([^/]+)/(accept|reject|handle)$");
  std::lock_guard<std::mutex> l(mu_);
  const std::string& path = req.path;
  if (req.method == "GET" && (path == "/core/table-requests" || path == "/core/table-calls")) {
    bool requests = path == "/core/table-requests";
    // Without a locationId the records of all locations are listed. Decided requests and handled
    // calls stay stored but are left out.
    std::string location = req.get_param_value("locationId");
    Json list = Json::array();
    for (const Json& x : requests ? requests_ : calls_) {
      if (!location.empty() && text_member(x, "locationId") != location) continue;
      if (text_member(x, "status") == (requests ? "pending" : "open")) list.push_back(x);
    }
    send_json(res, 200, {{requests ? "requests" : "calls", list}});
    return true;
  }
  std::smatch m;
  if (req.method != "POST" || !std::regex_match(path, m, action)) return false;
  const bool request = m[1].str() == "table-requests";
  const std::string id = m[2].str();
  const std::string verb = m[3].str();
  Json* found = find_record(request ? requests_ : calls_, id);
  // A verb of the other collection, such as handle on a request or accept on a call, gets the same
  // 404 as an unknown id.
  if (found == nullptr || (request ? verb == "handle" : verb != "handle")) {
    send_json(res, 404, {{"code", "not_found"}, {"message", "Not found"}});
    return true;
  }
  Json& x = *found;
  const std::string status = text_member(x, "status");
  if (!request) {
    // The first handling stands: its time and name are not overwritten, and nothing is published
    // again.
    if (status == "handled") return send_json(res, 200, {{"call", x}, {"changed", false}}), true;
    x["status"] = "handled";
    x["handledAt"] = clock_->iso();
    x["handledByName"] = member.name;
    publish("table", {{"kind", "call"}, {"call", x}});
    send_json(res, 200, {{"call", x}, {"changed", true}});
    return true;
  }
  if (verb == "accept") {
    // A repeated accept adds no round. It answers the order as it is now, including later changes,
    // or null when that order is no longer stored.
    if (status == "accepted") {
      auto order = orders_.find(text_member(x, "orderId"));
      return send_json(res, 200,
                       {{"request", x},
                        {"order", order == orders_.end() ? Json() : order->second},
                        {"changed", false}}),
             true;
    }
    if (status != "pending")
      return conflict(res, "already_rejected", "Заказ гостя уже отклонён"), true;
    // This comes before the request's own fields change because it fills in orderId, orderNumber
    // and roundNo, which the message and the answer below must contain. On the stream the "order"
    // message therefore precedes the "table" one.
    Json order = order_of_request(x, member);
    x["status"] = "accepted";
    x["decidedAt"] = clock_->iso();
    x["decidedByName"] = member.name;
    publish("table", {{"kind", "request"}, {"request", x}});
    send_json(res, 200, {{"request", x}, {"order", order}, {"changed", true}});
    return true;
  }
  // A cancelled request counts as already refused, so rejecting it changes nothing, whereas
  // accepting it answers 409.
  if (status == "rejected" || status == "cancelled")
    return send_json(res, 200, {{"request", x}, {"changed", false}}), true;
  if (status != "pending") return conflict(res, "already_accepted", "Заказ гостя уже принят"), true;
  // Parsing does not throw: an empty or malformed body gives a value that is not an object, and
  // the request is rejected with a null reason.
  Json body = Json::parse(req.body, nullptr, false);
  x["status"] = "rejected";
  x["decidedAt"] = clock_->iso();
  x["decidedByName"] = member.name;
  x["reason"] = body.is_object() ? text_or_null(body, "reason") : Json();
  publish("table", {{"kind", "request"}, {"request", x}});
  send_json(res, 200, {{"request", x}, {"changed", true}});
  return true;
}

// The body is taken by value because the publish flag is removed from it; the flag steers this
// call and must not end up in the record. Without the flag the record is published.
Json OrderModel::put_guest_record(bool request, Json body) {
  bool publish_it = body.value("publish", true);
  body.erase("publish");
  // A request or call as the server holds it: the test's fields over the usual defaults.
  Json x = request
               ? Json{{"status", "pending"},  {"createdAt", clock_->iso()}, {"guestCount", nullptr},
                      {"comment", nullptr},   {"lines", Json::array()},     {"total", 0},
                      {"orderId", nullptr},   {"orderNumber", nullptr},     {"roundNo", nullptr},
                      {"decidedAt", nullptr}, {"decidedByName", nullptr},   {"reason", nullptr}}
               : Json{{"status", "open"},
                      {"createdAt", clock_->iso()},
                      {"handledAt", nullptr},
                      {"handledByName", nullptr}};
  // The test's fields win at the top level, and an explicit null replaces a default too.
  x.update(body);
  Json& list = request ? requests_ : calls_;
  // A known id has its whole record replaced, not merged with the old one. Storing an accepted
  // request again without a status makes it pending and clears its order links.
  if (Json* known = find_record(list, text_member(x, "id"))) {
    *known = x;
  } else {
    list.push_back(x);
  }
  if (publish_it)
    publish("table", request ? Json{{"kind", "request"}, {"request", x}}
                             : Json{{"kind", "call"}, {"call", x}});
  return x;
}

}  // namespace till::fake_cloud
