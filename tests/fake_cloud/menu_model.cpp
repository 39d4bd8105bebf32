/*
 * Holds a menu, service availability, delivery zones and guests in memory, and prices orders
 * against them. The control routes and put_item() edit this state; the device routes read it, and
 * quotes and the check of applied orders share one pricing routine. One mutex guards the state and
 * is not recursive, so helpers that expect it held must not be mixed with public methods that take
 * it. Menu, availability and zone edits end by telling the listener, after the lock is released.
 */
#include "menu_model.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <utility>

#include "json_reply.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

// The 422 is repeated inside the body, next to a code for programs and a message for people.
Json refusal(const std::string& code, const std::string& message, Json details = Json::object()) {
  return {{"statusCode", 422}, {"code", code}, {"message", message}, {"details", std::move(details)}};
}

// Used when a request is well formed but cannot be sold as asked. Malformed requests go through
// bad_request() and get 400, so the status alone tells the two apart.
PriceResult refused(const std::string& code, const std::string& message,
                    Json details = Json::object()) {
  return {422, refusal(code, message, std::move(details))};
}

PriceResult bad_request(const std::string& message) {
  return {400, {{"code", "bad_request"}, {"message", message}}};
}

// Judges the JSON type, not the value: 2 is whole, while 2.0 and "2" are not.
bool is_whole(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// Keeps an amount and its currency sign from being split across two lines.
constexpr const char* kNoBreakSpace = "\u00a0";

std::int64_t whole_or(const Json& v, std::int64_t fallback) {
  return is_whole(v) ? v.get<std::int64_t>() : fallback;
}

// The default is a service that is open and takes orders, with no closing times. Control requests
// overwrite single fields of it.
Json service(const std::string& name) {
  return {{"service", name},        {"configured", true},   {"isOpen", true},
          {"acceptingOrders", true}, {"reason", nullptr},    {"closesAt", nullptr},
          {"lastOrderAt", nullptr},  {"nextOpensAt", nullptr},
          {"preorder", {{"allowed", true}, {"earliest", nullptr}}},
          {"note", nullptr}};
}

Json item_of(const std::string& id, const std::string& name, std::int64_t price) {
  return {{"id", id},
          {"categoryId", "00000000-0000-4000-8000-00000000c001"},
          {"name", name},
          {"description", nullptr},
          {"imageUrl", nullptr},
          {"images", nullptr},
          {"basePrice", price},
          {"attributes", Json::array()},
          {"modifierGroupIds", Json::array()}};
}

// An item needs this entry at a location, besides its entry in the menu's items, before it can be
// priced there.
Json location_item(const std::string& id, std::int64_t price) {
  return {{"itemId", id}, {"price", price}, {"isAvailable", true}, {"stopped", false},
          {"stopUntil", nullptr}};
}

// Replaces the element with the same id, or appends it.
void upsert(Json& list, const Json& element, const char* key = "id") {
  // An element without the key reads as "", so two elements that both lack it count as the same
  // one.
  for (Json& e : list) {
    if (e.value(key, "") == element.value(key, "")) {
      e = element;
      return;
    }
  }
  list.push_back(element);
}

// Returns a pointer into the list itself, so writes through it change the menu. Appending to the
// list can invalidate it; use it before the next push_back. Null means no match.
Json* find_by(Json& list, const std::string& value, const char* key = "id") {
  for (Json& e : list) {
    if (e.value(key, "") == value) return &e;
  }
  return nullptr;
}

const Json* find_by(const Json& list, const std::string& value, const char* key = "id") {
  for (const Json& e : list) {
    if (e.value(key, "") == value) return &e;
  }
  return nullptr;
}

// Percent-decoding of a query value ('+' is a space).
std::string url_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // For example, "%2B7+701" decodes to "+7 701".
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Both characters were checked to be hex digits, so stoi cannot throw. An incomplete or
      // non-hex escape falls to the branch below and is kept as typed.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Formats hundredths for display: 123456789 gives "1 234 567,89 ₸", and 150000 gives "1 500 ₸"
// because a zero fraction is dropped. The gaps are no-break spaces.
std::string money_text(std::int64_t minor) {
  std::string sign = minor < 0 ? "-" : "";
  // The negation is done on the unsigned value because the smallest int64 has no positive
  // counterpart, and negating it as signed would overflow.
  std::uint64_t amount =
      minor < 0 ? 0 - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
  std::string digits = std::to_string(amount / 100);
  std::string whole;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A gap goes in wherever the number of digits left is a multiple of three: with seven digits,
    // before the second and the fifth. The i > 0 test prevents a leading gap for lengths such as 3
    // or 6.
    if (i > 0 && (digits.size() - i) % 3 == 0) whole += kNoBreakSpace;
    whole += digits[i];
  }
  std::string tiyn;
  if (amount % 100 != 0) {
    // Pads to two digits, so 5 hundredths read ",05" and not ",5".
    tiyn = "," + std::string(amount % 100 < 10 ? "0" : "") + std::to_string(amount % 100);
  }
  return sign + whole + tiyn + kNoBreakSpace + "\u20b8";
}

