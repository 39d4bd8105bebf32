// The PIN check: its order of checks, the person and till-wide lockouts, stale, expired and
// damaged passes, against a real database file and an injected clock.
#include <gtest/gtest.h>

#include "offline_pass/pass_store.h"
#include "offline_pass/testing/pass_test_db.h"
#include "offline_pass/texts.h"

namespace till::offline_pass {
namespace {

constexpr KdfParams kQuickKdf{8, 1, 1};
constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr const char* kDevice = "device-1";

SecretBytes pin_pepper(std::uint8_t v) {
  SecretBytes b(32);
  for (std::size_t i = 0; i < 32; ++i) b.data()[i] = static_cast<std::uint8_t>(v + i);
  return b;
}

class PinCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"m1", "m2", "m3", "m4", "m5"}) seal(id);
  }
  void seal(const std::string& id, const std::string& secret = "pass-secret",
            const std::string& device = kDevice) {
    SealInput in;
    in.membership_id = id;
    in.name = "Name " + id;
    in.grants = json::Json::parse(R"({"g":[1]})");
    in.pass_id = "pass-" + id;
    in.expires_at = kStart + 7 * 86'400'000LL;
    in.device_id = device;
    ASSERT_TRUE(seal_offline_pass(db_.raw(), pepper_, in, "1234", SecretString(secret), kQuickKdf,
                                  clock_.now_millis())
                    .ok());
  }
  Result<PassCheck> open(const std::string& id, const std::string& pin,
                         const std::string& device = kDevice) {
    return open_offline_pass_locked(db_.shared(), pepper_, id, pin, device, config_);
  }
  // The JSON the page would receive.
  std::string answer(const std::string& id, const std::string& pin,
                     const std::string& device = kDevice) {
    auto r = open(id, pin, device);
    if (!r) return "failure: " + r.error();
    return json::write_record(write_pass_check(*r));
  }
  long long failures() { return db_.scalar("SELECT count(*) FROM device_login_failures"); }
  long long attempts(const std::string& id) {
    return db_.scalar("SELECT failed_attempts FROM staff_offline WHERE membership_id = '" + id +
                      "'");
  }

  testing::PassTestDb db_;
  SecretBytes pepper_ = pin_pepper(0);
  ManualClock clock_{kStart};
  PassStoreConfig config_{&clock_, kQuickKdf};
};

TEST_F(PinCheckTest, RightPinOpensThePass) {
  db_.exec("UPDATE staff_offline SET failed_attempts = 3 WHERE membership_id = 'm1'");
  db_.exec("INSERT INTO device_login_failures (at) VALUES (" + std::to_string(kStart - 5) + ")");
  auto r = open("m1", "1234");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, PassCheck::Status::Ok);
  EXPECT_EQ(r->secret.reveal(), "pass-secret");
  EXPECT_EQ(r->pass_id, "pass-m1");
  EXPECT_EQ(r->name, "Name m1");
  EXPECT_EQ(json::write_canonical(r->grants), R"({"g":[1]})");
  EXPECT_EQ(r->expires_at, kStart + 7 * 86'400'000LL);
  EXPECT_EQ(attempts("m1"), 0);
  EXPECT_TRUE(db_.is_null("SELECT locked_until FROM staff_offline WHERE membership_id = 'm1'"));
  EXPECT_EQ(failures(), 1);  // a success does not lift till-wide records
  // The page's form never carries the secret.
  EXPECT_EQ(json::write_record(write_pass_opened(*r, "h")),
            R"({"status":"ok","handle":"h","passId":"pass-m1","name":"Name m1",)"
            R"("grants":{"g":[1]},"expiresAt":)" +
                std::to_string(kStart + 7 * 86'400'000LL) + "}");
}

