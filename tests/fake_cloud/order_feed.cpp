// OrderModel's reads of many orders: the orders feed GET /core/orders (pages of a settable size,
// ordered by id, the next page named by nextCursor; a switch makes the paged request answer 400 so
// that the till falls back to the plain list), the order history GET /core/orders/history (one
// location's orders of a range of business days, newest first, filtered, in pages named by an
// opaque cursor) and the floor GET /core/floor (the location's halls and tables, the open orders
// that stand at a table summarised, the pending requests and open calls).
#include <algorithm>
#include <regex>
#include <set>

#include "core/iso_time.h"
#include "core/utf8.h"
#include "order_model.h"
#include "zone_day.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

void OrderModel::set_feed(std::size_t page_size, bool refuse_paging) {
  std::lock_guard<std::mutex> l(mu_);
  // A size of 0 would make feed_page see a full page before its first order and then take the last
  // element of an empty list, so 1 is the least.
  feed_page_size_ = page_size == 0 ? 1 : page_size;
  feed_refuses_paging_ = refuse_paging;
}

// Reads orders_ and the feed settings without taking the lock that set_feed takes, so the caller
// has to hold mu_. The same goes for history_page and floor.
Json OrderModel::feed_page(const httplib::Request& req, int& status) const {
  // Any one of the three parameters asks for pages. Without them the answer is the full list and
  // has no nextCursor member at all.
  bool paged = req.has_param("view") || req.has_param("limit") || req.has_param("cursor");
  if (paged && feed_refuses_paging_) {
    status = 400;
    return {{"code", "bad_request"}, {"message", "unknown query parameters"}};
  }
  std::string location = req.get_param_value("locationId");
  std::size_t size = feed_page_size_;
  if (req.has_param("limit")) {
    long asked = std::strtol(req.get_param_value("limit").c_str(), nullptr, 10);
    // The limit can only lower the set size: with pages of 2, limit=1 gives 1 and limit=50 still
    // gives 2. Text that is not a number reads as 0 and is ignored.
    if (asked > 0 && static_cast<std::size_t>(asked) < size) size = static_cast<std::size_t>(asked);
  }
  std::string cursor = req.get_param_value("cursor");
  Json list = Json::array();
  Json next = nullptr;
  // upper_bound starts strictly after the cursor, so the next page neither repeats that order nor
  // needs it to exist still. This rests on orders_ being sorted by the same id that nextCursor
  // hands out.
  for (auto it = cursor.empty() ? orders_.begin() : orders_.upper_bound(cursor);
       it != orders_.end(); ++it) {
    if (!location.empty() && text_member(it->second, "locationId") != location) continue;
    // Checked after the location filter and before adding, so a cursor is given only when another
    // matching order really follows. With pages of 2 and exactly two matches, the loop ends and
    // next stays null.
    if (paged && list.size() == size) {
      next = list.back()["id"];
      break;
    }
    list.push_back(it->second);
  }
  status = 200;
  Json page = {{"orders", list}};
  if (paged) page["nextCursor"] = next;
  return page;
}

// When both switches are on, missing wins, since history_page tests it first.
void OrderModel::set_history(bool missing, bool forbidden) {
  std::lock_guard<std::mutex> l(mu_);
  history_missing_ = missing;
  history_forbidden_ = forbidden;
}

