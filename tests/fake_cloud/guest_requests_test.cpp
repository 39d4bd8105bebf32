// The fake cloud's order stream messages of order answers, its held feed answer, and the guests'
// requests and calls from the tables' QR menus with their actions.
#include <time.h>

#include <chrono>
#include <future>
#include <thread>

#include "order_fixture.h"

namespace till::fake_cloud {
namespace {

const char* const kLoc = "00000000-0000-4000-8000-00000000a001";
const char* const kTable = "00000000-0000-4000-8000-00000000c005";
const char* const kRequest = "00000000-0000-4000-8000-00000000d001";
const char* const kCall = "00000000-0000-4000-8000-00000000d101";

// Adds a reader of the order stream and a ready-made unconfirmed order to the order fixture.
struct TableFixture : OrderFixture {
  // The stream from its start until `until` holds in the text read (at most 5 s).
  std::string stream_until(const std::function<bool(const std::string&)>& until) {
    // Each call opens a connection of its own and asks for everything after event 0, so messages
    // published before the call are found as well. If the awaited text never comes, the read
    // timeout ends the wait and the text so far is returned for the caller's expectations to
    // judge.
    httplib::SSLClient stream("127.0.0.1", cloud.port());
    stream.set_ca_cert_path(cloud.ca_file().c_str());
    stream.set_read_timeout(5, 0);
    std::string text;
    stream.Get("/core/orders/stream",
               {{"Authorization", "Bearer " + device},
                {"x-staff-session", tokens.at("m1")},
                {"last-event-id", "0"}},
               [&](const char* data, std::size_t n) {
                 // The condition looks at all the text so far, because one message may arrive in
                 // several pieces. Returning false ends the request, which is why the result of
                 // Get is not checked.
                 text.append(data, n);
                 return !until(text);
               });
    return text;
  }
  // A storefront delivery order that staff have not accepted yet: status "new" with
  // awaitingConfirmation set. Tests change single fields of the copy they get.
  Json awaiting(const std::string& id, int number) {
    Json o = {{"id", id},
              {"number", number},
              {"locationId", kLoc},
              {"locationName", "Центр"},
              {"type", "delivery"},
              {"status", "new"},
              {"source", "storefront"},
              {"currency", "KZT"},
              {"subtotal", 1000},
              {"deliveryFee", 0},
              {"total", 1000},
              {"comment", nullptr},
              {"createdAt", "2026-12-14T10:00:00.000Z"},
              {"scheduledFor", nullptr},
              {"address", nullptr},
              {"zoneId", nullptr},
              {"guest", nullptr},
              {"kitchen",
               {{"status", "pending"},
                {"reason", nullptr},
                {"message", nullptr},
                {"printedBy", nullptr},
                {"updatedAt", nullptr}}},
              {"items", Json::array()},
              {"payments", Json::array()},
              {"awaitingConfirmation", true}};
    return o;
  }
  // The parse result is used without a check, so the answer must hold JSON.
  Json body_of(const net::NetAnswer& a) { return *net::parse_json(a.body); }
};

// Follows one order from its creation to its acceptance, checking first the answer and then the
// messages on the stream, and afterwards stores a second order as moved between locations.
TEST_F(TableFixture, OrderAnswersReachTheStreamAndAcceptanceSetsTheReadyTime) {
  const std::string id = "00000000-0000-4000-8000-0000000000f1";
  ASSERT_EQ(
      control("/__fake/put-order", {{"order", awaiting(id, 501)}, {"publish", "created"}}).status,
      200);
  // Taken before the request is sent, so that it bounds the server's own clock reading from below.
  auto before = std::chrono::system_clock::now();
  auto accepted =
      staff("POST", "/core/orders/" + std::string(id) + "/accept", R"({"prepMinutes":30})");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  Json order = body_of(accepted)["order"];
  EXPECT_EQ(body_of(accepted)["changed"], true);
  EXPECT_EQ(order["prepMinutes"], 30);
  // readyBy: the server's now plus 30 minutes.
  std::string ready = order["readyBy"];
  // Zeroed first because strptime sets only the fields it reads. It stops after the seconds,
  // leaving any fraction and zone unread, and timegm then takes the fields as UTC whatever the
  // machine's time zone is.
  struct tm tm {};
  ASSERT_NE(strptime(ready.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr) << ready;
  auto at = std::chrono::system_clock::from_time_t(timegm(&tm));
  // The parsed time has lost its fraction, so the start is cut to whole seconds too, with one
  // second more as slack. A start at 10:00:00.900 gives a lower bound of 10:29:59.
  EXPECT_GE(at, std::chrono::time_point_cast<std::chrono::seconds>(before) +
                    std::chrono::minutes(30) - std::chrono::seconds(1))
      << ready;
  // Dropping the fraction can only make the parsed time earlier, so the upper bound needs no
  // slack.
  EXPECT_LE(at, std::chrono::system_clock::now() + std::chrono::minutes(30)) << ready;
  // The order was stored as "new", so this status first appears in the message its acceptance
  // publishes. By then the text also holds the earlier "created" message.
  std::string text = stream_until(
      [](const std::string& s) { return s.find("\"status\":\"accepted\"") != std::string::npos; });
  EXPECT_NE(text.find("\"kind\":\"created\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"kind\":\"updated\""), std::string::npos) << text;
  // A moved order says where it came from.
  Json moved = awaiting("00000000-0000-4000-8000-0000000000f2", 502);
  // The order now sits in another location, while movedFrom names the one it left.
  moved["locationId"] = "00000000-0000-4000-8000-00000000a002";
  ASSERT_EQ(
      control("/__fake/put-order", {{"order", moved}, {"publish", "updated"}, {"movedFrom", kLoc}})
          .status,
      200);
  text =
      stream_until([](const std::string& s) { return s.find("movedFrom") != std::string::npos; });
  EXPECT_NE(text.find(std::string("\"movedFrom\":\"") + kLoc + "\""), std::string::npos) << text;
}

// Shows that the held answer is fixed when the request arrives, not when it is released, so a
// client can receive a list older than a change it has already seen.
TEST_F(TableFixture, AHeldFeedAnswerIsTheListAsItWasWhenAsked) {
  const std::string id = "00000000-0000-4000-8000-0000000000f3";
  // Here the order itself is the body, without the wrapper and publish kind used in the test
  // above.
  ASSERT_EQ(control("/__fake/put-order", awaiting(id, 503)).status, 200);
  ASSERT_EQ(control("/__fake/order-feed", {{"hold", true}}).status, 200);
  // The call blocks until the feed is released, so it needs a thread of its own. Without the async
  // policy it might be deferred and not sent before get().
  auto held = std::async(std::launch::async, [&] {
    return staff("GET", std::string("/core/orders?locationId=") + kLoc);
  });
  // The feed request has arrived and waits; meanwhile the order is accepted.
  for (int i = 0; i < 200 && cloud.count("GET", "/core/orders") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A request in the log could already have been answered, so this checks that it is still
  // waiting. The loop above gives it up to 200 times 10 ms, about two seconds, to arrive.
  ASSERT_EQ(held.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The acceptance has to complete while the feed request is still held; the release comes only
  // afterwards, which fixes the order of the two events.
  ASSERT_EQ(staff("POST", "/core/orders/" + id + "/accept", "{}").status, 200);
  ASSERT_EQ(control("/__fake/order-feed", {{"release", true}}).status, 200);
  Json list = body_of(held.get())["orders"];
  ASSERT_EQ(list.size(), 1u);
  // The order is already accepted at this point, so "new" can only come from the list taken before
  // that.
  EXPECT_EQ(list[0]["status"], "new");
}

// Takes a guest request and a call through the floor answer, the staff actions and the stream. The
// steps build on each other: later ones rely on the request being accepted and the call handled.
TEST_F(TableFixture, GuestRequestsAndCalls) {
  ASSERT_EQ(
      control("/__fake/floor",
              {{"halls",
                Json::array(
                    {{{"id", "00000000-0000-4000-8000-00000000c001"},
                      {"locationId", kLoc},
                      {"name", "Зал"},
                      {"sort", 1},
                      {"tables", Json::array({{{"id", kTable},
                                               {"hallId", "00000000-0000-4000-8000-00000000c001"},
                                               {"name", "5"},
                                               {"seats", 4},
                                               {"shape", "square"},
                                               {"x", 0},
                                               {"y", 0},
                                               {"w", 1},
                                               {"h", 1},
                                               {"sort", 1}}})}}})}})
          .status,
      200);
  // Two portions at 1500 make the line total of 3000. The line is sent twice below, hence the
  // request total of 6000.
  Json line = {{"menuItemId", kNoodles}, {"name", "Лагман"}, {"qty", 2},
               {"unitPrice", 1500},      {"total", 3000},    {"modifiers", Json::array()},
               {"comment", nullptr}};
  // No status is given, so the record gets the default "pending"; the call below becomes "open" in
  // the same way.
  ASSERT_EQ(control("/__fake/table-request", {{"id", kRequest},
                                              {"locationId", kLoc},
                                              {"tableId", kTable},
                                              {"tableName", "5"},
                                              {"hallName", "Зал"},
                                              {"lines", Json::array({line, line})},
                                              {"total", 6000}})
                .status,
            200);
  ASSERT_EQ(control("/__fake/table-call", {{"id", kCall},
                                           {"locationId", kLoc},
                                           {"tableId", kTable},
                                           {"tableName", "5"},
                                           {"hallName", "Зал"},
                                           {"kind", "bill"}})
                .status,
            200);
  // The floor answer carries the waiting requests and calls beside the halls, so both lists hold
  // one entry before any action.
  Json floor = body_of(staff("GET", std::string("/core/floor?locationId=") + kLoc));
  EXPECT_EQ(floor["halls"][0]["tables"][0]["name"], "5");
  ASSERT_EQ(floor["tableRequests"].size(), 1u);
  ASSERT_EQ(floor["tableCalls"].size(), 1u);

  const std::string request = std::string("/core/table-requests/") + kRequest;
  // This test has put no order at the table, so accepting opens a new one. Its total starts at 0
  // and grows by 3000 for each of the two lines.
  auto accepted = staff("POST", request + "/accept", "{}");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  Json a = body_of(accepted);
  EXPECT_EQ(a["changed"], true);
  EXPECT_EQ(a["request"]["status"], "accepted");
  EXPECT_EQ(a["order"]["table"]["id"], kTable);
  EXPECT_EQ(a["order"]["items"].size(), 2u);
  EXPECT_EQ(a["order"]["total"], 6000);
  // The number is written into the request when its lines enter the order, so the two parts of the
  // answer must agree.
  EXPECT_EQ(a["request"]["orderNumber"], a["order"]["number"]);

  // The last field holds "true" or "false" for answers that have "changed", and the error code for
  // the others.
  struct Case {
    const char* name;
    std::string path;
    int status;
    const char* code_or_changed;
  };
  // The order of the cases matters, since each one meets the state left by those before it: the
  // call is handled by the first of its two cases, so only the second sees no change.
  const std::vector<Case> cases = {
      {"accepted again: nothing changes", request + "/accept", 200, "false"},
      {"rejecting an accepted request", request + "/reject", 409, "already_accepted"},
      {"an unknown request", "/core/table-requests/00000000-0000-4000-8000-00000000d0ff/accept",
       404, "not_found"},
      {"handling the call", std::string("/core/table-calls/") + kCall + "/handle", 200, "true"},
      {"handling it again", std::string("/core/table-calls/") + kCall + "/handle", 200, "false"},
  };
  for (const auto& c : cases) {
    // One body serves all cases. Only a reject that goes through reads the reason; accept and
    // handle ignore the body.
    auto r = staff("POST", c.path, R"({"reason":"no_item"})");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    Json b = body_of(r);
    // Brings both kinds of answer to one text, so that a single comparison covers successes and
    // refusals.
    std::string got =
        b.contains("changed") ? (b["changed"].get<bool>() ? "true" : "false") : b.value("code", "");
    EXPECT_EQ(got, c.code_or_changed) << c.name;
  }
  // A rejected request cannot be accepted any more.
  const char* second = "00000000-0000-4000-8000-00000000d002";
  // A fresh request is needed because the first one is accepted and can no longer be rejected. It
  // has no lines, which does not matter as it never reaches an order.
  control("/__fake/table-request", {{"id", second},
                                    {"locationId", kLoc},
                                    {"tableId", kTable},
                                    {"tableName", "5"},
                                    {"hallName", "Зал"}});
  EXPECT_EQ(staff("POST", std::string("/core/table-requests/") + second + "/reject",
                  R"({"reason":"too_busy"})")
                .status,
            200);
  // The refusal comes before any order is touched, so the rejected request adds no round to the
  // table's open order.
  EXPECT_EQ(body_of(staff("POST", std::string("/core/table-requests/") + second + "/accept",
                          "{}"))["code"],
            "already_rejected");

  // Both lists are empty again: one request is accepted, the other rejected and the call handled,
  // and the floor shows only what still waits for staff.
  floor = body_of(staff("GET", std::string("/core/floor?locationId=") + kLoc));
  EXPECT_EQ(floor["tableRequests"].size(), 0u);
  EXPECT_EQ(floor["tableCalls"].size(), 0u);
  // Only the handling of the call produces this status, so waiting for it makes sure that the
  // message about the change itself has been read, not just the one from when the call was stored.
  std::string text = stream_until(
      [](const std::string& s) { return s.find("\"status\":\"handled\"") != std::string::npos; });
  EXPECT_NE(text.find("event: table"), std::string::npos) << text;
  EXPECT_NE(text.find("\"kind\":\"call\""), std::string::npos);
}

}  // namespace
}  // namespace till::fake_cloud
