// The bodies of the pass commands on a real pass store, with the pepper in an in-memory keyring:
// seal, open, list and the maintenance bodies, their answers and failure texts, and that no answer
// carries a secret. The wiring around them (database check, units) is tested through the
// dispatcher in pass_commands_test.cpp.
#include <gtest/gtest.h>

#include "app/commands/passes.h"
#include "offline_pass/labels.h"
#include "offline_pass/testing/memory_keyring.h"
#include "offline_pass/testing/pass_test_db.h"
#include "offline_pass/texts.h"

namespace till::app {
namespace {

using offline_pass::KdfParams;
using offline_pass::PassStoreConfig;
using pass_keyring::testing::MemoryKeyring;

constexpr const char* kPassSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr const char* kEmptySignature = "04tCCW2A9F-Ca0Sp1WB95ySWpBXT9KGoyI47udqNwcs";

std::string text(const JsonAnswer& a) {
  return a ? json::write_record(*a) : "failure: " + a.error();
}

class PassBodies : public ::testing::Test {
 protected:
  offline_pass::SealInput input(const std::string& pass_id = "pass-1") {
    offline_pass::SealInput in;
    in.membership_id = "m1";
    in.name = "Дана";
    in.grants = json::Json::parse(R"(["orders.take"])");
    in.pass_id = pass_id;
    in.expires_at = clock_.now_millis() + 3'600'000;
    in.device_id = "device-1";
    return in;
  }
  JsonAnswer open(const std::string& pin) {
    return pass_open(db_.shared(), keys_, pepper_, "m1", pin, "device-1", config_);
  }
  // Seals m1 under PIN 1234 through an online-login handle, as the page does.
  std::string seal_m1() {
    auto h = *pass_keys::install_pass_secret(keys_, "pass-1", kPassSecret);
    EXPECT_EQ(text(pass_seal(db_.shared(), keys_, pepper_, input(), "1234", h)), "null");
    return h;
  }

  ManualClock clock_{1'700'000'000'000};
  PassStoreConfig config_{&clock_, KdfParams{8, 1, 1}};
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
  // The pepper is read on a thread of its own; the wait for it keeps its full default length, so
  // that a reading thread a busy machine starts late is still waited for.
  offline_pass::PassPepper pepper_{keyring_};
  pass_keys::PassKeys keys_{config_};
  offline_pass::testing::PassTestDb db_;
};

TEST_F(PassBodies, SealThenOpenOffline) {
  const std::string online = seal_m1();
  // The handle that sealed stays usable.
  EXPECT_EQ(*pass_keys::sign_with_pass(keys_, online, ""), kEmptySignature);
  EXPECT_EQ(text(pass_list(db_.shared())).substr(0, 40), R"([{"membershipId":"m1","name":"Дана",)");

  auto opened = open("1234");
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::string answer = json::write_record(*opened);
  EXPECT_EQ(answer.find(kPassSecret), std::string::npos);
  EXPECT_EQ(answer.find("secret"), std::string::npos);
  const std::string handle = (*opened)["handle"].get<std::string>();
  EXPECT_NE(handle, online);
  EXPECT_EQ(answer,
            R"({"status":"ok","handle":")" + handle +
                R"(","passId":"pass-1","name":"Дана","grants":["orders.take"],"expiresAt":)" +
                std::to_string(clock_.now_millis() + 3'600'000) + "}");
  // The opened pass signs as the original secret does.
  EXPECT_EQ(*pass_keys::sign_with_pass(keys_, handle, ""), kEmptySignature);
  pass_keys::release_pass_handle(keys_, handle);
  EXPECT_EQ(pass_keys::sign_with_pass(keys_, handle, "").error(), pass_texts::kPassClosed);
}

TEST_F(PassBodies, OpenAnswersEveryOtherCheckUnchanged) {
  EXPECT_EQ(text(open("1234")), R"({"status":"noPass"})");
  seal_m1();
  EXPECT_EQ(text(open("0000")), R"({"status":"wrong","attemptsLeft":4})");
  EXPECT_EQ(text(open("12")), std::string("failure: ") + pass_texts::kBadPin);
  EXPECT_EQ(text(pass_open(db_.shared(), keys_, pepper_, "m1", "1234", "device-2", config_)),
            R"({"status":"stale","reason":"device"})");
}

TEST_F(PassBodies, OpenWithoutThePepperCountsNothing) {
  seal_m1();
  auto broken = std::make_shared<MemoryKeyring>();
  broken->set_fault([](MemoryKeyring::Step s, auto, auto) -> std::optional<std::string> {
    if (s == MemoryKeyring::Step::Read) return "locked collection";
    return std::nullopt;
  });
  offline_pass::PassPepper no_pepper(broken);
  EXPECT_EQ(text(pass_open(db_.shared(), keys_, no_pepper, "m1", "0000", "device-1", config_)),
            std::string("failure: ") + pass_texts::kPepperReadFailedPrefix + "locked collection");
  EXPECT_EQ(db_.scalar("SELECT failed_attempts FROM staff_offline"), 0);
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM device_login_failures"), 0);
}

TEST_F(PassBodies, OpenThatCannotInstallFailsWithTheKeysText) {
  seal_m1();
  keys_.poison();
  EXPECT_EQ(text(open("1234")), std::string("failure: ") + pass_texts::kKeysUnavailable);
  // The store was left as a successful check leaves it.
  EXPECT_EQ(db_.scalar("SELECT failed_attempts FROM staff_offline"), 0);
}

TEST_F(PassBodies, SealRefusals) {
  auto h = *pass_keys::install_pass_secret(keys_, "pass-1", kPassSecret);
  EXPECT_EQ(text(pass_seal(db_.shared(), keys_, pepper_, input("pass-2"), "1234", h)),
            std::string("failure: ") + pass_texts::kWrongPass);
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM staff_offline"), 0);
  EXPECT_EQ(text(pass_seal(db_.shared(), keys_, pepper_, input(), "12345678a", h)),
            std::string("failure: ") + pass_texts::kBadPin);
  pass_keys::release_pass_handle(keys_, h);
  EXPECT_EQ(text(pass_seal(db_.shared(), keys_, pepper_, input(), "1234", h)),
            std::string("failure: ") + pass_texts::kPassClosed);
  pass_keys::release_pass_handle(keys_, h);
  pass_keys::release_pass_handle(keys_, "");
}

TEST_F(PassBodies, MaintenanceBodies) {
  seal_m1();
  for (int i = 0; i < 20; ++i) {
    db_.exec("INSERT INTO device_login_failures (at) VALUES (" +
             std::to_string(clock_.now_millis() - i) + ")");
  }
  EXPECT_EQ(text(pass_forget(db_.shared(), "nobody")), "null");
  EXPECT_EQ(text(pass_apply_roster(db_.shared(), {})), "1");
  EXPECT_EQ(text(pass_list(db_.shared())), "[]");
  seal_m1();
  EXPECT_EQ(text(open("1234")).substr(0, 26), R"({"status":"locked","until")");
  EXPECT_EQ(text(pass_clear(db_.shared())), "null");
  EXPECT_EQ(db_.scalar("SELECT count(*) FROM device_login_failures"), 0);
  EXPECT_EQ(text(open("1234")), R"({"status":"noPass"})");
}

}  // namespace
}  // namespace till::app
