// Against the real Secret Service (gnome-keyring in a private session, started by
// scripts/with-services): the pepper is created in the keyring, a pass is sealed with it and opened
// with the PIN, and a second run reads the same pepper back. Also the attendance key's round trip.
#include <gtest/gtest.h>

#include <cstdlib>

#include "attendance/attendance.h"
#include "offline_pass/codec.h"
#include "offline_pass/credential_keyring.h"
#include "offline_pass/labels.h"
#include "offline_pass/pass_pepper.h"
#include "offline_pass/testing/pass_test_db.h"
#include "pass_keys/pass_keys.h"

namespace till {
namespace {

using namespace std::chrono_literals;
namespace labels = pass_labels;

// How long a pepper read may wait for the keyring here: longer than the till's own wait, since a
// keyring daemon on a loaded machine can take seconds to answer, which is not what this test is
// about.
constexpr auto kKeyringWait = 60s;

class KeyringIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("TILL_TEST_KEYRING");
    if (!flag || std::string(flag) != "1") GTEST_SKIP() << "no test keyring (TILL_TEST_KEYRING)";
    store_ =
        std::make_shared<credentials::CredentialStore>(credentials::make_secret_service_backend());
    keyring_ = std::make_shared<pass_keyring::CredentialKeyring>(store_);
    forget();
  }
  void TearDown() override {
    if (store_) forget();
  }
  void forget() {
    for (auto service : {labels::kTillService, labels::kFormerService}) {
      for (auto entry : {labels::kPepperEntry, labels::kAttendanceEntry}) {
        ASSERT_TRUE(keyring_->delete_entry(service, entry).ok());
      }
    }
  }
  std::shared_ptr<credentials::CredentialStore> store_;
  std::shared_ptr<pass_keyring::CredentialKeyring> keyring_;
};

void seal_and_open(const std::shared_ptr<pass_keyring::CredentialKeyring>& keyring) {
  offline_pass::PassPepper pepper(keyring, kKeyringWait);
  auto p = pepper.get_pass_pepper_with_timeout();
  ASSERT_TRUE(p.ok()) << p.error();
  auto stored = keyring->open_credential_entry(labels::kTillService, labels::kPepperEntry);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((*stored)->reveal(), pass_codec::hex_lower(*p));

  ManualClock clock(1'700'000'000'000);
  const offline_pass::PassStoreConfig config{&clock, offline_pass::KdfParams{8, 1, 1}};
  pass_keys::PassKeys keys(config);
  offline_pass::testing::PassTestDb db;
  auto handle =
      pass_keys::install_pass_secret(keys, "pass-1", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  ASSERT_TRUE(handle.ok());
  offline_pass::SealInput in;
  in.membership_id = "m1";
  in.name = "Integration";
  in.grants = nullptr;
  in.pass_id = "pass-1";
  in.expires_at = clock.now_millis() + 3'600'000;
  in.device_id = "device-1";
  ASSERT_TRUE(pass_keys::seal_pass_with_handle(keys, *handle, in, "2468", *p, db.shared()).ok());

  // A later run of the program reads the same pepper from the keyring and opens the pass.
  offline_pass::PassPepper next_run(keyring, kKeyringWait);
  auto again = next_run.get_pass_pepper_with_timeout();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(*again == *p);
  auto opened =
      offline_pass::open_offline_pass_locked(db.shared(), *again, "m1", "2468", "device-1", config);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(opened->status, offline_pass::PassCheck::Status::Ok);
  EXPECT_EQ(opened->secret.reveal(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  auto wrong =
      offline_pass::open_offline_pass_locked(db.shared(), *again, "m1", "1357", "device-1", config);
  ASSERT_TRUE(wrong.ok());
  EXPECT_EQ(wrong->status, offline_pass::PassCheck::Status::Wrong);
}

void former_service_moves_over(const std::shared_ptr<pass_keyring::CredentialKeyring>& keyring) {
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  ASSERT_TRUE(
      keyring->write_entry(labels::kFormerService, labels::kPepperEntry, SecretString(hex)).ok());
  offline_pass::PassPepper pepper(keyring, kKeyringWait);
  auto p = pepper.get_pass_pepper_with_timeout();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(pass_codec::hex_lower(*p), hex);
  EXPECT_FALSE(keyring->read_entry(labels::kFormerService, labels::kPepperEntry)->has_value());
}

void attendance_round_trip(const std::shared_ptr<pass_keyring::CredentialKeyring>& keyring) {
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  {
    attendance::AttendanceStore store(keyring);
    ASSERT_TRUE(attendance::take_attendance_key(store, "k7x2m9q4p1", hex, 5).ok());
  }
  attendance::AttendanceStore next_run(keyring);
  auto key = attendance::load_attendance_key(next_run);
  ASSERT_TRUE(key.ok() && key->has_value()) << (key ? "absent" : key.error());
  EXPECT_EQ((*key)->v, 5u);
  EXPECT_EQ(attendance::attendance_code_for_step(**key, 0), "d63818a2f9e1");
  ASSERT_TRUE(attendance::clear_attendance_key(next_run).ok());
  ASSERT_TRUE(attendance::clear_attendance_key(next_run).ok());
  EXPECT_FALSE(keyring->read_entry(labels::kTillService, labels::kAttendanceEntry)->has_value());
}

// One test, so that the three never run at once against the same keyring entries.
TEST_F(KeyringIntegration, PepperPassesAndAttendanceKey) {
  {
    SCOPED_TRACE("seal and open");
    seal_and_open(keyring_);
  }
  forget();
  {
    SCOPED_TRACE("former service");
    former_service_moves_over(keyring_);
  }
  forget();
  {
    SCOPED_TRACE("attendance key");
    attendance_round_trip(keyring_);
  }
}

}  // namespace
}  // namespace till
