// The fake cloud's waiter phones over HTTPS: invitations only for a live session with the right
// and an open shift, urls that renewal and close kill, the phone's scan with the member's PIN,
// the status, the location's phone sessions with the right to disconnect by role, the phones set
// as connected, and the held list answers.
#include <gtest/gtest.h>

#include <future>

#include "cloud_fixture.h"

namespace till::fake_cloud {
namespace {

using Json = nlohmann::json;

// The ids are fixed, so tests can name a member before and after login and pick who sends a
// request. The first two members hold "waiter.phone" and differ by role, which decides who may
// disconnect; the third has no grants.
const char* const kPhoneWaiter = "00000000-0000-4000-8000-00000000e021";
const char* const kCashier = "00000000-0000-4000-8000-00000000e022";
const char* const kCook = "00000000-0000-4000-8000-00000000e023";

// Sets up three logged-in members on top of the base fixture and wraps the routes in short
// helpers. The helpers that return JSON dereference the parsed body after a non-fatal check or
// none, so they suit requests expected to succeed; refusals are tested through the raw status
// instead.
struct PhoneFixture : CloudFixture {
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function alone; the wrapper stops this
    // one too, so no member is added to a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(CloudFixture::SetUp());
    ASSERT_EQ(control("/__fake/staff", {{"membershipId", kPhoneWaiter},
                                        {"name", "Айгуль"},
                                        {"pin", "1111"},
                                        {"grants", {{"waiter.phone", "all"}}},
                                        {"role", "waiter"}})
                  .status,
              200);
    ASSERT_EQ(control("/__fake/staff", {{"membershipId", kCashier},
                                        {"name", "Ерлан"},
                                        {"pin", "2222"},
                                        {"grants", {{"waiter.phone", "all"}}},
                                        {"role", "cashier"}})
                  .status,
              200);
    cloud.add_staff(kCook, "Дана", "3333", "{}");
    // The cook logs in as well, so that a later 403 comes from the absent right and not from an
    // absent session, which answers 401.
    ASSERT_TRUE(login(kPhoneWaiter, "1111").is_object());
    ASSERT_TRUE(login(kCashier, "2222").is_object());
    ASSERT_TRUE(login(kCook, "3333").is_object());
  }
  Json invite(const std::string& who = kPhoneWaiter) {
    auto a = as(who, "POST", "/device-auth/phone-invites", "{}");
    EXPECT_EQ(a.status, 200) << a.body;
    return *net::parse_json(a.body);
  }
  int scan(const std::string& url, const std::string& pin) {
    return control("/__fake/phone-scan", {{"url", url}, {"pin", pin}}).status;
  }
  int opens(const std::string& url) {
    return anonymous("GET", url.substr(cloud.base_url().size())).status;
  }
  Json status(const std::string& id) {
    return *net::parse_json(call("GET", "/device-auth/phone-invites/" + id).body);
  }
  Json phones(const std::string& who) {
    auto a = as(who, "GET", "/device-auth/phones");
    EXPECT_EQ(a.status, 200) << a.body;
    return *net::parse_json(a.body);
  }
};

// Takes one obstacle away at a time: no live session gives 401, a session without the right 403,
// and the right with a closed shift 409. The shift is opened again before the invitation that must
// succeed.
TEST_F(PhoneFixture, AnInvitationWantsALiveSessionTheRightAndAnOpenShift) {
  EXPECT_EQ(
      call("POST", "/device-auth/phone-invites", "{}", {{"x-staff-session", "sst_gone"}}).status,
      401);
  EXPECT_EQ(as(kCook, "POST", "/device-auth/phone-invites", "{}").status, 403);
  cloud.shifts().set_open(false);
  EXPECT_EQ(as(kPhoneWaiter, "POST", "/device-auth/phone-invites", "{}").status, 409);
  cloud.shifts().set_open(true);
  Json i = invite();
  EXPECT_EQ(i["person"]["name"], "Айгуль");
  EXPECT_EQ(i["url"].get<std::string>().rfind(cloud.base_url() + "/p/", 0), 0u);
  EXPECT_EQ(status(i["inviteId"])["status"], "waiting");
  EXPECT_EQ(call("GET", "/device-auth/phone-invites/unknown").status, 404);
  EXPECT_EQ(
      anonymous("GET", "/device-auth/phone-invites/" + i["inviteId"].get<std::string>()).status,
      401);
}

// The invitation keeps its id through a renewal while its url changes. The old url is scanned with
// the correct PIN, so the 404 can come from the dead url alone.
TEST_F(PhoneFixture, RenewalAndCloseKillTheUrl) {
  Json i = invite();
  const std::string id = i["inviteId"], first = i["url"];
  EXPECT_EQ(opens(first), 200);
  auto renewed = call("POST", "/device-auth/phone-invites/" + id + "/code", "{}");
  ASSERT_EQ(renewed.status, 200);
  const std::string second = (*net::parse_json(renewed.body))["url"];
  EXPECT_NE(second, first);
  EXPECT_EQ(opens(first), 404);
  EXPECT_EQ(scan(first, "1111"), 404);
  EXPECT_EQ(opens(second), 200);
  EXPECT_EQ(call("POST", "/device-auth/phone-invites/" + id + "/close", "{}").status, 200);
  EXPECT_EQ(opens(second), 404);
  EXPECT_EQ(status(id)["status"], "closed");
  // A closed invitation is still known, hence 410 here and not the 404 of an unknown id.
  EXPECT_EQ(call("POST", "/device-auth/phone-invites/" + id + "/code", "{}").status, 410);
}

TEST_F(PhoneFixture, TheScanConnectsWithThePinAndOpensAPhoneSession) {
  Json i = invite();
  const std::string url = i["url"];
  // The wrong PIN goes first to show that it uses nothing up: the invitation is still waiting and
  // the same url then connects with the right PIN.
  EXPECT_EQ(scan(url, "9999"), 401);
  EXPECT_EQ(status(i["inviteId"])["status"], "waiting");
  EXPECT_EQ(scan(url, "1111"), 200);
  Json s = status(i["inviteId"]);
  EXPECT_EQ(s["status"], "connected");
  EXPECT_TRUE(s["connectedAt"].is_string());
  // Connecting kills the url, so repeating the very same scan finds no invitation.
  EXPECT_EQ(scan(url, "1111"), 404);
  Json list = phones(kCashier);
  ASSERT_EQ(list["sessions"].size(), 1u);
  EXPECT_EQ(list["sessions"][0]["person"]["name"], "Айгуль");
  EXPECT_TRUE(list["canDisconnect"].get<bool>());
  EXPECT_FALSE(phones(kPhoneWaiter)["canDisconnect"].get<bool>());
}

TEST_F(PhoneFixture, DisconnectByRoleAndAnUnknownPhone) {
  ASSERT_EQ(scan(invite()["url"], "1111"), 200);
  const std::string id = phones(kCashier)["sessions"][0]["id"];
  // The refused attempt comes first and must leave the session in place, or the cashier's 200 on
  // the next line would become a 404.
  EXPECT_EQ(as(kPhoneWaiter, "POST", "/device-auth/phones/" + id + "/disconnect", "{}").status,
            403);
  EXPECT_EQ(as(kCashier, "POST", "/device-auth/phones/" + id + "/disconnect", "{}").status, 200);
  EXPECT_EQ(as(kCashier, "POST", "/device-auth/phones/" + id + "/disconnect", "{}").status, 404);
  EXPECT_TRUE(phones(kCashier)["sessions"].empty());
  EXPECT_TRUE((*net::parse_json(call("GET", "/__fake/phones").body))["sessions"].empty());
}

TEST_F(PhoneFixture, AHeldListAnswerIsTakenWhenAskedAndSentWhenReleased) {
  ASSERT_EQ(scan(invite()["url"], "1111"), 200);
  const std::string id = phones(kCashier)["sessions"][0]["id"];
  // In these braces a list of pairs becomes a JSON object, so lastActiveAt maps the session id to
  // its time.
  ASSERT_EQ(control("/__fake/phones", {{"hold", true}, {"lastActiveAt", {{id, 1'000'000}}}}).status,
            200);
  // The request runs on its own thread because it blocks while answers are held. The 300 ms wait
  // shows that it is held and gives the server time to take the answer before the phone is
  // disconnected.
  auto held = std::async(std::launch::async, [&] { return phones(kCashier); });
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The phone goes while the answer is held: the answer was taken before, with the phone in it.
  EXPECT_EQ(as(kCashier, "POST", "/device-auth/phones/" + id + "/disconnect", "{}").status, 200);
  // The release has to come before get(), which waits for the held request to finish.
  ASSERT_EQ(control("/__fake/phones", {{"hold", false}}).status, 200);
  Json answer = held.get();
  ASSERT_EQ(answer["sessions"].size(), 1u);
  // 1,000,000 ms are 1,000 seconds, or 16 minutes 40 seconds after the start of 1970.
  EXPECT_EQ(answer["sessions"][0]["lastActiveAt"], "1970-01-01T00:16:40.000Z");
  EXPECT_TRUE(phones(kCashier)["sessions"].empty());
}

TEST_F(PhoneFixture, TheConnectedPhonesReplaceTheEarlierSessions) {
  ASSERT_EQ(scan(invite()["url"], "1111"), 200);
  const std::string scanned = phones(kCashier)["sessions"][0]["id"];
  // Two plain strings in braces become a JSON array, here the member ids in the order the sessions
  // are expected back. The waiter already has a session and must still get a new one, with another
  // id.
  auto set = control("/__fake/phones", {{"connected", {kPhoneWaiter, kCashier}}});
  ASSERT_EQ(set.status, 200) << set.body;
  Json list = phones(kCashier);
  ASSERT_EQ(list["sessions"].size(), 2u);
  EXPECT_EQ(list["sessions"][0]["person"]["name"], "Айгуль");
  EXPECT_EQ(list["sessions"][1]["person"]["name"], "Ерлан");
  EXPECT_NE(list["sessions"][0]["id"], scanned);
  EXPECT_EQ((*net::parse_json(set.body))["sessions"], list["sessions"]);
  EXPECT_EQ(as(kCashier, "POST", "/device-auth/phones/" + scanned + "/disconnect", "{}").status,
            404);

  // A list with an unknown member, or no list, changes nothing.
  for (const Json& bad : {Json{{"connected", {kCashier, "nobody"}}}, Json{{"connected", kCashier}}})
    EXPECT_GE(control("/__fake/phones", bad).status, 400) << bad.dump();
  // The first bad list begins with a known member, so applying it halfway would show up as a
  // changed session list here.
  EXPECT_EQ(phones(kCashier)["sessions"], list["sessions"]);

  // An empty array is a valid list and clears the sessions, unlike the refused string above.
  ASSERT_EQ(control("/__fake/phones", {{"connected", Json::array()}}).status, 200);
  EXPECT_TRUE(phones(kCashier)["sessions"].empty());
}

}  // namespace
}  // namespace till::fake_cloud