// Brings the spellings of a phone to one key, so that guests are stored and looked up alike: "8
// (700) 000-00-00" becomes "+77000000000". An empty result means the text is not usable as a
// phone.
std::string normalise_phone(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  // Only an eleven-digit number loses its first digit. A ten-digit one that starts with 7 is
  // already without the prefix and stays whole.
  if (digits.size() == 11 && (digits[0] == '7' || digits[0] == '8')) digits = digits.substr(1);
  if (digits.size() != 10) return "";
  return "+7" + digits;
}

MenuModel::MenuModel(std::shared_ptr<ServerClock> clock, std::shared_ptr<StaffModel> staff)
    : clock_(std::move(clock)), staff_(std::move(staff)) {
  menu_ = {
      {"organization",
       {{"id", "00000000-0000-4000-8000-00000000e001"},
        {"name", "Кафе"},
        {"slug", "cafe"},
        {"currency", "KZT"},
        {"timezone", "Asia/Almaty"}}},
      {"locations",
       Json::array({{{"id", kMenuLocationId},
                     {"name", "Центр"},
                     {"country", "KZ"},
                     {"city", "Алматы"},
                     {"address", "Абая, 1"},
                     {"timezone", "Asia/Almaty"},
                     {"items", Json::array()},
                     {"stoppedModifierIds", Json::array()}}})},
      {"categories",
       Json::array({{{"id", "00000000-0000-4000-8000-00000000c001"}, {"name", "Меню"}, {"sort", 0}}})},
      {"items", Json::array()},
      {"modifierGroups", Json::array()},
  };
  // Each starting item is entered twice, in the menu and at the location, because pricing looks it
  // up in both and takes the price from the location.
  for (auto [id, name, price] : {std::tuple{"00000000-0000-4000-8000-00000000b001", "Лагман", 1500},
                                 std::tuple{"00000000-0000-4000-8000-00000000b002", "Чай", 400}}) {
    menu_["items"].push_back(item_of(id, name, price));
    menu_["locations"][0]["items"].push_back(location_item(id, price));
  }
}

// Returns a copy, so the caller can read it without the lock while others edit the menu.
Json MenuModel::menu() const {
  std::lock_guard<std::mutex> l(mu_);
  return menu_;
}

std::int64_t MenuModel::revision() const {
  std::lock_guard<std::mutex> l(mu_);
  return revision_;
}

// There is one listener; setting another replaces it.
void MenuModel::on_change(std::function<void(const std::string&)> listener) {
  std::lock_guard<std::mutex> l(mu_);
  listener_ = std::move(listener);
}

// Must be called without mu_ held, since it locks mu_ itself. Only "menu" raises the revision;
// availability and zone changes are announced without a new number.
void MenuModel::changed(const std::string& kind) {
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (kind == "menu") ++revision_;
    // The listener is copied under the lock and called after it, so it may call menu() or
    // revision() without deadlock.
    listener = listener_;
  }
  if (listener) listener(kind);
}

// Takes no lock: the caller must hold mu_ for as long as it uses the pointer. Null means an
// unknown id.
Json* MenuModel::location(const std::string& id) { return find_by(menu_["locations"], id); }

const Json* MenuModel::location(const std::string& id) const {
  return find_by(menu_.at("locations"), id);
}

