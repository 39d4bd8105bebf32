/*
 * Checks the handle operations against known signatures, then their limits: secret forms,
 * eviction, release, a broken map and concurrent use. The fixture tests seal through a handle into
 * a test database and read the result back; the login tests feed whole answers to
 * hold_login_pass_secret and check what comes out. Each test has its own PassKeys, so sizes and
 * counters start at zero. Many tests dereference an install's result directly, which presumes that
 * the install succeeds.
 */
#include "pass_keys/pass_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "offline_pass/testing/pass_test_db.h"
#include "offline_pass/texts.h"

namespace till::pass_keys {
namespace {

namespace texts = pass_texts;
using offline_pass::KdfParams;
using offline_pass::PassCheck;

// The 32 bytes 00..1f and their base64url text.
constexpr const char* kSecret = "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3";
// A second well-formed secret, for entries that must not share the first one's key.
constexpr const char* kOtherSecret = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE";

json::Json vectors() {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/offline_pass_vectors.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return *json::parse(ss.str());
}

bool is_handle(const std::string& h) {
  return h.size() == 32 && h.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(PassKeys, InstallAndSignMatchTheVectors) {
  PassKeys keys;
  auto handle = install_pass_secret(keys, "p1", kSecret);
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_TRUE(is_handle(*handle)) << *handle;
  // Copied by value, since the document vectors() returns is a temporary that ends with this
  // statement.
  const auto v = vectors()["passSignature"];
  ASSERT_EQ(v["secret"].get<std::string>(), kSecret);
  for (const auto& c : v["cases"]) {
    auto sig = sign_with_pass(keys, *handle, c["message"].get<std::string>());
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(*sig, c["signature"].get<std::string>());
  }
  // An empty message is valid input with a fixed signature, which the threaded test compares with
  // as well.
  EXPECT_EQ(*sign_with_pass(keys, *handle, ""), "04tCCW2A9F-Ca0Sp1WB95ySWpBXT9KGoyI47udqNwcs");
  // The text is 12 bytes in UTF-8, yet the length stays 43, since the signature is 32 bytes for
  // any message.
  EXPECT_EQ(sign_with_pass(keys, *handle, "кассир")->size(), 43u);

  // The operation envelope asks which pass a handle holds, together with the signature.
  auto as_pass = sign_as_pass(keys, *handle, "");
  ASSERT_TRUE(as_pass.ok());
  EXPECT_EQ(as_pass->pass_id, "p1");
  EXPECT_EQ(as_pass->signature, "04tCCW2A9F-Ca0Sp1WB95ySWpBXT9KGoyI47udqNwcs");
  EXPECT_EQ(*pass_id_of_handle(keys, *handle), "p1");
  EXPECT_EQ(pass_id_of_handle(keys, "0123").error(), texts::kPassClosed);
  EXPECT_EQ(sign_as_pass(keys, "0123", "").error(), texts::kPassClosed);
}

TEST(PassKeys, SecretForms) {
  PassKeys keys;
  // A trailing "=" is allowed and gives the same key.
  auto padded = install_pass_secret(keys, "p", std::string(kSecret) + "=");
  ASSERT_TRUE(padded.ok());
  // The key cannot be read back through a handle, so equality is shown indirectly: both handles
  // must sign the same message alike.
  EXPECT_EQ(*sign_with_pass(keys, *padded, "m"),
            *sign_with_pass(keys, *install_pass_secret(keys, "p", kSecret), "m"));
  // Thirty-two bytes are 256 bits: 42 characters carry 252 of them and the 43rd carries 4, so its
  // two lowest bits must be zero. The first text breaks this by ending in 9 where the good secret
  // ends in 8.
  const std::string bad_texts[] = {
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9",  // non-zero bits after the 32nd byte
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh+",  // the other alphabet
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd/h8",
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh",      // 31 bytes
      "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3gIQ",  // 33 bytes
      "AAECAwQFBgcICQoLDA0ODxAREhMU=FRYXGBkaGxwdHh8",    // "=" inside
      " AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3",   "",
  };
  for (const auto& bad : bad_texts) {
    auto r = install_pass_secret(keys, "p", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), texts::kBadSecret) << bad;
  }
  EXPECT_EQ(keys.size(), 2u);  // failed installs add nothing
  // Bad secrets are refused before an install number is drawn, so only the two good installs
  // count.
  EXPECT_EQ(keys.counter(), 2u);
}

TEST(PassKeys, TheThirtyThirdInstallEvictsTheOldest) {
  PassKeys keys;
  std::vector<std::string> handles;
  std::set<std::string> distinct;
  for (int i = 0; i < 32; ++i) {
    handles.push_back(*install_pass_secret(keys, "p", kSecret));
    distinct.insert(handles.back());
  }
  EXPECT_EQ(distinct.size(), 32u);  // the same secret twice gives two handles
  // Signing does not refresh age.
  ASSERT_TRUE(sign_with_pass(keys, handles[0], "x").ok());
  // The map is full with numbers 1 to 32, so number 33 pushes out number 1. That is handles[0],
  // although it has just signed; handles[1] stays.
  auto newest = install_pass_secret(keys, "p", kOtherSecret);
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(keys.size(), 32u);
  EXPECT_EQ(sign_with_pass(keys, handles[0], "x").error(), texts::kPassClosed);
  EXPECT_TRUE(sign_with_pass(keys, handles[1], "x").ok());
  EXPECT_TRUE(sign_with_pass(keys, *newest, "x").ok());
  EXPECT_EQ(keys.counter(), 33u);
}

TEST(PassKeys, ReleaseAndClear) {
  PassKeys keys;
  auto a = *install_pass_secret(keys, "a", kSecret);
  auto b = *install_pass_secret(keys, "b", kSecret);
  release_pass_handle(keys, a);
  // The repeated release, the invented handle and the empty one are each looked up, not found and
  // ignored; the signature through b shows that it survives them.
  release_pass_handle(keys, a);
  release_pass_handle(keys, "made-up");
  release_pass_handle(keys, "");
  EXPECT_EQ(sign_with_pass(keys, a, "x").error(), texts::kPassClosed);
  EXPECT_TRUE(sign_with_pass(keys, b, "x").ok());
  clear_pass_handles(keys);
  EXPECT_EQ(keys.size(), 0u);
  EXPECT_EQ(sign_with_pass(keys, b, "x").error(), texts::kPassClosed);
  EXPECT_EQ(keys.counter(), 2u);  // the counter is never reset
}

TEST(PassKeys, BrokenMap) {
  PassKeys keys;
  auto h = *install_pass_secret(keys, "a", kSecret);
  keys.poison();
  EXPECT_EQ(install_pass_secret(keys, "a", kSecret).error(), texts::kKeysUnavailable);
  // This handle was open before the break, yet the answer is "unavailable" and not "closed",
  // because the lock is tested before the lookup.
  EXPECT_EQ(sign_with_pass(keys, h, "x").error(), texts::kKeysUnavailable);
  // The secret's form is checked first, outside the lock.
  EXPECT_EQ(install_pass_secret(keys, "a", "bad").error(), texts::kBadSecret);
  release_pass_handle(keys, h);
  clear_pass_handles(keys);
  offline_pass::testing::PassTestDb db;
  // The empty input would not match pass id "a", so this answer also shows that the lock is tested
  // before the ids are compared.
  EXPECT_EQ(seal_pass_with_handle(keys, h, {}, "1234", SecretBytes(32), db.shared()).error(),
            texts::kKeysUnavailable);
}

TEST(PassKeys, SignersOnSeveralThreads) {
  PassKeys keys;
  auto h = *install_pass_secret(keys, "a", kSecret);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Each thread holds at most one extra pass at a time, so the map has at most 5 entries and h is
  // never evicted. Four threads of 200 rounds must give 800 matching signatures.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto sig = sign_with_pass(keys, h, "");
        if (sig && *sig == "04tCCW2A9F-Ca0Sp1WB95ySWpBXT9KGoyI47udqNwcs") ++good;
        auto other = install_pass_secret(keys, "b", kOtherSecret);
        if (other) release_pass_handle(keys, *other);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 800);
  // Only h is left: each temporary handle was released by the thread that installed it.
  EXPECT_EQ(keys.size(), 1u);
}

// ---- Sealing through a handle ----

class SealWithHandle : public ::testing::Test {
 protected:
  offline_pass::SealInput input(const std::string& pass_id) {
    offline_pass::SealInput in;
    in.membership_id = "m1";
    in.name = "N";
    in.grants = nullptr;
    in.pass_id = pass_id;
    in.expires_at = clock_.now_millis() + 3'600'000;
    in.device_id = "device-1";
    return in;
  }
  // Declared before keys_, whose configuration points to it: members are destroyed in reverse
  // order, so the clock outlives its user.
  ManualClock clock_{1'700'000'000'000};
  PassKeys keys_{offline_pass::PassStoreConfig{&clock_, KdfParams{8, 1, 1}}};
  offline_pass::testing::PassTestDb db_;
  SecretBytes pepper_ = SecretBytes(32);
};

TEST_F(SealWithHandle, SealsTheSecretTextAndKeepsTheHandle) {
  const std::string padded = std::string(kSecret) + "=";
  auto h = *install_pass_secret(keys_, "pass-1", padded);
  ASSERT_TRUE(seal_pass_with_handle(keys_, h, input("pass-1"), "1234", pepper_, db_.shared()).ok());
  EXPECT_TRUE(sign_with_pass(keys_, h, "x").ok());
  // The sealed plaintext is the secret exactly as handed in, "=" included.
  auto opened = offline_pass::open_offline_pass_locked(
      db_.shared(), pepper_, "m1", "1234", "device-1",
      offline_pass::PassStoreConfig{&clock_, KdfParams{8, 1, 1}});
  // A PIN check that is not Ok still comes back as a successful result, so the result and its
  // status are asserted separately.
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->status, PassCheck::Status::Ok);
  EXPECT_EQ(opened->secret.reveal(), padded);
  // The comparison can be exact because the test never advances the manual clock between sealing
  // and reading.
  EXPECT_EQ(db_.scalar("SELECT issued_at FROM staff_offline"), clock_.now_millis());
}