TEST_F(PinCheckTest, FiveWrongPinsLockThePerson) {
  EXPECT_EQ(answer("m1", "0000"), R"({"status":"wrong","attemptsLeft":4})");
  EXPECT_EQ(answer("m1", "0001"), R"({"status":"wrong","attemptsLeft":3})");
  EXPECT_EQ(answer("m1", "0002"), R"({"status":"wrong","attemptsLeft":2})");
  EXPECT_EQ(answer("m1", "0003"), R"({"status":"wrong","attemptsLeft":1})");
  EXPECT_EQ(attempts("m1"), 4);
  const std::string locked =
      R"({"status":"locked","until":)" + std::to_string(kStart + 900000) + R"(,"scope":"person"})";
  EXPECT_EQ(answer("m1", "0004"), locked);
  EXPECT_EQ(attempts("m1"), 0);
  EXPECT_EQ(failures(), 5);

  // The right PIN during the lockout is not even tried, and counts nothing.
  clock_.advance(899'999);
  EXPECT_EQ(answer("m1", "1234"), locked);
  EXPECT_EQ(failures(), 5);

  // At the end of the lockout the member has five fresh attempts.
  clock_.advance(1);
  EXPECT_EQ(answer("m1", "0000"), R"({"status":"wrong","attemptsLeft":4})");
  EXPECT_EQ(db_.scalar("SELECT locked_until FROM staff_offline WHERE membership_id = 'm1'"),
            kStart + 900000);  // the old value stays until a success
  EXPECT_EQ(answer("m1", "1234").substr(0, 15), R"({"status":"ok",)");
  EXPECT_TRUE(db_.is_null("SELECT locked_until FROM staff_offline WHERE membership_id = 'm1'"));
}

TEST_F(PinCheckTest, TwentyFailuresInFifteenMinutesLockTheTill) {
  // 19 wrong PINs over several members, one millisecond apart, leave the till open.
  for (const char* id : {"m1", "m2", "m3", "m4"}) {
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(open(id, "9999")->status, PassCheck::Status::Wrong);
      clock_.advance(1);
    }
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(open("m5", "9999")->status, PassCheck::Status::Wrong);
    clock_.advance(1);
  }
  ASSERT_EQ(failures(), 19);
  const std::int64_t first = kStart;  // the 20th newest failure once the 20th is recorded
  const std::string device_lock =
      R"({"status":"locked","until":)" + std::to_string(first + 900000) + R"(,"scope":"device"})";
  // The 20th answers the till-wide lockout although m5 had an attempt left; its count rises.
  EXPECT_EQ(answer("m5", "9999"), device_lock);
  EXPECT_EQ(attempts("m5"), 4);
  EXPECT_EQ(failures(), 20);

  // During it, a right PIN and an unknown member both answer the lockout, and nothing is counted.
  EXPECT_EQ(answer("m1", "1234"), device_lock);
  EXPECT_EQ(answer("nobody", "1234"), device_lock);
  EXPECT_EQ(failures(), 20);
  EXPECT_EQ(attempts("m1"), 4);

  // It ends exactly when the 20th newest failure is 900000 ms old.
  clock_.set_now(first + 900000 - 1);
  EXPECT_EQ(answer("m1", "1234"), device_lock);
  clock_.set_now(first + 900000);
  EXPECT_EQ(answer("m1", "1234").substr(0, 15), R"({"status":"ok",)");
}

TEST_F(PinCheckTest, MalformedPinAnswersFirstAndTouchesNothing) {
  const std::int64_t old_record = kStart - 86'400'001;
  db_.exec("INSERT INTO device_login_failures (at) VALUES (" + std::to_string(old_record) + ")");
  for (int i = 0; i < 20; ++i) {
    db_.exec("INSERT INTO device_login_failures (at) VALUES (" + std::to_string(kStart - 10) + ")");
  }
  for (const char* pin : {"123", "123456789", "12a4", ""}) {
    EXPECT_EQ(answer("m1", pin), std::string("failure: ") + pass_texts::kBadPin);
  }
  EXPECT_EQ(failures(), 21);  // nothing recorded, nothing pruned
  // A well-formed PIN prunes records older than a day, whatever the outcome.
  EXPECT_EQ(open("m1", "1234")->status, PassCheck::Status::Locked);
  EXPECT_EQ(failures(), 20);
}

TEST_F(PinCheckTest, NoPassExpiryAndLockBoundaries) {
  EXPECT_EQ(answer("nobody", "1234"), R"({"status":"noPass"})");

  // locked_until equal to now is over; expires_at equal to now is already expired.
  db_.exec("UPDATE staff_offline SET locked_until = " + std::to_string(kStart) +
           " WHERE membership_id = 'm1'");
  EXPECT_EQ(open("m1", "1234")->status, PassCheck::Status::Ok);
  db_.exec("UPDATE staff_offline SET expires_at = " + std::to_string(kStart) +
           " WHERE membership_id = 'm2'");
  EXPECT_EQ(answer("m2", "0000"), R"({"status":"expired"})");
  EXPECT_EQ(failures(), 0);

  // A locked member's expired pass answers the lockout.
  db_.exec("UPDATE staff_offline SET locked_until = " + std::to_string(kStart + 10) +
           " WHERE membership_id = 'm2'");
  EXPECT_EQ(open("m2", "1234")->status, PassCheck::Status::Locked);
}

TEST_F(PinCheckTest, StalePassesCountNothing) {
  // Sealed for another till: stale for the right and a wrong PIN, even while locked.
  seal("other", "s", "device-2");
  db_.exec("UPDATE staff_offline SET locked_until = " + std::to_string(kStart + 10) +
           " WHERE membership_id = 'other'");
  EXPECT_EQ(answer("other", "1234"), R"({"status":"stale","reason":"device"})");
  EXPECT_EQ(answer("other", "0000"), R"({"status":"stale","reason":"device"})");
  EXPECT_EQ(failures(), 0);

  // After the pepper is replaced, every pass sealed under the old one is stale.
  pepper_ = pin_pepper(100);
  EXPECT_EQ(answer("m1", "1234"), R"({"status":"stale","reason":"key"})");
  EXPECT_EQ(answer("m2", "0000"), R"({"status":"stale","reason":"key"})");
  EXPECT_EQ(failures(), 0);
  EXPECT_EQ(attempts("m2"), 0);
}