void MenuModel::put_item(const std::string& id, const std::string& name, std::int64_t price) {
  {
    std::lock_guard<std::mutex> l(mu_);
    Json* existing = find_by(menu_["items"], id);
    // An existing item is copied and changed in part, so its category, modifier groups and other
    // fields survive a new name or price.
    Json item = existing ? *existing : item_of(id, name, price);
    item["name"] = name;
    item["basePrice"] = price;
    upsert(menu_["items"], item);
    Json& items = (*location(kMenuLocationId))["items"];
    Json* li = find_by(items, id, "itemId");
    // Only the price of an existing entry is touched, so an item that was stopped stays stopped.
    if (li) {
      (*li)["price"] = price;
    } else {
      items.push_back(location_item(id, price));
    }
  }
  changed("menu");
}

// Looks at the location first, then the organisation, then settles for UTC. The types are checked
// at each step because a menu set through change() is stored as sent and may lack these fields or
// hold others.
std::string MenuModel::time_zone(const std::string& location_id) const {
  std::lock_guard<std::mutex> l(mu_);
  const Json* loc = menu_.contains("locations") && menu_["locations"].is_array()
                        ? location(location_id)
                        : nullptr;
  if (loc && loc->value("timezone", Json()).is_string())
    return (*loc)["timezone"].get<std::string>();
  const Json org = menu_.value("organization", Json());
  if (org.is_object() && org.value("timezone", Json()).is_string())
    return org["timezone"].get<std::string>();
  return "UTC";
}

// Applies one control request under a single lock, so readers do not see it half done, then
// announces it once. Keys are handled in a fixed order, not in the order they were sent: a new
// menu comes first, so the other keys in the same request edit that new menu.
bool MenuModel::change(const Json& c, std::string& error) {
  if (!c.is_object()) {
    error = "body must be a JSON object";
    return false;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    if (c.contains("menu")) {
      const Json& m = c["menu"];
      if (!m.is_object()) {
        error = "menu must be an object";
        return false;
      }
      // Taken as sent: a test may serve a menu the till must refuse.
      menu_ = m;
    }
    std::string loc_id = c.value("locationId", std::string(kMenuLocationId));
    Json* loc = menu_.contains("locations") && menu_["locations"].is_array() ? location(loc_id) : nullptr;
    // These are the keys that write through loc. Requiring the location here is what lets the code
    // below dereference it unchecked, so a new key of that kind belongs in this list. Requests
    // without them pass even when loc is null.
    bool per_location = c.contains("locationPrices") || c.contains("stops") ||
                        c.contains("unstop") || c.contains("notSold") ||
                        c.contains("stoppedModifierIds") || c.contains("timeZone");
    if (per_location && !loc) {
      error = "no such location";
      return false;
    }
    // The time zone of the location and its organisation.
    if (c.contains("timeZone") && c["timeZone"].is_string()) {
      (*loc)["timezone"] = c["timeZone"];
      if (menu_.contains("organization") && menu_["organization"].is_object())
        menu_["organization"]["timezone"] = c["timeZone"];
    }
    if (c.contains("items")) {
      for (const Json& item : c["items"]) upsert(menu_["items"], item);
    }
    if (c.contains("groups")) {
      for (const Json& g : c["groups"]) upsert(menu_["modifierGroups"], g);
    }
    if (c.contains("categories")) {
      for (const Json& cat : c["categories"]) upsert(menu_["categories"], cat);
    }
    if (c.contains("stations")) {
      if (!menu_.contains("stations") || !menu_["stations"].is_array())
        menu_["stations"] = Json::array();
      for (const Json& st : c["stations"]) upsert(menu_["stations"], st);
    }
    if (c.contains("locationPrices")) {
      for (const auto& [item_id, price] : c["locationPrices"].items()) {
        // An item the location did not have yet is added as available, so pricing it is enough to
        // put it on sale there.
        Json* li = find_by((*loc)["items"], item_id, "itemId");
        if (li) {
          (*li)["price"] = price;
        } else {
          (*loc)["items"].push_back(location_item(item_id, whole_or(price, 0)));
          (*loc)["items"].back()["price"] = price;
        }
      }
    }
    // Entries may be plain ids or objects with an itemId: "x" and {"itemId":"x"} mean the same.
    // Ids the location does not have are skipped without an error.
    auto each_item = [&](const char* key, auto apply) {
      if (!c.contains(key)) return;
      for (const Json& s : c[key]) {
        std::string item_id = s.is_string() ? s.get<std::string>() : s.value("itemId", "");
        if (Json* li = find_by((*loc)["items"], item_id, "itemId")) apply(*li, s);
      }
    };
    // A stop and "not sold" both make the item unavailable, but the stopped flag decides the
    // refusal: item_stopped here, item_unavailable for notSold. Only the object form can carry an
    // end time; a plain id leaves it null.
    each_item("stops", [](Json& li, const Json& s) {
      li["isAvailable"] = false;
      li["stopped"] = true;
      li["stopUntil"] = s.is_object() ? s.value("until", Json()) : Json();
    });
    each_item("notSold", [](Json& li, const Json&) {
      li["isAvailable"] = false;
      li["stopped"] = false;
      li["stopUntil"] = nullptr;
    });
    // Runs last of the three, so an item named in both stops and unstop ends up available.
    each_item("unstop", [](Json& li, const Json&) {
      li["isAvailable"] = true;
      li["stopped"] = false;
      li["stopUntil"] = nullptr;
    });
    // Replaces the whole list; an empty array lifts all modifier stops.
    if (c.contains("stoppedModifierIds")) (*loc)["stoppedModifierIds"] = c["stoppedModifierIds"];
  }
  changed("menu");
  return true;
}