// Works in stages: the switches, then the checks of the parameters, then one pass over the orders
// that collects matches, then the sort and the cut of one page. No order is read until the whole
// query has been accepted.
Json OrderModel::history_page(const httplib::Request& req, int& status) const {
  static const std::regex date("^\\d{4}-\\d{2}-\\d{2}$");
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",
                               std::regex::icase);
  static const std::set<std::string> states = {"open", "closed", "cancelled"};
  static const std::set<std::string> types = {"delivery", "pickup", "dine_in"};
  static const std::set<std::string> channels = {"till", "online", "aggregator"};
  static const std::set<std::string> payments = {"cash",     "card",     "transfer",
                                                 "kaspi_qr", "halyk_qr", "unpaid"};
  // Sets the status and builds the body in one go, so each check can leave with a single return.
  auto bad = [&](const std::string& message) {
    status = 400;
    return Json{{"statusCode", 400}, {"code", "bad_request"}, {"message", message}};
  };
  if (history_missing_) {
    status = 404;
    return {{"statusCode", 404}, {"code", "not_found"}, {"message", "Not found"}};
  }
  if (history_forbidden_) {
    status = 403;
    return {{"statusCode", 403}, {"code", "forbidden"}, {"message", "Недостаточно прав"}};
  }
  auto param = [&](const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
  };
  std::string location = param("locationId");
  std::string from = param("from");
  std::string to = param("to");
  if (!std::regex_match(location, uuid)) return bad("locationId must be a UUID");
  if (!std::regex_match(from, date) || !std::regex_match(to, date))
    return bad("from and to must be dates");
  // Trimmed before it is counted, so a query of spaces alone turns the filter off. The limit is in
  // characters because a Cyrillic letter takes two bytes in UTF-8.
  std::string q = trim_white_space(param("q"));
  if (utf8_char_count(q) > 50) return bad("q must be at most 50 characters");
  std::string state = param("state"), type = param("type"), channel = param("channel"),
              payment = param("payment");
  // Asks whether the parameter is present, not whether it has text: an empty "state=" is refused,
  // while leaving it out means no filter.
  if (req.has_param("state") && states.count(state) == 0) return bad("unknown state");
  if (req.has_param("type") && types.count(type) == 0) return bad("unknown type");
  if (req.has_param("channel") && channels.count(channel) == 0) return bad("unknown channel");
  if (req.has_param("payment") && payments.count(payment) == 0) return bad("unknown payment");
  long limit = 30;
  if (req.has_param("limit")) {
    const std::string& text = req.get_param_value("limit");
    char* end = nullptr;
    limit = std::strtol(text.c_str(), &end, 10);
    // The end pointer must reach the end of the text, so "30x" is refused. Unlike the feed, a
    // limit out of range is an error here and is not ignored.
    if (text.empty() || *end != '\0' || limit < 1 || limit > 100)
      return bad("limit must be 1 to 100");
  }
  // The cursor is opaque to the till: the position after which the next page starts.
  std::size_t start = 0;
  if (req.has_param("cursor")) {
    const std::string& cursor = req.get_param_value("cursor");
    if (cursor.size() < 1 || cursor.size() > 200 || cursor.rfind("h1.", 0) != 0)
      return bad("bad cursor");
    char* end = nullptr;
    // Skips the three characters of "h1.", so "h1.30" starts at position 30 of the sorted matches.
    start = std::strtoul(cursor.c_str() + 3, &end, 10);
    if (*end != '\0') return bad("bad cursor");
  }
  const std::string zone = menu_->time_zone(location);
  static const std::set<std::string> finished = {"delivered", "picked_up"};
  std::vector<const Json*> found;
  for (const auto& [id, o] : orders_) {
    if (text_member(o, "locationId") != location) continue;
    auto created = parse_iso_time_ms(text_member(o, "createdAt"));
    if (!created) continue;
    // The day is the local one of the location: an order created at 20:00 UTC on the 13th belongs
    // to the 14th in a zone at UTC+5.
    std::string day = date_in_zone(*created, zone);
    // Both ends are included. Comparing text works because the dates have a fixed width with the
    // year first; a from later than to simply matches nothing.
    if (day < from || day > to) continue;
    std::string st = text_member(o, "status");
    if (!state.empty()) {
      // Any status other than cancelled and the two finished ones counts as open.
      std::string group = st == "cancelled" ? "cancelled" : finished.count(st) ? "closed" : "open";
      if (group != state) continue;
    }
    if (!type.empty() && text_member(o, "type") != type) continue;
    if (!channel.empty()) {
      std::string src = text_member(o, "source");
      std::string group = src == "aggregator"                       ? "aggregator"
                          : (src == "storefront" || src == "agent") ? "online"
                                                                    : "till";
      if (group != channel) continue;
    }
    if (!payment.empty()) {
      const Json summary = o.value("payment", Json());
      bool match = false;
      if (payment == "unpaid") {
        // An order without a payment summary counts as unpaid, the same as one whose summary says
        // so.
        match = !summary.is_object() || text_member(summary, "status") == "unpaid";
      } else {
        // One matching entry is enough, so an order paid partly in cash and partly by card is
        // found under both. Entries of another kind do not count.
        for (const Json& p : o.value("payments", Json::array())) {
          if (text_member(p, "kind") == "payment" && text_member(p, "method") == payment)
            match = true;
        }
      }
      if (!match) continue;
    }
    if (!q.empty()) {
      // The number becomes text so that q can match any part of it: "12" finds 112 and 128. A
      // missing number becomes an empty string, which no query matches.
      std::string number = o.value("number", Json()).is_number_integer()
                               ? std::to_string(o["number"].get<std::int64_t>())
                               : "";
      const Json ext = o.value("external", Json());
      std::string external = ext.is_object() ? text_member(ext, "externalNumber") : "";
      if (number.find(q) == std::string::npos && external.find(q) == std::string::npos) continue;
    }
    // Keeps pointers into orders_ instead of copies, so the map must not change until the page is
    // built.
    found.push_back(&o);
  }
  // Newest first; the id breaks ties so that pages never overlap.
  std::sort(found.begin(), found.end(), [](const Json* a, const Json* b) {
    // Times are compared as text, which follows time only while the orders write createdAt in one
    // form and zone.
    std::string ca = text_member(*a, "createdAt"), cb = text_member(*b, "createdAt");
    if (ca != cb) return ca > cb;
    return text_member(*a, "id") > text_member(*b, "id");
  });
  Json list = Json::array();
  for (std::size_t i = start; i < found.size() && list.size() < static_cast<std::size_t>(limit);
       ++i) {
    list.push_back(*found[i]);
  }
  // With 65 matches and a limit of 30 the cursors are h1.30, h1.60 and then null, the last page
  // holding 5. A start past the end gives an empty page and a null cursor.
  std::size_t after = start + list.size();
  status = 200;
  return {{"orders", list},
          {"nextCursor", after < found.size() ? Json("h1." + std::to_string(after)) : Json()}};
}