TEST_F(PinCheckTest, RowsSealedBeforeTheTillBindingSkipTheStaleChecks) {
  db_.exec(
      "UPDATE staff_offline SET device_id = NULL, key_check = NULL WHERE membership_id = 'm1'");
  EXPECT_EQ(open("m1", "1234")->status, PassCheck::Status::Ok);
  // Opened with another device id the binding differs: it fails to decrypt and counts.
  EXPECT_EQ(answer("m1", "1234", "device-2"), R"({"status":"wrong","attemptsLeft":4})");
  EXPECT_EQ(failures(), 1);
}

TEST_F(PinCheckTest, DamagedRows) {
  struct Case {
    std::string update;
    std::string answer;
    long long failures_after;
  } cases[] = {
      {"kdf_params = 'not json'", std::string("failure: ") + pass_texts::kBadKdfParams, 0},
      {"kdf_params = '{\"m\":65536,\"t\":3}'", std::string("failure: ") + pass_texts::kBadKdfParams,
       0},
      // A tampered cost far above what this till seals with is refused before any allocation.
      {"kdf_params = '{\"m\":4194304,\"t\":3,\"p\":1}'",
       std::string("failure: ") + pass_texts::kBadKdfParams, 0},
      {"kdf_params = '{\"m\":65536,\"t\":1000,\"p\":1}'",
       std::string("failure: ") + pass_texts::kBadKdfParams, 0},
      {"kdf_params = '{\"m\":8,\"t\":0,\"p\":1}'",
       std::string("failure: ") + pass_texts::kKdfParamsPrefix + "Time cost is too small", 0},
      {"salt = x'00010203'",
       std::string("failure: ") + pass_texts::kKdfFailedPrefix + "Salt is too short", 0},
      {"sealed_secret = zeroblob(24)", std::string("failure: ") + pass_texts::kBadPass, 0},
      {"sealed_secret = zeroblob(25)", R"({"status":"wrong","attemptsLeft":4})", 1},
      {"sealed_secret = zeroblob(39)", R"({"status":"wrong","attemptsLeft":4})", 1},
      {"name = x'00'",
       "failure: Ошибка местной базы: Invalid column type Blob at index: 0, name: name", 0},
      {"locked_until = 'later'",
       "failure: Ошибка местной базы: Invalid column type Text at index: 8, name: locked_until", 0},
  };
  for (const auto& c : cases) {
    db_.exec("DELETE FROM device_login_failures");
    db_.exec("DELETE FROM staff_offline WHERE membership_id = 'd'");
    seal("d");
    db_.exec("UPDATE staff_offline SET " + c.update + " WHERE membership_id = 'd'");
    EXPECT_EQ(answer("d", "1234"), c.answer) << c.update;
    EXPECT_EQ(failures(), c.failures_after) << c.update;
  }
}

TEST_F(PinCheckTest, SecretThatIsNotUtf8IsDamagedAfterTheReset) {
  seal("bin", std::string("\xff\xfe", 2));
  db_.exec("UPDATE staff_offline SET failed_attempts = 2 WHERE membership_id = 'bin'");
  EXPECT_EQ(answer("bin", "1234"), std::string("failure: ") + pass_texts::kBadPass);
  EXPECT_EQ(attempts("bin"), 0);
}

TEST_F(PinCheckTest, DeviceLockoutUntilCountsOnlyTheWindow) {
  for (int i = 0; i < 19; ++i) {
    db_.exec("INSERT INTO device_login_failures (at) VALUES (" + std::to_string(kStart - i) + ")");
  }
  db_.exec("INSERT INTO device_login_failures (at) VALUES (" + std::to_string(kStart - 900000) +
           ")");  // exactly at the window's edge: outside
  auto none = device_lockout_until(db_.raw(), kStart);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  db_.exec("INSERT INTO device_login_failures (at) VALUES (" + std::to_string(kStart - 100) + ")");
  auto until = device_lockout_until(db_.raw(), kStart);
  ASSERT_TRUE(until.ok());
  EXPECT_EQ(**until, kStart - 100 + 900000);
  EXPECT_TRUE(device_id_differs("a", "A"));
  EXPECT_FALSE(device_id_differs("a", "a"));
}

TEST_F(PinCheckTest, WipeLiftsTheTillWideLockout) {
  for (int i = 0; i < 20; ++i) {
    db_.exec("INSERT INTO device_login_failures (at) VALUES (" + std::to_string(kStart - i) + ")");
  }
  EXPECT_EQ(open("m1", "1234")->status, PassCheck::Status::Locked);
  ASSERT_TRUE(wipe_offline_passes_locked(db_.shared()).ok());
  EXPECT_EQ(answer("m1", "1234"), R"({"status":"noPass"})");
}

}  // namespace
}  // namespace till::offline_pass
