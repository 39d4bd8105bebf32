// OrderModel's reads of many orders: the orders feed GET /core/orders (pages of a settable size,
// ordered by id, the next page named by nextCursor; a switch makes the paged request answer 400 so
// that the till falls back to the plain list) and the floor GET /core/floor (the location's halls
// and tables, the open orders that stand at a table summarised, the pending requests and open
// calls).
#include <set>

#include "order_model.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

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
  Json halls = Json::array();
  for (const Json& h : halls_) {
    if (text_member(h, "locationId") == location_id) halls.push_back(h);
  }
  Json open = Json::array();
  for (const auto& [id, o] : orders_) {
    const Json table = o.value("table", Json());
    const Json table_id = table.is_object() ? table.value("id", Json()) : Json();
    if (!table_id.is_string() || closed.count(text_member(o, "status")) != 0) continue;
    if (text_member(o, "locationId") != location_id) continue;
    open.push_back(floor_summary(id, o));
  }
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
