// The fake cloud's staff side over HTTPS: logins, resume proofs, logout, ETags and the serving
// port going down and up.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include "cloud_fixture.h"

namespace till::fake_cloud {
namespace {

// Checks logins, resume proofs, logout, list ETags, device revocation and the serving port through
// real calls to the fake cloud. Each test starts from one member, m1 with PIN 1234. The resume
// proof is worked out with the encoder and decoder below and a direct HMAC call, not with
// StaffModel::sign, so a mistake in the model's signing would show. Tokens and ETags from one
// reply feed the next request, so the calls must stay in order.
struct StaffFixture : CloudFixture {
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CloudFixture::SetUp());
    cloud.add_staff("m1", "Айгуль", "1234", R"({"orders.pay":"all"})");
  }
};

std::string b64url(const unsigned char* p, std::size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | p[i];
    bits += 8;
    while (bits >= 6) out += a[(acc >> (bits -= 6)) & 63];
  }
  if (bits) out += a[(acc << (6 - bits)) & 63];
  return out;
}

// Turns the secret's text back into key bytes. Bits short of a whole byte at the end are dropped:
// 43 characters give 258 bits, so 32 bytes and 2 bits of padding. The text must hold only
// characters of the alphabet, as find() has no index for others.
std::string decode(const std::string& s) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_").find(c);
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if ((bits += 6) >= 8) out += static_cast<char>((acc >> (bits -= 8)) & 0xFF);
  }
  return out;
}

TEST_F(StaffFixture, LoginResumeLogoutAndShiftReads) {
  EXPECT_EQ(call("POST", "/device-auth/login", R"({"membershipId":"m1","pin":"9999"})").status,
            401);
  auto login = call("POST", "/device-auth/login", R"({"membershipId":"m1","pin":"1234"})");
  ASSERT_EQ(login.status, 200) << login.body;
  auto session = *net::parse_json(login.body);
  std::string token = session["sessionToken"];
  std::string secret = session["offlinePass"]["secret"];
  // 32 random bytes are 256 bits, which take 43 characters of 6 bits without padding.
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_EQ(session["grants"]["orders.pay"], "all");
  EXPECT_EQ(session["locationId"], kLocationId);  // unless the member was put with another

  EXPECT_EQ(call("GET", "/core/shifts/current").status, 401);
  EXPECT_EQ(call("GET", "/core/shifts/current", "", {{"x-staff-session", token}}).status, 200);

  const std::string ts = "2026-03-01T10:00:00.000Z";
  std::string key = decode(secret);
  std::string message = "resume:" + ts;
  unsigned char mac[32];
  unsigned int len = 0;
  // The key is the decoded bytes, not the 43 characters; signing with the text would give another
  // proof and a 401.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  std::string pass_id = session["offlinePass"]["passId"];
  auto body = [&](const std::string& proof) {
    return R"({"passId":")" + pass_id + R"(","ts":")" + ts + R"(","proof":")" + proof + "\"}";
  };
  EXPECT_EQ(call("POST", "/device-auth/resume", body("wrong")).status, 401);
  EXPECT_EQ(call("POST", "/device-auth/resume", body(b64url(mac, len))).status, 200);

  // The resume just before issued a second token, but logout ends only the one named in the
  // header.
  EXPECT_EQ(call("POST", "/device-auth/logout", "{}", {{"x-staff-session", token}}).status, 200);
  EXPECT_EQ(call("GET", "/core/shifts/current", "", {{"x-staff-session", token}}).status, 401);
  auto issued = *net::parse_json(cloud.issued_json());
  // One secret from the login and one from the good resume; the wrong PIN and the wrong proof
  // issued nothing. The login token is still listed first although it was logged out.
  EXPECT_EQ(issued["secrets"].size(), 2u);
  EXPECT_EQ(issued["tokens"][0], token);
}

TEST_F(StaffFixture, RosterETagsFollowStaffChanges) {
  auto first = call("GET", "/device-auth/roster");
  ASSERT_EQ(first.status, 200);
  std::string etag = first.headers.at("etag");
  EXPECT_EQ((*net::parse_json(first.body))["staff"][0]["pinVersion"], 0);
  EXPECT_EQ(call("GET", "/device-auth/roster", "", {{"if-none-match", etag}}).status, 304);
  // Putting m1 again with another PIN moves the revision, so the old ETag no longer matches, and
  // takes the PIN version from 0 to 1.
  cloud.add_staff("m1", "Айгуль", "4321");
  auto changed = call("GET", "/device-auth/roster", "", {{"if-none-match", etag}});
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ((*net::parse_json(changed.body))["staff"][0]["pinVersion"], 1);
}

TEST_F(StaffFixture, RevokeRefusesTheDeviceAfterwards) {
  auto me = call("GET", "/device/me");
  EXPECT_EQ((*net::parse_json(me.body))["device"]["tillCode"], 1);
  EXPECT_EQ(call("POST", "/device/revoke", "{}").body, R"({"ok":true})");
  EXPECT_EQ(call("GET", "/device/me").status, 401);
  // The revoked device cannot even revoke itself again, since the device check comes first.
  EXPECT_EQ(call("POST", "/device/revoke", "{}").status, 401);
  // Only that device: a till paired afterwards is served.
  device = cloud.add_device(PairMode::Legacy);
  EXPECT_EQ(call("GET", "/device/me").status, 200);
}

TEST_F(StaffFixture, ServingPortGoesDownAndUpWithStateKept) {
  cloud.port_down();
  // Status 0 stands for no HTTP answer at all, unlike a refusal.
  EXPECT_EQ(call("GET", "/device-auth/roster").status, 0);
  // The control port still answers.
  const std::string control_base = "https://127.0.0.1:" + std::to_string(cloud.control_port());
  // Goes to the control port by its own base address, because the serving port is down. m2 is
  // added in the meantime.
  EXPECT_EQ(fake_cloud_call(*client, control_base, device, "POST", "/__fake/staff",
                            R"({"membershipId":"m2","name":"Б","pin":"1"})", {})
                .status,
            200);
  cloud.port_up();
  auto roster = call("GET", "/device-auth/roster");
  ASSERT_EQ(roster.status, 200);
  // m1 from before the stop and m2 added during it are both there, so taking the port down loses
  // no state.
  EXPECT_EQ((*net::parse_json(roster.body))["staff"].size(), 2u);
}

}  // namespace
}  // namespace till::fake_cloud