// Follows the item's stationId to the station. JSON null stands for each way this can fail: no
// such item, no stations, no stationId, or an id that matches none.
Json MenuModel::item_station(const std::string& item_id) const {
  std::lock_guard<std::mutex> l(mu_);
  const Json* item = menu_.contains("items") ? find_by(menu_.at("items"), item_id) : nullptr;
  if (!item || !menu_.contains("stations")) return nullptr;
  const std::string station_id = item->value("stationId", "");
  const Json* station = find_by(menu_.at("stations"), station_id);
  // The empty check matters because a station without an id also reads as "" and would otherwise
  // match an item that has no stationId.
  if (station_id.empty() || !station) return nullptr;
  return {{"id", station_id}, {"name", station->value("name", "")}};
}

std::size_t MenuModel::station_count() const {
  std::lock_guard<std::mutex> l(mu_);
  return menu_.contains("stations") && menu_["stations"].is_array() ? menu_["stations"].size() : 0;
}

// Gives a copy of the zone, or null when the location or the zone is unknown. Whether the zone is
// active is left to the caller.
Json MenuModel::zone(const std::string& location_id, const std::string& zone_id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto zones = zones_.find(location_id);
  const Json* zone = zones == zones_.end() ? nullptr : find_by(zones->second, zone_id);
  return zone ? *zone : Json();
}

// Locks and delegates. Code that already holds mu_ must call price_locked() directly, since
// locking twice would hang.
PriceResult MenuModel::price(const Json& request) const {
  std::lock_guard<std::mutex> l(mu_);
  return price_locked(request);
}

