// OrderModel's reads of many orders: the orders feed GET /core/orders (pages of a settable size,
// ordered by id, the next page named by nextCursor; a switch makes the paged request answer 400 so
// that the till falls back to the plain list) and the floor GET /core/floor (the halls a test set,
// the open orders that stand at a table, summarised, and the guests' pending requests and calls).
#include <set>

#include "order_model.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

std::int64_t whole_or(const Json& v, std::int64_t fallback) {
  return v.is_number_integer() ? v.get<std::int64_t>() : fallback;
}

}  // namespace

void OrderModel::set_feed(std::size_t page_size, bool refuse_paging) {
  std::lock_guard<std::mutex> l(mu_);
  feed_page_size_ = page_size == 0 ? 1 : page_size;
  feed_refuses_paging_ = refuse_paging;
}

Json OrderModel::feed_page(const httplib::Request& req, int& status) const {
  bool paged = req.has_param("view") || req.has_param("limit") || req.has_param("cursor");
  if (paged && feed_refuses_paging_) {
    status = 400;
    return {{"code", "bad_request"}, {"message", "unknown query parameters"}};
  }
  std::string location = req.get_param_value("locationId");
  std::size_t size = feed_page_size_;
  if (req.has_param("limit")) {
    long asked = std::strtol(req.get_param_value("limit").c_str(), nullptr, 10);
    if (asked > 0 && static_cast<std::size_t>(asked) < size) size = static_cast<std::size_t>(asked);
  }
  std::string cursor = req.get_param_value("cursor");
  Json list = Json::array();
  Json next = nullptr;
  for (auto it = cursor.empty() ? orders_.begin() : orders_.upper_bound(cursor);
       it != orders_.end(); ++it) {
    if (!location.empty() && text_member(it->second, "locationId") != location) continue;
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

Json OrderModel::floor(const std::string& location_id) const {
  static const std::set<std::string> closed = {"cancelled", "picked_up", "delivered", "closed"};
  Json open = Json::array();
  for (const auto& [id, o] : orders_) {
    const Json table = o.value("table", Json());
    const Json table_id = table.is_object() ? table.value("id", Json()) : Json();
    if (!table_id.is_string() || closed.count(text_member(o, "status")) != 0) continue;
    const Json waiter = o.value("waiter", Json());
    const Json payment = o.value("payment", Json());
    open.push_back(
        {{"orderId", id},
         {"tableId", table_id},
         {"number", whole_or(o.value("number", Json()), 0)},
         {"guestCount", std::max<std::int64_t>(1, whole_or(o.value("guestCount", Json()), 1))},
         {"waiterName", waiter.is_object() ? waiter.value("name", Json()) : Json()},
         {"waiterMembershipId", waiter.is_object() ? waiter.value("membershipId", Json()) : Json()},
         {"total", whole_or(o.value("total", Json()), 0)},
         {"due", payment.is_object() ? whole_or(payment.value("due", Json()), 0) : 0},
         {"openedAt", o.value("createdAt", Json(clock_->iso()))},
         {"lastRoundAt", nullptr},
         {"prechecked", whole_or(o.value("precheckCount", Json()), 0) > 0},
         {"kitchenProblem", false},
         {"readyRounds", 0},
         {"revision", whole_or(o.value("revision", Json()), 0)}});
  }
  // The guests' pending requests and open calls from the tables' QR menus (table_requests.cpp).
  Json requests = Json::array();
  Json calls = Json::array();
  for (const auto& [id, r] : table_requests_) {
    if (text_member(r, "status") == "pending" && (location_id.empty() || text_member(r, "locationId") == location_id)) requests.push_back(r);
  }
  for (const auto& [id, c] : table_calls_) {
    if (text_member(c, "status") == "open" && (location_id.empty() || text_member(c, "locationId") == location_id)) calls.push_back(c);
  }
  return {{"locationId", location_id},
          {"currency", "KZT"},
          {"grid", {{"cols", 12}, {"rows", 8}}},
          {"serviceCharge", {{"enabled", false}, {"percent", 0}}},
          {"halls", halls_},
          {"openOrders", open},
          {"tableRequests", requests},
          {"tableCalls", calls}};
}

}  // namespace till::fake_cloud
