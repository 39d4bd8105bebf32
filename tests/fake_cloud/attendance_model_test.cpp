// The fake cloud's attendance key over HTTPS: the device record with its key, every field settable,
// and the attendance page that takes the code of the current or the previous step only, computed
// as the till computes it (the shared vectors).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "cloud_fixture.h"

namespace till::fake_cloud {
namespace {

using Json = nlohmann::json;
using FakeCloudAttendance = CloudFixture;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(AttendanceCode, MatchesTheSharedVectors) {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/offline_pass_vectors.json");
  Json v = Json::parse(in)["attendanceCode"];
  for (const auto& c : v["cases"]) {
    EXPECT_EQ(AttendanceModel::code(v["secretHex"], v["publicId"], c["step"].get<std::uint64_t>()),
              c["code"].get<std::string>());
  }
}

TEST_F(FakeCloudAttendance, DeviceRecordWithItsKeyAndEveryFieldSettable) {
  EXPECT_EQ(anonymous("GET", "/attendance/device").status, 401);
  auto a = call("GET", "/attendance/device");
  ASSERT_EQ(a.status, 200) << a.body;
  Json d = *net::parse_json(a.body);
  EXPECT_EQ(d["publicId"], "fakeatt001");
  EXPECT_EQ(d["secretVersion"], 1);
  EXPECT_EQ(d["stepSeconds"], 30);
  EXPECT_EQ(d["pageBase"], cloud.base_url() + "/attendance/page");
  EXPECT_EQ(d["secret"].get<std::string>().size(), 64u);

  auto set = control("/__fake/attendance", {{"secretVersion", 2},
                                            {"secret", nullptr},
                                            {"pageBase", "https://att.test/p"},
                                            {"stepSeconds", 5},
                                            {"skewMs", -26000}});
  ASSERT_EQ(set.status, 200);
  d = *net::parse_json(call("GET", "/attendance/device").body);
  EXPECT_FALSE(d.contains("secret"));
  EXPECT_EQ(d["secretVersion"], 2);
  EXPECT_EQ(d["pageBase"], "https://att.test/p");
  EXPECT_EQ(d["stepSeconds"], 5);
  EXPECT_EQ(d["publicId"], "fakeatt001");
  // 26 s behind: the serverTime the till samples.
  Json shown = *net::parse_json(call("GET", "/__fake/attendance").body);
  EXPECT_EQ(shown["skewMs"], -26000);
  EXPECT_EQ(d["serverTime"].get<std::string>().size(), 24u);
}

TEST_F(FakeCloudAttendance, ThePageTakesTheCurrentAndThePreviousStepOnly) {
  ASSERT_EQ(control("/__fake/attendance", {{"stepSeconds", 5}}).status, 200);
  Json s = *net::parse_json(call("GET", "/__fake/attendance").body);
  const std::string key = s["secret"], id = s["publicId"];
  // Away from a boundary, so that "now" is the same step here and at the fake.
  while (now_ms() % 5000 > 4000 || now_ms() % 5000 < 200)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto step = static_cast<std::uint64_t>(now_ms() / 5000);
  struct Case {
    std::string code;
    int status;
  };
  std::string upper = AttendanceModel::code(key, id, step);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Case& c :
       {Case{AttendanceModel::code(key, id, step), 200},
        Case{AttendanceModel::code(key, id, step - 1), 200}, Case{"%20" + upper + "%20", 200},
        Case{AttendanceModel::code(key, id, step - 2), 404},
        Case{AttendanceModel::code(key, id, step + 1), 404},
        Case{AttendanceModel::code(key, "otherid001", step), 404}, Case{"junk", 404}}) {
    auto a = anonymous("GET", "/attendance/page?c=" + c.code);
    EXPECT_EQ(a.status, c.status) << c.code << " " << a.body;
    if (c.status == 200) {
      EXPECT_LE(step - (*net::parse_json(a.body))["step"].get<std::uint64_t>(), 1u);
    }
  }
}

}  // namespace
}  // namespace till::fake_cloud