// The one price rule: unit price from the location, each modifier's delta times its qty, a line
// never below 0 (max(0, unit + modifiers) x qty), groups' min and max checked, the zone's fee
// unless the subtotal reaches its freeFrom, and its minOrder.
PriceResult MenuModel::price_locked(const Json& request) const {
  if (!request.is_object()) return bad_request("body must be a JSON object");
  std::string loc_id = request.value("locationId", std::string(kMenuLocationId));
  const Json* loc = location(loc_id);
  if (!loc) return bad_request("unknown location");
  const Json& items = request.contains("items") ? request["items"] : Json();
  if (!items.is_array() || items.empty() || items.size() > 100) {
    return bad_request("items must hold 1 to 100 lines");
  }
  // Collected once for the whole request, as every line's modifiers are checked against it.
  std::set<std::string> stopped_mods;
  for (const Json& id : loc->value("stoppedModifierIds", Json::array())) {
    if (id.is_string()) stopped_mods.insert(id.get<std::string>());
  }
  Json lines = Json::array();
  std::int64_t subtotal = 0;
  for (const Json& line : items) {
    // Both names of the id are accepted; menuItemId wins when both are sent.
    std::string item_id = line.value("menuItemId", line.value("itemId", ""));
    const Json* li = find_by(loc->at("items"), item_id, "itemId");
    const Json* item = find_by(menu_.at("items"), item_id);
    if (!li || !item) {
      return refused("item_unavailable", "Позиция не продаётся в этой точке",
                     {{"menuItemIds", Json::array({item_id})}, {"itemId", item_id}});
    }
    // A missing isAvailable counts as not available, and a missing stopped as not stopped.
    if (!li->value("isAvailable", false)) {
      if (li->value("stopped", false)) {
        return refused("item_stopped", "«" + item->value("name", "") + "» на стопе",
                       {{"items", Json::array({{{"menuItemId", item_id}, {"name", item->value("name", "")}}})}});
      }
      return refused("item_unavailable", "«" + item->value("name", "") + "» не продаётся",
                     {{"menuItemIds", Json::array({item_id})}, {"itemId", item_id}});
    }
    // qty wins over quantity, and a line with neither is one piece.
    Json qty_v = line.contains("qty") ? line["qty"] : line.value("quantity", Json(1));
    if (!is_whole(qty_v) || qty_v.get<std::int64_t>() < 1 || qty_v.get<std::int64_t>() > 99) {
      return bad_request("qty must be a whole number from 1 to 99");
    }
    std::int64_t qty = qty_v.get<std::int64_t>();
    const Json& mods = line.contains("modifiers") && line["modifiers"].is_array() ? line["modifiers"] : Json::array();
    if (mods.size() > 30) return bad_request("a line takes at most 30 modifiers");
    std::map<std::string, std::int64_t> per_group;
    Json entries = Json::array();
    // The base is the location's price; the item's basePrice plays no part in the calculation.
    std::int64_t unit = li->value("price", std::int64_t{0});
    std::int64_t deltas = 0;
    for (const Json& m : mods) {
      std::string mod_id = m.value("modifierId", "");
      // Anything that is not whole, such as 1.5 or "2", turns into -1 and is caught by the range
      // check below. A missing qty counts as 1.
      std::int64_t mqty = whole_or(m.value("qty", Json(1)), -1);
      if (mqty < 1 || mqty > 10) return bad_request("modifier qty must be 1 to 10");
      const Json* group = nullptr;
      const Json* modifier = nullptr;
      // Only the item's own groups are searched, so a modifier from another item's group is
      // refused. If two groups hold the same modifier, the first in the item's order supplies its
      // price and takes the count.
      for (const Json& gid : item->value("modifierGroupIds", Json::array())) {
        const Json* g = gid.is_string() ? find_by(menu_.at("modifierGroups"), gid.get<std::string>()) : nullptr;
        if (!g) continue;
        if (const Json* found = find_by(g->at("modifiers"), mod_id)) {
          group = g;
          modifier = found;
          break;
        }
      }
      if (!modifier) {
        return refused("modifier_not_allowed", "Добавка не подходит к «" + item->value("name", "") + "»",
                       {{"modifierId", mod_id}, {"menuItemId", item_id}});
      }
      if (stopped_mods.count(mod_id) != 0) {
        return refused("modifier_stopped", "Добавка «" + modifier->value("name", "") + "» на стопе",
                       {{"modifierId", mod_id}});
      }
      // Counts entries, not pieces: one modifier with qty 3 fills one place towards the group's
      // limits, though its delta is charged three times.
      per_group[group->value("id", "")] += 1;
      std::int64_t delta = modifier->value("priceDelta", std::int64_t{0});
      deltas += delta * mqty;
      entries.push_back({{"modifierId", mod_id},
                         {"groupName", group->value("name", "")},
                         {"name", modifier->value("name", "")},
                         {"priceDelta", delta},
                         {"qty", mqty}});
    }
    // Walks the item's groups, not the chosen modifiers, so a required group is caught even when
    // nothing was picked from it: the lookup then gives 0, which is below a minSelect of 1. A
    // group without limits allows 0 to 1 choices.
    for (const Json& gid : item->value("modifierGroupIds", Json::array())) {
      const Json* g = gid.is_string() ? find_by(menu_.at("modifierGroups"), gid.get<std::string>()) : nullptr;
      if (!g) continue;
      std::int64_t count = per_group[g->value("id", "")];
      if (count < g->value("minSelect", std::int64_t{0})) {
        return refused("modifier_group_min", "Выберите: " + g->value("name", ""), {{"groupId", g->value("id", "")}});
      }
      if (count > g->value("maxSelect", std::int64_t{1})) {
        return refused("modifier_group_max",
                       g->value("name", "") + ": не больше " + std::to_string(g->value("maxSelect", 1)),
                       {{"groupId", g->value("id", "")}});
      }
    }
    // The floor applies to one piece before multiplying. A price of 1500 with a delta of 200 taken
    // twice and qty 3 gives 1900 x 3 = 5700; a price of 400 with a delta of -500 gives 0, so a
    // discount on one line cannot lower the others.
    std::int64_t total = std::max<std::int64_t>(0, unit + deltas) * qty;
    subtotal += total;
    lines.push_back({{"menuItemId", item_id},
                     {"name", item->value("name", "")},
                     {"qty", qty},
                     {"unitPrice", unit},
                     {"total", total},
                     {"modifiers", entries}});
  }
  std::string type = request.value("type", "pickup");
  std::int64_t fee = 0;
  if (type == "delivery") {
    // manualDelivery wins when both are present. Types other than delivery skip this block and pay
    // no fee.
    const Json& d = request.contains("manualDelivery") ? request["manualDelivery"]
                    : request.contains("delivery")     ? request["delivery"]
                                                       : Json();
    if (!d.is_object()) return refused("delivery_address_required", "Укажите адрес доставки");
    std::string zone_id = d.value("zoneId", "");
    auto zones = zones_.find(loc_id);
    // Zones are kept per location, so a zone of another location is refused like an unknown one.
    // One without an isActive field counts as active.
    const Json* zone = zones == zones_.end() ? nullptr : find_by(zones->second, zone_id);
    if (!zone || !zone->value("isActive", true)) {
      return refused("outside_zone", "Адрес вне зоны доставки", {{"zoneId", zone_id}});
    }
    std::int64_t min_order = zone->value("minOrder", std::int64_t{0});
    // Compares the goods alone, before any fee. With a minimum of 5000 and a subtotal of 3800, the
    // refusal reports 1200 missing; exactly 5000 passes.
    if (subtotal < min_order) {
      return refused("below_minimum",
                     "Минимальный заказ в зоне «" + zone->value("name", "") + "» — " +
                         money_text(min_order) + ", не хватает " + money_text(min_order - subtotal),
                     {{"zoneId", zone_id},
                      {"minOrder", min_order},
                      {"subtotal", subtotal},
                      {"missing", min_order - subtotal}});
    }
    const Json& free_from = zone->contains("freeFrom") ? zone->at("freeFrom") : Json();
    // A null or absent freeFrom is not whole, so the fee stands. With a freeFrom of 5000, a
    // subtotal of 5000 travels free and 4999 pays.
    fee = is_whole(free_from) && subtotal >= free_from.get<std::int64_t>()
              ? 0
              : zone->value("fee", std::int64_t{0});
  }
  return {200,
          {{"locationId", loc_id},
           {"type", type},
           {"currency", menu_.at("organization").value("currency", "KZT")},
           {"lines", lines},
           {"subtotal", subtotal},
           {"deliveryFee", fee},
           {"total", subtotal + fee}}};
}