TEST_F(SealWithHandle, RefusesAnotherPassOrAClosedHandle) {
  auto h = *install_pass_secret(keys_, "pass-1", kSecret);
  EXPECT_EQ(seal_pass_with_handle(keys_, h, input("pass-2"), "1234", pepper_, db_.shared()).error(),
            texts::kWrongPass);
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM staff_offline"), 0);
  EXPECT_TRUE(sign_with_pass(keys_, h, "x").ok());
  // The store's own failures pass through unchanged.
  EXPECT_EQ(seal_pass_with_handle(keys_, h, input("pass-1"), "12", pepper_, db_.shared()).error(),
            texts::kBadPin);
  release_pass_handle(keys_, h);
  EXPECT_EQ(seal_pass_with_handle(keys_, h, input("pass-1"), "1234", pepper_, db_.shared()).error(),
            texts::kPassClosed);
  // A login answer without a passId installs an empty pass id, which no seal input matches.
  auto empty = *install_pass_secret(keys_, "", kSecret);
  EXPECT_EQ(
      seal_pass_with_handle(keys_, empty, input("pass-1"), "1234", pepper_, db_.shared()).error(),
      texts::kWrongPass);
}

// ---- Login-answer hook ----

TEST(LoginHook, TakesTheSecretOutAndPutsAHandleIn) {
  PassKeys keys;
  // The input carries a handle of its own and unsorted members: the new handle replaces the
  // server's, the secret member disappears, and session comes back with a before z.
  auto body = hold_login_pass_secret(
      keys, R"({"session":{"z":1,"a":2},"offlinePass":{"secret":")" + std::string(kSecret) +
                R"(","passId":"p9","handle":"server's","expiresAt":5}})");
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body->find(kSecret), std::string::npos);
  auto doc = *json::parse(*body);
  const std::string handle = doc["offlinePass"]["handle"].get<std::string>();
  EXPECT_TRUE(is_handle(handle));
  EXPECT_EQ(*body, R"({"offlinePass":{"expiresAt":5,"handle":")" + handle +
                       R"(","passId":"p9"},"session":{"a":2,"z":1}})");
  EXPECT_EQ(*pass_id_of_handle(keys, handle), "p9");

  // Without a text passId the pass id is empty.
  auto no_id = hold_login_pass_secret(
      keys, R"({"offlinePass":{"secret":")" + std::string(kSecret) + R"(","passId":7}})");
  ASSERT_TRUE(no_id.ok());
  EXPECT_EQ(
      *pass_id_of_handle(keys, (*json::parse(*no_id))["offlinePass"]["handle"].get<std::string>()),
      "");
}

