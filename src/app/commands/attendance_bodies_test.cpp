// The bodies of the attendance commands over AttendanceStore and an in-memory credential store:
// null answers without a key, the key's info and codes, the cache kept for the run, and the store's
// failures in the page's words. The units around them are tested through the dispatcher in
// pass_commands_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/commands/passes.h"
#include "attendance/attendance.h"
#include "offline_pass/labels.h"
#include "offline_pass/testing/memory_keyring.h"
#include "offline_pass/texts.h"

namespace till::app {
namespace {

using attendance::AttendanceStore;
using pass_keyring::testing::MemoryKeyring;
namespace labels = pass_labels;

// The bytes 00 to 1f as 64 lower-case hex digits, the form in which the store writes a secret.
// kUpper spells the same bytes in capitals, so a test can give one form and expect the other.
const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kUpper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
constexpr const char* kId = "k7x2m9q4p1";

// Success comes back as JSON text, so a code keeps its quotes and an empty answer reads null. The
// failure prefix is not valid JSON, so a refusal cannot pass for an answer.
std::string answer(const JsonAnswer& a) {
  return a ? json::write_record(*a) : "failure: " + a.error();
}

// Tests drive store_ through the command bodies and look into keyring_ directly to see what was
// really written. keyring_ must stay declared before store_, which is built from it.
class AttendanceBodies : public ::testing::Test {
 protected:
  // Goes past the store's cache. The read counts expected below stay at 1 after this call too, so
  // they stand for the store's own loads.
  std::optional<std::string> entry() {
    return keyring_->get(labels::kTillService, labels::kAttendanceEntry);
  }
  void put_entry(std::string text) {
    keyring_->put(labels::kTillService, labels::kAttendanceEntry, std::move(text));
  }
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
  AttendanceStore store_{keyring_};
};

TEST_F(AttendanceBodies, NoKeyMeansNullAnswers) {
  EXPECT_EQ(answer(attendance_code(store_, 0)), "null");
  EXPECT_EQ(answer(attendance_secret_info(store_)), "null");
  EXPECT_EQ(answer(attendance_secret_clear(store_)), "null");
  EXPECT_EQ(answer(attendance_secret_clear(store_)), "null");
}

TEST_F(AttendanceBodies, LenientEntryLoadsWithoutBeingRewritten) {
  // Leading blanks, a capitalised secret and a trailing newline are all accepted on reading. The
  // text must stay as it is afterwards, since loading is not a reason to write.
  const std::string text = std::string(R"(  {"p":"k7x2m9q4p1","v":3,"s":")") + kUpper + "\"}\n";
  put_entry(text);
  EXPECT_EQ(answer(attendance_secret_info(store_)), R"({"publicId":"k7x2m9q4p1","version":3})");
  EXPECT_EQ(answer(attendance_code(store_, 0)), "\"d63818a2f9e1\"");
  EXPECT_EQ(*entry(), text);
  EXPECT_EQ(keyring_->reads(), 1);  // once per run
  // Another second argument gives another code from the cached key, without a second read of the
  // keyring.
  EXPECT_EQ(answer(attendance_code(store_, 56666666)), "\"02cfaf573796\"");
  EXPECT_EQ(keyring_->reads(), 1);
}

TEST_F(AttendanceBodies, DamagedEntryIsNoKeyUntilTheServerSendsOne) {
  put_entry("{not json");
  // Text that does not parse counts as no key, not as a failure, and stays in place until a key is
  // taken over.
  EXPECT_EQ(answer(attendance_secret_info(store_)), "null");
  EXPECT_EQ(*entry(), "{not json");
  ASSERT_TRUE(attendance::take_attendance_key(store_, kId, kHex, 2).ok());
  EXPECT_EQ(*entry(), std::string(R"({"p":"k7x2m9q4p1","v":2,"s":")") + kHex + "\"}");
  EXPECT_EQ(answer(attendance_secret_info(store_)), R"({"publicId":"k7x2m9q4p1","version":2})");
}

TEST_F(AttendanceBodies, TakeOverWritesOnlyANewVersion) {
  // Blanks around the secret are trimmed and capitals lowered before the write, so the entry holds
  // kHex.
  ASSERT_TRUE(attendance::take_attendance_key(store_, kId, "  " + kUpper + " ", 1).ok());
  EXPECT_EQ(keyring_->writes(), 1);
  EXPECT_EQ(*entry(), std::string(R"({"p":"k7x2m9q4p1","v":1,"s":")") + kHex + "\"}");
  // Same id and version with another secret: nothing is stored, codes keep the held secret.
  ASSERT_TRUE(attendance::take_attendance_key(store_, kId, std::string(64, 'f'), 1).ok());
  EXPECT_EQ(keyring_->writes(), 1);
  // Equals the code expected for version 3 in the lenient entry test: same id and secret, so the
  // version does not change the code.
  EXPECT_EQ(answer(attendance_code(store_, 0)), "\"d63818a2f9e1\"");
  // A new version replaces entry and cache.
  ASSERT_TRUE(attendance::apply_attendance_key(store_, kId, std::string(64, 'f'), 2).ok());
  EXPECT_EQ(keyring_->writes(), 2);
  EXPECT_EQ(answer(attendance_secret_info(store_)), R"({"publicId":"k7x2m9q4p1","version":2})");
  // The info shows just id and version, so a changed code is the proof that the cached secret was
  // replaced as well.
  EXPECT_NE(answer(attendance_code(store_, 0)), "\"d63818a2f9e1\"");
  // A malformed key is refused and stores nothing.
  EXPECT_EQ(attendance::take_attendance_key(store_, "short", kHex, 3).error(),
            pass_texts::kAttendanceBadPublicId);
  // Version 3 would have been new, so it is the public id check that stops the key before any
  // write.
  EXPECT_EQ(keyring_->writes(), 2);
}

TEST_F(AttendanceBodies, ClearForgetsAtOnceEvenWhenTheStoreFails) {
  ASSERT_TRUE(attendance::take_attendance_key(store_, kId, kHex, 1).ok());
  // A returned text makes that step fail with it, and nullopt lets the step through. Here reads
  // and writes still work and deletion alone is denied.
  keyring_->set_fault([](MemoryKeyring::Step s, auto, auto) -> std::optional<std::string> {
    if (s == MemoryKeyring::Step::Delete) return "denied";
    return std::nullopt;
  });
  EXPECT_EQ(answer(attendance_secret_clear(store_)),
            std::string("failure: ") + pass_texts::kAttendanceDeleteFailedPrefix + "denied");
  EXPECT_EQ(answer(attendance_code(store_, 0)), "null");
  EXPECT_EQ(answer(attendance_secret_info(store_)), "null");
  EXPECT_TRUE(entry().has_value());  // still in the store; the cache says absent for this run
  keyring_->set_fault(nullptr);
  // The cache already says absent, yet the clear must still reach the keyring. If it trusted the
  // cache, the entry left by the denied delete would survive and load again in the next run.
  EXPECT_EQ(answer(attendance_secret_clear(store_)), "null");
  EXPECT_FALSE(entry().has_value());
}

TEST_F(AttendanceBodies, StoreFailures) {
  using Step = MemoryKeyring::Step;
  // Each call replaces the earlier fault, so one step fails at a time.
  auto failing = [&](Step step, const char* text) {
    keyring_->set_fault([step, text](Step s, auto, auto) -> std::optional<std::string> {
      if (s == step) return std::string(text);
      return std::nullopt;
    });
  };
  // Opening comes before any other step, so info, clear and save all report the same
  // store-unavailable text.
  failing(Step::Open, "no bus");
  EXPECT_EQ(answer(attendance_secret_info(store_)),
            std::string("failure: ") + pass_texts::kStoreUnavailablePrefix + "no bus");
  EXPECT_EQ(answer(attendance_secret_clear(store_)),
            std::string("failure: ") + pass_texts::kStoreUnavailablePrefix + "no bus");
  EXPECT_EQ(attendance::save_attendance_key(store_, *attendance::make_attendance_key(kId, kHex, 1))
                .error(),
            std::string(pass_texts::kStoreUnavailablePrefix) + "no bus");

  // A new store starts with nothing cached, so its first call has to read the keyring.
  AttendanceStore fresh(keyring_);
  failing(Step::Read, "locked");
  EXPECT_EQ(answer(attendance_code(fresh, 1)),
            std::string("failure: ") + pass_texts::kAttendanceReadFailedPrefix + "locked");
  // A failed read leaves the cache not loaded: the next call reads again.
  put_entry(std::string(R"({"p":"k7x2m9q4p1","v":3,"s":")") + kHex + "\"}");
  keyring_->set_fault(nullptr);
  EXPECT_EQ(answer(attendance_secret_info(fresh)), R"({"publicId":"k7x2m9q4p1","version":3})");

  AttendanceStore writer(keyring_);
  failing(Step::Write, "full");
  // Version 9 differs from the stored 3, so a write is attempted and fails. The entry keeps
  // version 3, which the next info call then loads.
  EXPECT_EQ(attendance::take_attendance_key(writer, kId, kHex, 9).error(),
            std::string(pass_texts::kAttendanceSaveFailedPrefix) + "full");
  keyring_->set_fault(nullptr);
  // Nothing was cached by the failed save.
  EXPECT_EQ(answer(attendance_secret_info(writer)), R"({"publicId":"k7x2m9q4p1","version":3})");
}

TEST_F(AttendanceBodies, BrokenLock) {
  // With the lock broken, reading a code, taking a key and clearing one all answer the same
  // failure. Null would wrongly tell the page that there is no key.
  store_.poison();
  EXPECT_EQ(answer(attendance_code(store_, 1)),
            std::string("failure: ") + pass_texts::kAttendanceUnavailable);
  EXPECT_EQ(attendance::take_attendance_key(store_, kId, kHex, 1).error(),
            pass_texts::kAttendanceUnavailable);
  EXPECT_EQ(attendance::clear_attendance_key(store_).error(), pass_texts::kAttendanceUnavailable);
}

}  // namespace
}  // namespace till::app