// Prices each applied order.create again by the rule that quotes use and reports whether the sent
// sums agree. Other operations get no entry, so the result can be shorter than the input.
Json MenuModel::price_checks(const std::vector<AppliedOp>& applied) const {
  std::lock_guard<std::mutex> l(mu_);
  Json out = Json::array();
  for (const AppliedOp& op : applied) {
    if (op.kind != "order.create") continue;
    const Json& order = op.payload.contains("order") ? op.payload["order"] : Json();
    if (!order.is_object()) continue;
    // The request carries only what was chosen: ids, quantities, type and delivery. The sent
    // prices are left out here and serve only for the comparison below.
    Json request = {{"locationId", order.value("locationId", std::string(kMenuLocationId))},
                    {"type", order.value("type", "pickup")},
                    {"items", Json::array()}};
    if (order.contains("delivery")) request["manualDelivery"] = order["delivery"];
    for (const Json& line : order.value("items", Json::array())) {
      Json mods = Json::array();
      for (const Json& m : line.value("modifiers", Json::array())) {
        mods.push_back({{"modifierId", m.value("modifierId", "")}, {"qty", m.value("qty", Json(1))}});
      }
      request["items"].push_back({{"menuItemId", line.value("menuItemId", "")},
                                  {"qty", line.value("qty", Json(1))},
                                  {"modifiers", mods}});
    }
    PriceResult own = price_locked(request);
    Json check = {{"opId", op.op_id}, {"orderId", order.value("id", Json())}};
    // An order that would be refused counts as unequal and carries the refusal in place of a
    // price, so the reader can see why.
    if (own.status != 200) {
      check["equal"] = false;
      check["refusal"] = own.body;
      out.push_back(check);
      continue;
    }
    const Json& q = own.body;
    // A missing subtotal or total reads as null and never equals a number, while a missing
    // deliveryFee passes as 0.
    bool equal = q["subtotal"] == order.value("subtotal", Json()) &&
                 q["deliveryFee"] == order.value("deliveryFee", Json(0)) &&
                 q["total"] == order.value("total", Json());
    Json sent_lines = order.value("items", Json::array());
    // The sizes must match before the loop, which uses one index for both lists. Lines are
    // compared by position, so the same lines in another order can come out unequal.
    equal = equal && sent_lines.size() == q["lines"].size();
    for (std::size_t i = 0; equal && i < sent_lines.size(); ++i) {
      equal = sent_lines[i].value("unitPrice", Json()) == q["lines"][i]["unitPrice"] &&
              sent_lines[i].value("total", Json()) == q["lines"][i]["total"];
    }
    check["equal"] = equal;
    check["price"] = q;
    out.push_back(check);
  }
  return out;
}