TEST(LoginHook, AnswersWithoutAPassAreWrittenAgain) {
  PassKeys keys;
  EXPECT_EQ(*hold_login_pass_secret(keys, R"( {"b":1, "a":[1, 2]} )"), R"({"a":[1,2],"b":1})");
  // null is not an object, so the answer passes through with nothing installed.
  EXPECT_EQ(*hold_login_pass_secret(keys, R"({"offlinePass":null,"x":1})"),
            R"({"offlinePass":null,"x":1})");
  EXPECT_EQ(*hold_login_pass_secret(keys, "[1]"), "[1]");
  EXPECT_EQ(keys.size(), 0u);
}

TEST(LoginHook, Failures) {
  PassKeys keys;
  // The first four fail before install_pass_secret is reached. The last has a text secret, so it
  // gets that far and the install's own failure text comes through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"", texts::kBadLoginAnswer},
      {"not json", texts::kBadLoginAnswer},
      {R"({"offlinePass":{"passId":"p"}})", texts::kBadLoginAnswer},
      {R"({"offlinePass":{"secret":5,"passId":"p"}})", texts::kBadLoginAnswer},
      {R"({"offlinePass":{"secret":"short","passId":"p"}})", texts::kBadSecret},
  };
  for (const auto& [body, text] : cases) {
    auto r = hold_login_pass_secret(keys, body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error(), text) << body;
  }
  EXPECT_EQ(keys.size(), 0u);
  keys.poison();
  // The secret is well formed and passes decoding, so the broken map is the first thing to stop
  // it.
  EXPECT_EQ(hold_login_pass_secret(
                keys, R"({"offlinePass":{"secret":")" + std::string(kSecret) + R"("}})")
                .error(),
            texts::kKeysUnavailable);
}

}  // namespace
}  // namespace till::pass_keys