Json OrderModel::floor(const std::string& location_id) const {
  static const std::set<std::string> closed = {"cancelled", "picked_up", "delivered", "closed"};
  Json halls = Json::array();
  for (const Json& h : halls_) {
    if (text_member(h, "locationId") == location_id) halls.push_back(h);
  }
  Json open = Json::array();
  for (const auto& [id, o] : orders_) {
    const Json table = o.value("table", Json());
    // The type is tested first because value() throws on anything but an object, and an order may
    // carry a null table. Orders without a table id of type string are left out of the floor.
    const Json table_id = table.is_object() ? table.value("id", Json()) : Json();
    if (!table_id.is_string() || closed.count(text_member(o, "status")) != 0) continue;
    if (text_member(o, "locationId") != location_id) continue;
    open.push_back(floor_summary(id, o));
  }
  // Shared by requests and calls, which differ only in the status that keeps them on the floor:
  // "pending" for the one, "open" for the other.
  auto of_location = [&](const Json& list, const char* status_key, const char* status) {
    Json out = Json::array();
    for (const Json& e : list) {
      if (text_member(e, "locationId") == location_id && text_member(e, status_key) == status)
        out.push_back(e);
    }
    return out;
  };
  return {{"locationId", location_id},
          {"currency", "KZT"},
          {"grid", {{"cols", 12}, {"rows", 8}}},
          {"serviceCharge", service_charge_},
          {"halls", halls},
          {"openOrders", open},
          {"tableRequests", of_location(requests_, "status", "pending")},
          {"tableCalls", of_location(calls_, "status", "open")}};
}

}  // namespace till::fake_cloud