// False means the path is not one of these routes and nothing was written to res. For its own
// routes it answers and returns true, refusals included.
bool MenuModel::handle_route(bool authorized, const httplib::Request& req, httplib::Response& res) {
  static const std::regex availability("^/core/locations/([^/]+)/availability$");
  // Must stay a reference: the regex match keeps iterators into this string, and m[1] is read
  // further down.
  const std::string& path = req.path;
  std::smatch m;
  bool get = req.method == "GET";
  bool is_menu = get && path == "/core/menu";
  bool is_avail = get && std::regex_match(path, m, availability);
  bool is_zones = get && path == "/core/delivery-zones";
  bool is_lookup = get && path == "/core/guests/lookup";
  bool is_quote = req.method == "POST" && path == "/core/orders/quote";
  if (!is_menu && !is_avail && !is_zones && !is_lookup && !is_quote) return false;
  if (!authorized) {
    send_json(res, 401, {{"code", "device_unauthorized"}, {"message", "Device is not authorized"}});
    return true;
  }
  // The device is checked first and the staff session second, each with its own code. Both checks
  // come before mu_ is taken, so the staff model is not called under this lock.
  if (!staff_->member_of_session(req.get_header_value("x-staff-session"))) {
    send_json(res, 401, {{"code", "staff_session_invalid"}, {"message", "No session"}});
    return true;
  }
  std::lock_guard<std::mutex> l(mu_);
  if (is_menu) {
    send_json(res, 200, menu_);
  } else if (is_avail) {
    std::string loc_id = m[1].str();
    auto it = availability_.find(loc_id);
    // This is a copy, so the time stamped on it below does not get into the stored state. A
    // location nobody has scripted gets three open services.
    Json a = it != availability_.end()
                 ? it->second
                 : Json{{"locationId", loc_id}, {"kitchen", service("kitchen")},
                        {"delivery", service("delivery")}, {"pickup", service("pickup")}};
    a["timezone"] = "Asia/Almaty";
    a["at"] = clock_->iso();
    send_json(res, 200, a);
  } else if (is_zones) {
    auto it = zones_.find(req.get_param_value("locationId"));
    send_json(res, 200, {{"zones", it == zones_.end() ? Json::array() : it->second}});
  } else if (is_lookup) {
    // The raw query stays in the request log as received; here it is read once.
    std::string raw = req.target.find("phone=") == std::string::npos
                          ? ""
                          : req.target.substr(req.target.find("phone=") + 6);
    // Cuts off the parameters that follow; without an '&' the whole rest is kept.
    raw = raw.substr(0, raw.find('&'));
    std::string normal = normalise_phone(url_decode(raw));
    // An unusable phone gives null for both fields, and an unknown guest gives null for the guest
    // alone. Both are answered with 200.
    auto it = normal.empty() ? guests_.end() : guests_.find(normal);
    send_json(res, 200,
              {{"normalizedPhone", normal.empty() ? Json() : Json(normal)},
               {"guest", it == guests_.end() ? Json() : it->second}});
  } else {
    // Text that does not parse gives a discarded value, which price_locked() refuses with 400 as
    // not an object.
    Json body = Json::parse(req.body, nullptr, false);
    PriceResult r = price_locked(body);
    send_json(res, r.status, r.body);
  }
  return true;
}

