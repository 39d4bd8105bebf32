// The fake cloud's menu over HTTPS: the menu, availability, zones and guests a test sets through
// the control routes, the one price rule that quotes, orders and the check of applied operations
// share, and its refusals in the server's OrderRefusal form.
#include <gtest/gtest.h>

#include <httplib.h>

#include <vector>

#include "cloud_fixture.h"

using Json = nlohmann::json;

namespace till::fake_cloud {
namespace {

const std::string kLoc = kMenuLocationId;
const std::string kPlov = "00000000-0000-4000-8000-000000000101";
const std::string kLatte = "00000000-0000-4000-8000-000000000103";
const std::string kTeaItem = "00000000-0000-4000-8000-000000000104";
const std::string kMilk = "00000000-0000-4000-8000-000000000201";
const std::string kSyrup = "00000000-0000-4000-8000-000000000202";
const std::string kCow = "00000000-0000-4000-8000-000000000301";
const std::string kOat = "00000000-0000-4000-8000-000000000302";
const std::string kCaramel = "00000000-0000-4000-8000-000000000311";
const std::string kVanilla = "00000000-0000-4000-8000-000000000312";
const std::string kNut = "00000000-0000-4000-8000-000000000313";
const std::string kZone = "00000000-0000-4000-8000-000000000401";

// The basePrice of 1 differs from each price change_body sets for the location, so a total worked
// out from it would show at once: two plov would come to 2 instead of 5000.
Json item(const std::string& id, const std::string& name, Json groups = Json::array()) {
  return {{"id", id},          {"categoryId", nullptr}, {"name", name},
          {"description", nullptr}, {"imageUrl", nullptr}, {"images", nullptr},
          {"basePrice", 1},    {"attributes", Json::array()}, {"modifierGroupIds", groups}};
}

// A min of 1 makes the group required, and a max of 1 allows a single choice. With min 0 the group
// may be left out of the order line.
Json group(const std::string& id, const std::string& name, int min, int max, Json mods) {
  return {{"id", id}, {"name", name}, {"minSelect", min}, {"maxSelect", max}, {"modifiers", mods}};
}

Json mod(const std::string& id, const std::string& name, std::int64_t delta) {
  return {{"id", id}, {"name", name}, {"priceDelta", delta}};
}

// Plov 2500, a latte 1200 with milk (required, oat +300) and syrups (up to 2; nut −1500 and
// stopped), tea on the stop list.
Json change_body() {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, as in
  // locationPrices; a list of plain strings such as {kMilk, kSyrup} becomes an array. Keep the
  // nesting when adding entries, or the shape of the body changes silently.
  return {{"items", {item(kPlov, "Плов"), item(kLatte, "Латте", {kMilk, kSyrup}), item(kTeaItem, "Чай")}},
          {"groups",
           {group(kMilk, "Молоко", 1, 1, {mod(kCow, "Коровье", 0), mod(kOat, "Овсяное", 300)}),
            group(kSyrup, "Сироп", 0, 2,
                  {mod(kCaramel, "Карамель", 150), mod(kVanilla, "Ваниль", 150), mod(kNut, "Орех", -1500)})}},
          {"locationPrices", {{kPlov, 2500}, {kLatte, 1200}, {kTeaItem, 400}}},
          {"stops", {{{"itemId", kTeaItem}, {"until", "2026-12-14T09:30:00Z"}}}},
          {"stoppedModifierIds", {kNut}}};
}

// Each test starts from a signed-in m1, the menu of change_body and one delivery zone. The two
// control posts also put a "menu" and a "zones" message on the order stream, which the stream test
// relies on.
struct MenuFixture : CloudFixture {
  void SetUp() override {
    // A fatal failure in the base SetUp would otherwise only leave that function, and this one
    // would go on without a working cloud.
    ASSERT_NO_FATAL_FAILURE(CloudFixture::SetUp());
    cloud.add_staff("m1", "Айгуль", "1234");
    ASSERT_TRUE(login("m1", "1234").is_object());
    ASSERT_EQ(control("/__fake/menu", change_body()).status, 200);
    // The amounts split delivery into three bands: a subtotal under 3000 is refused, one from 3000
    // up to 4999 pays the fee of 500, and one from 5000 pays none.
    Json zone = {{"id", kZone}, {"locationId", kLoc}, {"name", "Центр"}, {"kind", "radius"},
                 {"polygon", nullptr}, {"center", nullptr}, {"radiusM", 3000}, {"fee", 500},
                 {"minOrder", 3000}, {"freeFrom", 5000}, {"etaMin", 40}, {"priority", 0},
                 {"isActive", true}};
    ASSERT_EQ(control("/__fake/zones", {{"zones", {zone}}}).status, 200);
  }

