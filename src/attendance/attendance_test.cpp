#include "attendance/attendance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "attendance/attendance_commands.h"
#include "offline_pass/codec.h"
#include "offline_pass/labels.h"
#include "offline_pass/testing/memory_keyring.h"
#include "offline_pass/texts.h"

namespace till::attendance {
namespace {

using pass_keyring::testing::MemoryKeyring;
namespace texts = pass_texts;
namespace labels = pass_labels;
namespace cmd = attendance_commands;

const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kUpper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
constexpr const char* kId = "k7x2m9q4p1";

json::Json vectors() {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/offline_pass_vectors.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return *json::parse(ss.str());
}

std::string answer(const pass_commands::Answer& a) {
  return a ? json::write_record(*a) : "failure: " + a.error();
}

TEST(AttendanceCodes, MatchTheSharedVectors) {
  const auto v = vectors()["attendanceCode"];
  EXPECT_EQ(std::string(labels::kAttendanceLabel), v["label"].get<std::string>());
  auto key =
      make_attendance_key(v["publicId"].get<std::string>(), v["secretHex"].get<std::string>(), 1);
  ASSERT_TRUE(key.ok());
  for (const auto& c : v["cases"]) {
    auto code = attendance_code_for_step(*key, c["step"].get<std::uint64_t>());
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c["code"].get<std::string>());
  }
  // Same key and step, same code; a held secret that is not hexadecimal gives none.
  EXPECT_EQ(attendance_code_for_step(*key, 7), attendance_code_for_step(*key, 7));
  Stored broken{kId, 1, SecretString("abc")};
  EXPECT_FALSE(attendance_code_for_step(broken, 7).has_value());
  broken.s = SecretString("zz");
  EXPECT_FALSE(attendance_code_for_step(broken, 7).has_value());
}

TEST(AttendanceKey, MakeValidatesSecretFirst) {
  auto trimmed = make_attendance_key(kId, "  " + kUpper + "\n", 4);
  ASSERT_TRUE(trimmed.ok());
  EXPECT_EQ(trimmed->s.reveal(), kHex);
  EXPECT_EQ(trimmed->p, kId);
  EXPECT_EQ(trimmed->v, 4u);
  struct Case {
    std::string id;
    std::string secret;
    const char* text;
  } cases[] = {
      {"k7x2m9q4p", kHex, texts::kAttendanceBadPublicId},
      {"k7x2m9q4p12", kHex, texts::kAttendanceBadPublicId},
      {"K7x2m9q4p1", kHex, texts::kAttendanceBadPublicId},
      {" k7x2m9q4p", kHex, texts::kAttendanceBadPublicId},
      {kId, kHex.substr(2), texts::kAttendanceBadSecret},
      {kId, kHex + "00", texts::kAttendanceBadSecret},
      {kId, kHex.substr(1) + "g", texts::kAttendanceBadSecret},
      {kId, "", texts::kAttendanceBadSecret},
      {"BAD", "bad", texts::kAttendanceBadSecret},  // both wrong: the secret's text
  };
  for (const auto& c : cases) {
    auto r = make_attendance_key(c.id, c.secret, 1);
    ASSERT_FALSE(r.ok()) << c.id << " " << c.secret;
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(AttendanceKey, StoredJsonForms) {
  Stored key{kId, 7, SecretString(kHex)};
  EXPECT_EQ(write_stored_json(key).reveal(),
            std::string(R"({"p":"k7x2m9q4p1","v":7,"s":")") + kHex + "\"}");
  auto obj = parse_stored_json(write_stored_json(key).view());
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(obj->v, 7u);
  auto arr = parse_stored_json(std::string(R"(["k7x2m9q4p1",4294967295,")") + kHex + "\"]");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->v, 4294967295u);
  for (const std::string& bad :
       {std::string("{}"), std::string(R"({"p":"a","v":-1,"s":"b"})"),
        std::string(R"({"p":"a","v":4294967296,"s":"b"})"), std::string(R"(["a",1])"),
        std::string(R"({"p":"a","v":1,"s":"b"} x)"), std::string("not json")}) {
    EXPECT_FALSE(parse_stored_json(bad).ok()) << bad;
  }
}

class AttendanceStoreTest : public ::testing::Test {
 protected:
  std::optional<std::string> entry() {
    return keyring_->get(labels::kTillService, labels::kAttendanceEntry);
  }
  void put_entry(std::string text) {
    keyring_->put(labels::kTillService, labels::kAttendanceEntry, std::move(text));
  }
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
  AttendanceStore store_{keyring_};
};

TEST_F(AttendanceStoreTest, NoKeyMeansNullAnswers) {
  EXPECT_EQ(answer(cmd::attendance_code(store_, 0)), "null");
  EXPECT_EQ(answer(cmd::attendance_secret_info(store_)), "null");
  EXPECT_EQ(answer(cmd::attendance_secret_clear(store_)), "null");
  EXPECT_EQ(answer(cmd::attendance_secret_clear(store_)), "null");
}

TEST_F(AttendanceStoreTest, LenientEntryLoadsWithoutBeingRewritten) {
  const std::string text = std::string(R"(  {"p":"k7x2m9q4p1","v":3,"s":")") + kUpper + "\"}\n";
  put_entry(text);
  EXPECT_EQ(answer(cmd::attendance_secret_info(store_)),
            R"({"publicId":"k7x2m9q4p1","version":3})");
  EXPECT_EQ(answer(cmd::attendance_code(store_, 0)), "\"d63818a2f9e1\"");
  EXPECT_EQ(*entry(), text);
  EXPECT_EQ(keyring_->reads(), 1);  // once per run
  EXPECT_EQ(answer(cmd::attendance_code(store_, 56666666)), "\"02cfaf573796\"");
  EXPECT_EQ(keyring_->reads(), 1);
}

TEST_F(AttendanceStoreTest, DamagedEntryIsNoKeyUntilTheServerSendsOne) {
  put_entry("{not json");
  EXPECT_EQ(answer(cmd::attendance_secret_info(store_)), "null");
  EXPECT_EQ(*entry(), "{not json");
  ASSERT_TRUE(take_attendance_key(store_, kId, kHex, 2).ok());
  EXPECT_EQ(*entry(), std::string(R"({"p":"k7x2m9q4p1","v":2,"s":")") + kHex + "\"}");
  EXPECT_EQ(answer(cmd::attendance_secret_info(store_)),
            R"({"publicId":"k7x2m9q4p1","version":2})");
}

TEST_F(AttendanceStoreTest, TakeOverWritesOnlyANewVersion) {
  ASSERT_TRUE(take_attendance_key(store_, kId, "  " + kUpper + " ", 1).ok());
  EXPECT_EQ(keyring_->writes(), 1);
  EXPECT_EQ(*entry(), std::string(R"({"p":"k7x2m9q4p1","v":1,"s":")") + kHex + "\"}");
  // Same id and version with another secret: nothing is stored, codes keep the held secret.
  ASSERT_TRUE(take_attendance_key(store_, kId, std::string(64, 'f'), 1).ok());
  EXPECT_EQ(keyring_->writes(), 1);
  EXPECT_EQ(answer(cmd::attendance_code(store_, 0)), "\"d63818a2f9e1\"");
  // A new version replaces entry and cache.
  ASSERT_TRUE(apply_attendance_key(store_, kId, std::string(64, 'f'), 2).ok());
  EXPECT_EQ(keyring_->writes(), 2);
  EXPECT_EQ(answer(cmd::attendance_secret_info(store_)),
            R"({"publicId":"k7x2m9q4p1","version":2})");
  EXPECT_NE(answer(cmd::attendance_code(store_, 0)), "\"d63818a2f9e1\"");
  // A malformed key is refused and stores nothing.
  EXPECT_EQ(take_attendance_key(store_, "short", kHex, 3).error(), texts::kAttendanceBadPublicId);
  EXPECT_EQ(keyring_->writes(), 2);
}

TEST_F(AttendanceStoreTest, ClearForgetsAtOnceEvenWhenTheStoreFails) {
  ASSERT_TRUE(take_attendance_key(store_, kId, kHex, 1).ok());
  keyring_->set_fault([](MemoryKeyring::Step s, auto, auto) -> std::optional<std::string> {
    if (s == MemoryKeyring::Step::Delete) return "denied";
    return std::nullopt;
  });
  EXPECT_EQ(answer(cmd::attendance_secret_clear(store_)),
            std::string("failure: ") + texts::kAttendanceDeleteFailedPrefix + "denied");
  EXPECT_EQ(answer(cmd::attendance_code(store_, 0)), "null");
  EXPECT_EQ(answer(cmd::attendance_secret_info(store_)), "null");
  EXPECT_TRUE(entry().has_value());  // still in the store; the cache says absent for this run
  keyring_->set_fault(nullptr);
  EXPECT_EQ(answer(cmd::attendance_secret_clear(store_)), "null");
  EXPECT_FALSE(entry().has_value());
}

TEST_F(AttendanceStoreTest, StoreFailures) {
  using Step = MemoryKeyring::Step;
  auto failing = [&](Step step, const char* text) {
    keyring_->set_fault([step, text](Step s, auto, auto) -> std::optional<std::string> {
      if (s == step) return std::string(text);
      return std::nullopt;
    });
  };
  failing(Step::Open, "no bus");
  EXPECT_EQ(answer(cmd::attendance_secret_info(store_)),
            std::string("failure: ") + texts::kStoreUnavailablePrefix + "no bus");
  EXPECT_EQ(answer(cmd::attendance_secret_clear(store_)),
            std::string("failure: ") + texts::kStoreUnavailablePrefix + "no bus");
  EXPECT_EQ(save_attendance_key(store_, *make_attendance_key(kId, kHex, 1)).error(),
            std::string(texts::kStoreUnavailablePrefix) + "no bus");

  AttendanceStore fresh(keyring_);
  failing(Step::Read, "locked");
  EXPECT_EQ(answer(cmd::attendance_code(fresh, 1)),
            std::string("failure: ") + texts::kAttendanceReadFailedPrefix + "locked");
  // A failed read leaves the cache not loaded: the next call reads again.
  put_entry(std::string(R"({"p":"k7x2m9q4p1","v":3,"s":")") + kHex + "\"}");
  keyring_->set_fault(nullptr);
  EXPECT_EQ(answer(cmd::attendance_secret_info(fresh)), R"({"publicId":"k7x2m9q4p1","version":3})");

  AttendanceStore writer(keyring_);
  failing(Step::Write, "full");
  EXPECT_EQ(take_attendance_key(writer, kId, kHex, 9).error(),
            std::string(texts::kAttendanceSaveFailedPrefix) + "full");
  keyring_->set_fault(nullptr);
  // Nothing was cached by the failed save.
  EXPECT_EQ(answer(cmd::attendance_secret_info(writer)),
            R"({"publicId":"k7x2m9q4p1","version":3})");
}

TEST_F(AttendanceStoreTest, BrokenLockAndNoCompletion) {
  store_.poison();
  EXPECT_EQ(answer(cmd::attendance_code(store_, 1)),
            std::string("failure: ") + texts::kAttendanceUnavailable);
  EXPECT_EQ(take_attendance_key(store_, kId, kHex, 1).error(), texts::kAttendanceUnavailable);
  EXPECT_EQ(clear_attendance_key(store_).error(), texts::kAttendanceUnavailable);

  // A unit that dies answers the command's own text.
  ThreadPool pool(1, "blocking");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {cmd::kAttendanceCodeNotCompleted, "Не удалось получить код отметки"},
      {cmd::kAttendanceSecretInfoNotCompleted, "Не удалось прочитать ключ отметок"},
      {cmd::kAttendanceSecretClearNotCompleted, "Не удалось удалить ключ отметок"},
  };
  for (const auto& c : cases) {
    auto r = pass_commands::run_unit(
        pool, c.text, []() -> pass_commands::Answer { throw std::runtime_error("died"); });
    EXPECT_EQ(r.error(), c.expected);
  }
  AttendanceStore healthy(keyring_);
  EXPECT_EQ(answer(pass_commands::run_unit(pool, cmd::kAttendanceCodeNotCompleted,
                                           [&] { return cmd::attendance_code(healthy, 0); })),
            "null");
}

}  // namespace
}  // namespace till::attendance