bool MenuModel::handle_control(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") return false;
  const std::string& p = req.path;
  if (p != "/__fake/menu" && p != "/__fake/availability" && p != "/__fake/zones" && p != "/__fake/guest") {
    return false;
  }
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    send_json(res, 400, {{"message", "body must be a JSON object"}});
    return true;
  }
  std::string loc_id = body.value("locationId", std::string(kMenuLocationId));
  if (p == "/__fake/menu") {
    std::string error;
    // change() locks and notifies by itself, and revision() below locks too, so this branch must
    // not hold mu_.
    if (!change(body, error)) {
      send_json(res, 400, {{"message", error}});
      return true;
    }
    send_json(res, 200, {{"ok", true}, {"revision", revision()}});
    return true;
  }
  if (p == "/__fake/availability") {
    std::string name = body.value("service", "");
    if (name != "kitchen" && name != "delivery" && name != "pickup") {
      send_json(res, 400, {{"message", "service must be kitchen, delivery or pickup"}});
      return true;
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      // The first request for a location fills in all three services. Later ones only overwrite
      // the fields they name, so changes add up: {"service":"delivery","isOpen":false} closes
      // delivery and leaves its other fields and the other services alone.
      auto [it, fresh] = availability_.try_emplace(loc_id);
      if (fresh) {
        it->second = {{"locationId", loc_id}, {"kitchen", service("kitchen")},
                      {"delivery", service("delivery")}, {"pickup", service("pickup")}};
      }
      for (const auto& [k, v] : body.items()) {
        if (k != "service" && k != "locationId") it->second[name][k] = v;
      }
    }
    // Called after the block above has released mu_, which changed() takes again.
    changed("availability");
  } else if (p == "/__fake/zones") {
    {
      std::lock_guard<std::mutex> l(mu_);
      // Replaces the location's whole list; a request without zones empties it.
      zones_[loc_id] = body.value("zones", Json::array());
    }
    changed("zones");
  } else {
    std::string normal = normalise_phone(body.value("phone", ""));
    if (normal.empty()) {
      send_json(res, 400, {{"message", "phone must have ten digits"}});
      return true;
    }
    std::lock_guard<std::mutex> l(mu_);
    // Keyed by the normalised phone, so a lookup with another spelling finds the same guest. A
    // second request for that phone replaces the record whole. The listener is not told about
    // guests.
    guests_[normal] = {{"id", body.value("id", std::string("00000000-0000-4000-8000-00000000d001"))},
                       {"name", body.value("name", Json())},
                       {"phone", normal},
                       {"marketingConsent", false},
                       {"ordersCount", body.value("ordersCount", 0)},
                       {"lastOrderAt", nullptr},
                       {"avgCheck", nullptr},
                       {"usualType", nullptr},
                       {"usualLocationId", nullptr},
                       {"favourites", Json::array()},
                       {"allergies", Json::array()},
                       {"dislikes", Json::array()},
                       {"lastAddress", nullptr}};
  }
  send_json(res, 200, {{"ok", true}});
  return true;
}

}  // namespace till::fake_cloud