  net::NetAnswer staff(const std::string& method, const std::string& path, const Json& body = Json(),
                       const std::string& key = "") {
    // A null body is sent as an empty string, because dump() would turn it into the text "null".
    return as("m1", method, path, body.is_null() ? "" : body.dump(), key);
  }
};

// The modifiers member is left out altogether when there are none, so the plain lines also test a
// request without it. Each modifier given is taken once.
Json line(const std::string& id, int qty, std::vector<std::string> mods = {}) {
  Json l = {{"menuItemId", id}, {"qty", qty}};
  if (!mods.empty()) {
    l["modifiers"] = Json::array();
    for (const auto& m : mods) l["modifiers"].push_back({{"modifierId", m}, {"qty", 1}});
  }
  return l;
}

// The lines come as a vector: a braced list of one Json would be copied by one compiler and made an
// array of one by another.
Json request(const std::vector<Json>& lines, const std::string& type = "pickup", bool zone = false) {
  // The type and the zone are set independently: "delivery" with zone left false is the request
  // that has no address, used by the refusal test.
  Json r = {{"locationId", kLoc}, {"type", type}, {"items", Json(lines)}};
  if (zone) r["manualDelivery"] = {{"zoneId", kZone}, {"text", "Абая, 1"}};
  return r;
}

TEST_F(MenuFixture, ServesTheMenuTheTestSet) {
  auto r = staff("GET", "/core/menu");
  ASSERT_EQ(r.status, 200) << r.body;
  Json menu = *net::parse_json(r.body);
  Json loc = menu["locations"][0];
  EXPECT_EQ(loc["id"], kLoc);
  EXPECT_EQ(loc["stoppedModifierIds"], Json::array({kNut}));
  // Stays null when the tea is not in the list, so the comparison below fails instead of passing
  // on nothing.
  Json tea;
  for (const Json& li : loc["items"]) {
    if (li["itemId"] == kTeaItem) tea = li;
    if (li["itemId"] == kPlov) {
      EXPECT_EQ(li["price"], 2500);
    }
  }
  // The whole object is compared: a stopped item keeps its price and its place in the list, and
  // the stop's end comes back exactly as it was sent.
  EXPECT_EQ(tea, (Json{{"itemId", kTeaItem}, {"price", 400}, {"isAvailable", false}, {"stopped", true},
                       {"stopUntil", "2026-12-14T09:30:00Z"}}));
  // Unstopped, the tea sells again; each change raises the revision the heartbeat reports.
  std::int64_t before = cloud.menu().revision();
  ASSERT_EQ(control("/__fake/menu", {{"unstop", {kTeaItem}}}).status, 200);
  // One control post counts as one change, so the revision moves by exactly one.
  EXPECT_EQ(cloud.menu().revision(), before + 1);
  auto beat = call("POST", "/device/heartbeat", "{}", {});
  // The heartbeat carries the revision as a string, not as a number.
  EXPECT_EQ((*net::parse_json(beat.body))["revisions"]["menu"], std::to_string(before + 1));
  EXPECT_EQ(staff("POST", "/core/orders/quote", request({line(kTeaItem, 1)})).status, 200);
  // Without a staff session nothing is served.
  EXPECT_EQ(call("GET", "/core/menu", "", {}).status, 401);
}

// Only the availability change is posted here; the menu and zones messages date from SetUp. They
// are still seen because the stream is asked to replay from event id 0.
TEST_F(MenuFixture, ChangesReachTheOrderStreamAsCatalogMessages) {
  ASSERT_EQ(control("/__fake/availability", {{"service", "pickup"}, {"isOpen", false}}).status, 200);
  // The stream read from its start until the three catalog messages of the changes arrived.
  httplib::SSLClient stream("127.0.0.1", cloud.port());
  stream.set_ca_cert_path(cloud.ca_file().c_str());
  // Bounds the wait: if a message never comes, the read ends after five seconds without data and
  // the expectations below print what did arrive.
  stream.set_read_timeout(5, 0);
  std::string text;
  // Searches all the text gathered so far, since a message may be split over several chunks. The
  // match covers the event name and the data line together, with exactly one kind in the list.
  auto seen = [&](const std::string& kind) {
    return text.find("event: catalog\ndata: {\"kinds\":[\"" + kind + "\"]}") != std::string::npos;
  };
  stream.Get("/core/orders/stream",
             {{"Authorization", "Bearer " + device},
              {"x-staff-session", tokens.at("m1")},
              {"last-event-id", "0"}},
             [&](const char* data, std::size_t n) {
               text.append(data, n);
               // Returning false makes httplib cancel the request, which is the way out of a
               // stream that does not end by itself. The result of Get is therefore not checked.
               return !(seen("menu") && seen("zones") && seen("availability"));
             });
  EXPECT_TRUE(seen("menu")) << text;
  EXPECT_TRUE(seen("zones")) << text;
  EXPECT_TRUE(seen("availability")) << text;
}

TEST_F(MenuFixture, QuotesAndOrdersShareOnePrice) {
  struct Case {
    const char* name;
    Json request;
    std::vector<std::int64_t> line_totals;
    std::int64_t fee;
    std::int64_t total;
  };
  // Modifier deltas are added to the unit price before multiplying: 1200 + 300 + 150 + 150 = 1800,
  // times 3 is 5400. In the first delivery case 2500 + 2400 = 4900 stays under freeFrom, so the
  // fee of 500 makes 5400; two plov reach 5000 exactly and pay no fee.
  const std::vector<Case> cases = {
      {"plain lines", request({line(kPlov, 2), line(kLatte, 1, {kCow})}), {5000, 1200}, 0, 6200},
      {"deltas times qty", request({line(kLatte, 3, {kOat, kCaramel, kVanilla})}), {5400}, 0, 5400},
      {"qty 99", request({line(kPlov, 99)}), {247500}, 0, 247500},
      {"delivery below freeFrom pays the fee", request({line(kPlov, 1), line(kLatte, 2, {kCow})}, "delivery", true),
       {2500, 2400}, 500, 5400},
      {"delivery at freeFrom is free", request({line(kPlov, 2)}, "delivery", true), {5000}, 0, 5000},
  };
  // Gives each order its own key, k0, k1 and so on, so no two cases share one.
  int n = 0;
  for (const auto& c : cases) {
    auto q = staff("POST", "/core/orders/quote", c.request);
    ASSERT_EQ(q.status, 200) << c.name << ": " << q.body;
    Json quote = *net::parse_json(q.body);
    std::vector<std::int64_t> totals;
    for (const Json& l : quote["lines"]) totals.push_back(l["total"]);
    EXPECT_EQ(totals, c.line_totals) << c.name;
    EXPECT_EQ(quote["deliveryFee"], c.fee) << c.name;
    EXPECT_EQ(quote["total"], c.total) << c.name;
    EXPECT_EQ(quote["currency"], "KZT");
    // The order made from the same body carries the same figures.
    auto o = staff("POST", "/core/orders", c.request, "k" + std::to_string(n++));
    ASSERT_EQ(o.status, 201) << c.name << ": " << o.body;
    Json order = (*net::parse_json(o.body))["order"];
    EXPECT_EQ(order["total"], c.total) << c.name;
    EXPECT_EQ(order["deliveryFee"], c.fee) << c.name;
    // The order's lines are matched to the quote's by position, so both answers must keep the
    // order of the request.
    for (std::size_t i = 0; i < totals.size(); ++i) {
      EXPECT_EQ(order["items"][i]["total"], quote["lines"][i]["total"]) << c.name;
      EXPECT_EQ(order["items"][i]["modifiers"], quote["lines"][i]["modifiers"]) << c.name;
    }
  }
}

// The nut is stopped since SetUp, so the control post also empties stoppedModifierIds; otherwise
// the quote would be refused with modifier_stopped. The syrup group is not sent again and stays as
// it was. Each unit comes to 100 − 1500 = −1400, and three would make −4200 without the floor at
// 0.
TEST_F(MenuFixture, ANegativeDeltaNeverMakesALineNegative) {
  // A cheap item whose syrup delta outweighs its price: the line is 0, not negative.
  ASSERT_EQ(control("/__fake/menu", {{"items", {item(kPlov, "Плов", {kSyrup})}},
                                     {"locationPrices", {{kPlov, 100}}},
                                     {"stoppedModifierIds", Json::array()}})
                .status,
            200);
  auto q = staff("POST", "/core/orders/quote", request({line(kPlov, 3, {kNut})}));
  ASSERT_EQ(q.status, 200) << q.body;
  EXPECT_EQ((*net::parse_json(q.body))["lines"][0]["total"], 0);
}

TEST_F(MenuFixture, RefusesWhatTheKitchenCannotMake) {
  struct Case {
    const char* name;
    Json request;
    const char* code;
  };
  // Each request breaks the one rule it names and keeps the others. The stopped nut comes with cow
  // milk, so the required milk group is filled; the delivery without an address holds two plov,
  // 5000, well over the zone minimum, while a single plov, 2500, falls under 3000.
  const std::vector<Case> cases = {
      {"stopped item", request({line(kTeaItem, 1)}), "item_stopped"},
      {"unknown item", request({line("00000000-0000-4000-8000-00000000dead", 1)}), "item_unavailable"},
      {"stopped modifier", request({line(kLatte, 1, {kCow, kNut})}), "modifier_stopped"},
      {"modifier of another item", request({line(kPlov, 1, {kCow})}), "modifier_not_allowed"},
      {"required group empty", request({line(kLatte, 1)}), "modifier_group_min"},
      {"group over its maximum", request({line(kLatte, 1, {kCow, kOat})}), "modifier_group_max"},
      {"delivery without an address", request({line(kPlov, 2)}, "delivery"), "delivery_address_required"},
      {"delivery below the zone minimum", request({line(kPlov, 1)}, "delivery", true), "below_minimum"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Quote and order must refuse alike, so each case runs against both paths, with a new key each
    // time.
    for (const char* path : {"/core/orders/quote", "/core/orders"}) {
      auto r = staff("POST", path, c.request, "r" + std::to_string(n++));
      EXPECT_EQ(r.status, 422) << c.name << " " << path << ": " << r.body;
      Json body = *net::parse_json(r.body);
      EXPECT_EQ(body["statusCode"], 422) << c.name;
      EXPECT_EQ(body["code"], c.code) << c.name;
      // The details must be an object for each refusal, also where a rule has no figures to
      // report.
      EXPECT_TRUE(body["message"].is_string() && body["details"].is_object()) << c.name;
    }
  }
  // Refused orders leave nothing behind.
  auto list = call("GET", "/__fake/orders", "", {});
  // Half of the requests above were real order posts, so an empty list shows that a refusal
  // happens before anything is stored.
  EXPECT_EQ(*net::parse_json(list.body), Json::array());
}

TEST(MoneyText, WritesTengeInGroupsWithTiynOnlyWhenThere) {
  const std::string nb = "\u00a0";
  // The amounts are in tiyn, a hundred to the tenge: 110000 is 1100 tenge. The tiyn are padded to
  // two digits, so 505 gives "5,05", and they vanish when zero, as with 300000.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0" + nb + "₸"},
      {50, "0,50" + nb + "₸"},
      {505, "5,05" + nb + "₸"},
      {110000, "1" + nb + "100" + nb + "₸"},
      {300000, "3" + nb + "000" + nb + "₸"},
      {12345678, "123" + nb + "456,78" + nb + "₸"},
      {100000000, "1" + nb + "000" + nb + "000" + nb + "₸"},
  };
  for (const auto& [minor, text] : cases) EXPECT_EQ(money_text(minor), text) << minor;
}

TEST_F(MenuFixture, ADeliveryUnderTheMinimumNamesTheZoneTheMinimumAndWhatIsMissing) {
  // One plov (25 ₸) against the zone's minimum of 30 ₸; the quote and the order say the same.
  const std::string nb = "\u00a0";
  for (const char* path : {"/core/orders/quote", "/core/orders"}) {
    auto r = staff("POST", path, request({line(kPlov, 1)}, "delivery", true), "min");
    ASSERT_EQ(r.status, 422) << path << ": " << r.body;
    Json body = *net::parse_json(r.body);
    EXPECT_EQ(body["code"], "below_minimum");
    EXPECT_EQ(body["message"],
              "Минимальный заказ в зоне «Центр» — 30" + nb + "₸, не хватает 5" + nb + "₸");
    // The details keep minor units while the message shows tenge: the missing 3000 − 2500 = 500
    // reads as 5 in the text.
    EXPECT_EQ(body["details"],
              (Json{{"zoneId", kZone}, {"minOrder", 3000}, {"subtotal", 2500}, {"missing", 500}}));
  }
}

TEST_F(MenuFixture, AvailabilityZonesAndGuests) {
  // The post names no location, so it applies to the default one, and it changes only the fields
  // it gives of one service: pickup below still accepts orders.
  ASSERT_EQ(control("/__fake/availability", {{"service", "delivery"}, {"acceptingOrders", false},
                                             {"reason", "after_cutoff"}})
                .status,
            200);
  Json a = *net::parse_json(staff("GET", "/core/locations/" + kLoc + "/availability").body);
  EXPECT_EQ(a["delivery"]["acceptingOrders"], false);
  EXPECT_EQ(a["delivery"]["reason"], "after_cutoff");
  EXPECT_EQ(a["pickup"]["acceptingOrders"], true);
  EXPECT_EQ(a["locationId"], kLoc);

  Json zones = *net::parse_json(staff("GET", "/core/delivery-zones?locationId=" + kLoc).body);
  EXPECT_EQ(zones["zones"][0]["fee"], 500);
  // A location without zones, even an unknown one, answers an empty list and not an error.
  EXPECT_EQ(*net::parse_json(staff("GET", "/core/delivery-zones?locationId=elsewhere").body),
            (Json{{"zones", Json::array()}}));

  ASSERT_EQ(control("/__fake/guest", {{"phone", "+7 701 123 45 67"}, {"name", "Асель"}, {"ordersCount", 7}})
                .status,
            200);
  struct Lookup {
    const char* query;
    Json normalized;
    bool found;
  };
  // The plus is written %2B because a bare plus in a query decodes to a space. The fourth number
  // has ten digits and normalises, but its last digit differs from the guest's; the fifth has only
  // nine, so it has no normalised form.
  const std::vector<Lookup> lookups = {
      {"%2B7%20701%20123%2045%2067", "+77011234567", true},
      {"87011234567", "+77011234567", true},
      {"8(701)123-45-67", "+77011234567", true},
      {"7011234560", "+77011234560", false},
      {"701123456", nullptr, false},
  };
  for (const auto& l : lookups) {
    auto r = staff("GET", std::string("/core/guests/lookup?phone=") + l.query);
    // A number that cannot be normalised is still answered with 200; only the null normalizedPhone
    // and the null guest tell it apart.
    ASSERT_EQ(r.status, 200) << l.query;
    Json body = *net::parse_json(r.body);
    EXPECT_EQ(body["normalizedPhone"], l.normalized) << l.query;
    EXPECT_EQ(!body["guest"].is_null(), l.found) << l.query;
    if (l.found) {
      EXPECT_EQ(body["guest"]["ordersCount"], 7);
    }
  }
  // The log keeps the path exactly as the till sent it.
  bool logged = false;
  for (const auto& r : cloud.requests()) {
    logged = logged || r.target == "/core/guests/lookup?phone=%2B7%20701%20123%2045%2067";
  }
  EXPECT_TRUE(logged);
}

TEST_F(MenuFixture, ChecksTheFiguresOfAppliedOrders) {
  // Wraps an order in the operation form a till would send, so price_checks can be called directly
  // without going through a till.
  auto applied = [](const std::string& op, Json order) {
    AppliedOp a;
    a.op_id = op;
    a.kind = "order.create";
    a.payload = {{"order", std::move(order)}};
    return a;
  };
  // Unit price 1200 plus oat 300 is 1500, times 2 is 3000, which is what the menu gives now.
  Json latte = {{"menuItemId", kLatte}, {"qty", 2}, {"unitPrice", 1200}, {"total", 3000},
                {"modifiers", {{{"modifierId", kOat}, {"qty", 1}, {"priceDelta", 300}}}}};
  Json pickup = {{"id", "o1"}, {"locationId", kLoc}, {"type", "pickup"}, {"items", {latte}},
                 {"subtotal", 3000}, {"deliveryFee", 0}, {"total", 3000}};
  // 2400 is two lattes without the oat delta. The order agrees with itself, so only pricing it
  // again from the menu shows the difference.
  Json cheaper = pickup;
  cheaper["items"][0]["total"] = 2400;
  cheaper["subtotal"] = 2400;
  cheaper["total"] = 2400;
  // The subtotal of 3000 just meets the zone minimum and is under freeFrom, so 500 is added. The
  // zone stands in delivery.zoneId here, not in manualDelivery as in the order requests.
  Json delivery = pickup;
  delivery["type"] = "delivery";
  delivery["delivery"] = {{"zoneId", kZone}};
  delivery["deliveryFee"] = 500;
  delivery["total"] = 3500;
  // Tea has no modifier groups, so the oat left on the line would be refused too; the expected
  // code shows that the stop of the item is reported first.
  Json stopped = pickup;
  stopped["items"][0]["menuItemId"] = kTeaItem;
  AppliedOp other;
  other.kind = "payment.record";
  // Five operations go in and four checks come out: the payment is passed over, so the delivery
  // order is at index 2.
  Json checks = cloud.menu().price_checks({applied("a", pickup), applied("b", cheaper), other,
                                           applied("c", delivery), applied("d", stopped)});
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0]["equal"], true);
  EXPECT_EQ(checks[1]["equal"], false);
  EXPECT_EQ(checks[2]["equal"], true) << checks[2].dump();
  EXPECT_EQ(checks[3]["equal"], false);
  EXPECT_EQ(checks[3]["refusal"]["code"], "item_stopped");
  // The control route answers the same list for the operations the fake applied.
  auto r = call("GET", "/__fake/order-price-checks", "", {});
  // The list is empty because the operations above were handed straight to price_checks and never
  // applied to the fake.
  EXPECT_EQ(*net::parse_json(r.body), Json::array());
}

}  // namespace
}  // namespace till::fake_cloud
