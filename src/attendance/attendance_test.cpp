/*
 * Checks the code derivation against a shared vector file, then the validation of keys and the
 * reading and writing of the stored JSON. The functions under test here work on plain values, so
 * no AttendanceStore or credential store is set up.
 */
#include "attendance/attendance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/json.h"
#include "offline_pass/codec.h"
#include "offline_pass/labels.h"
#include "offline_pass/texts.h"

namespace till::attendance {
namespace {

namespace texts = pass_texts;
namespace labels = pass_labels;

const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kUpper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
constexpr const char* kId = "k7x2m9q4p1";

json::Json vectors() {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/offline_pass_vectors.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return *json::parse(ss.str());
}

TEST(AttendanceCodes, MatchTheSharedVectors) {
  // Taken as a copy, because the document that vectors() returns is gone at the end of this
  // statement.
  const auto v = vectors()["attendanceCode"];
  // Compared on its own first, so that a changed label shows up as such and not only as wrong
  // codes.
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
  // Built by hand, since make_attendance_key would refuse such a secret. The first text has an odd
  // number of digits, the second an even number of characters that are not digits.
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
  // The ids are one character short, one too long, in upper case, and ten characters with a
  // leading space, which shows that the id is not trimmed as the secret is. The secrets have 62
  // digits, 66 digits, 64 characters ending in a g, and none.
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
  // The exact text is compared, which fixes the order of the members and the absence of spaces.
  EXPECT_EQ(write_stored_json(key).reveal(),
            std::string(R"({"p":"k7x2m9q4p1","v":7,"s":")") + kHex + "\"}");
  auto obj = parse_stored_json(write_stored_json(key).view());
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(obj->v, 7u);
  // The array form, with the largest version that 32 bits can hold.
  auto arr = parse_stored_json(std::string(R"(["k7x2m9q4p1",4294967295,")") + kHex + "\"]");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->v, 4294967295u);
  // In turn: no members, a negative version, a version one past the 32-bit limit, an array of two,
  // text after the closing brace, and text that is not JSON.
  for (const std::string& bad :
       {std::string("{}"), std::string(R"({"p":"a","v":-1,"s":"b"})"),
        std::string(R"({"p":"a","v":4294967296,"s":"b"})"), std::string(R"(["a",1])"),
        std::string(R"({"p":"a","v":1,"s":"b"} x)"), std::string("not json")}) {
    EXPECT_FALSE(parse_stored_json(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace till::attendance
