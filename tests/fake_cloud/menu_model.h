// MenuModel: the fake cloud's catalogue and the one price rule every order route uses. It holds
// the menu (organisation, locations with their prices, stops and stopped modifiers, categories,
// items, modifier groups), the availability of each location's services, the delivery zones and
// the guests known by phone, and prices an order request from them: the quote, the order
// creation and the check of operations the tills applied all ask `price`.
// Routes: GET /core/menu, GET /core/locations/{id}/availability, GET /core/delivery-zones,
// GET /core/guests/lookup, POST /core/orders/quote (422 with an OrderRefusal body).
// Control routes under /__fake/ (see handle_control) change it per test; every change of the menu
// raises its revision (shown in the heartbeat's revisions) and calls the change listener, which
// the fake cloud turns into a "catalog" message on the order stream.
// Part of FakeCloud (fake_cloud.h); thread-safe.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "location_id.h"
#include "server_clock.h"
#include "staff_model.h"
#include "sync_model.h"

namespace till::fake_cloud {

// The location every order falls back to, and the menu's only location unless a test adds more.
inline constexpr const char* kMenuLocationId = kLocationId;

struct PriceResult {
  int status = 200;     // 200: `body` is an OrderQuote; 422: an OrderRefusal; 400: bad request
  nlohmann::json body;  // the quote or the refusal
};

// An amount of minor units (tiyn) as the server writes money in its texts: whole tenge in groups
// of three, the tiyn after a comma only when there are any, then the tenge sign, the groups
// and the sign set off by no-break spaces ("3 000 ₸", "5,50 ₸").
std::string money_text(std::int64_t minor);

class MenuModel {
 public:
  MenuModel(std::shared_ptr<ServerClock> clock, std::shared_ptr<StaffModel> staff);

  nlohmann::json menu() const;
  std::int64_t revision() const;
  // Called (without the model's lock) after each change of the menu or availability, with the
  // kinds changed ("menu" or "availability").
  void on_change(std::function<void(const std::string& kind)> listener);

  // An item on the menu at the default location with this price (added or replaced).
  void put_item(const std::string& id, const std::string& name, std::int64_t price);
  // The IANA zone of a location ("timezone" of the location, else of the organisation, else UTC).
  std::string time_zone(const std::string& location_id) const;
  // Applies a change (see handle_control); false with a message for a change it cannot read.
  bool change(const nlohmann::json& change, std::string& error);

  // The request priced from the menu as it stands: lines {menuItemId, qty, modifiers
  // [{modifierId, qty}]}, type and manualDelivery.zoneId (or delivery.zoneId).
  PriceResult price(const nlohmann::json& request) const;
  // The kitchen station {id, name} an item names (its stationId among the menu's stations), or
  // null; and how many stations the menu has.
  nlohmann::json item_station(const std::string& item_id) const;
  std::size_t station_count() const;
  // The delivery zone `zone_id` of a location, or null.
  nlohmann::json zone(const std::string& location_id, const std::string& zone_id) const;
  // For each applied order.create: whether its lines and figures equal the menu's price now.
  nlohmann::json price_checks(const std::vector<AppliedOp>& applied) const;

  bool handle_route(bool authorized, const httplib::Request& req, httplib::Response& res);
  // POST /__fake/menu {menu: whole snapshot} or any of {locationPrices: {itemId: price},
  //   stops: [{itemId, until (time or null)}], unstop: [itemId], notSold: [itemId],
  //   stoppedModifierIds: [...], groups: [ModifierGroup], items: [item], stations: [station],
  //   timeZone, locationId};
  // POST /__fake/availability {locationId?, service, ...fields of its ServiceAvailability};
  // POST /__fake/zones {locationId?, zones}; POST /__fake/guest {phone, name, ordersCount};
  // GET /__fake/order-price-checks needs the applied operations: see FakeCloud.
  bool handle_control(const httplib::Request& req, httplib::Response& res);

 private:
  PriceResult price_locked(const nlohmann::json& request) const;
  nlohmann::json* location(const std::string& id);  // locked
  const nlohmann::json* location(const std::string& id) const;
  void changed(const std::string& kind);  // unlocked

  mutable std::mutex mu_;
  std::shared_ptr<ServerClock> clock_;
  std::shared_ptr<StaffModel> staff_;
  nlohmann::json menu_;
  std::map<std::string, nlohmann::json> availability_;  // location id -> Availability
  std::map<std::string, nlohmann::json> zones_;         // location id -> list of zones
  std::map<std::string, nlohmann::json> guests_;        // normalised phone -> GuestProfile
  std::int64_t revision_ = 1;
  std::function<void(const std::string&)> listener_;
};

// "+7" and ten digits for a Kazakh number typed with or without 8/7 and any separators; empty
// when the text has not exactly ten digits after them.
std::string normalise_phone(const std::string& text);

}  // namespace till::fake_cloud
