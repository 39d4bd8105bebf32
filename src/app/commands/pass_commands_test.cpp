// The offline-pass, attendance and op_submit rows through the dispatcher on a real till.sqlite,
// with the pass pepper and the attendance key in an in-memory keyring: a pass sealed under an
// opened pass's handle opens with its PIN, signs, and signs an operation into the outbox; the
// failures come in the page's words.
#include <gtest/gtest.h>

#include <string>

#include "app/commands/commands_fixture.h"
#include "json/json.h"
#include "pass_keys/pass_keys.h"

namespace till::app {
namespace {

// 32 zero bytes in base64url.
const std::string kSecret(43, 'A');

class PassCommands : public testing::CommandsFixture {
 protected:
  // Puts kSecret straight into the PassKeys state the dispatcher uses, so a test gets a live
  // handle for pass-1 without any login command. A failed install is recorded as an expectation
  // and gives an empty string, so the failed result is not dereferenced and the test goes on to
  // its own checks.
  std::string install() {
    auto keys = h.app.state<pass_keys::PassKeys>();
    auto handle = pass_keys::install_pass_secret(*keys, "pass-1", kSecret);
    EXPECT_TRUE(handle.ok());
    return handle.ok() ? *handle : std::string();
  }
};

// The steps depend on each other: the installed handle seals the pass, opening it with the PIN
// gives a second handle, and that second handle does the signing and submitting. Signing therefore
// works only if the sealed secret was recovered from the store.
TEST_F(PassCommands, SealOpenSignAndSubmit) {
  EXPECT_EQ(call("pass_list"), "[]");
  const std::string handle = install();
  // The PIN and deviceId given here must match those of pass_open below. The expiry is in
  // milliseconds, at the start of the year 2100, so the pass does not expire while the test runs.
  EXPECT_EQ(call("pass_seal", R"({"input":{"membershipId":"m1","name":"Айгуль","grants":["till"],)"
                              R"("passId":"pass-1","pinVersion":1,"expiresAt":4102444800000,)"
                              R"("deviceId":"d1"},"pin":"4831","handle":")" +
                                  handle + R"("})"),
            "null");
  auto listed = json::parse(call("pass_list"));
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["membershipId"], json::Json("m1"));

  auto opened =
      json::parse(call("pass_open", R"({"membershipId":"m1","pin":"4831","deviceId":"d1"})"));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((*opened)["status"], json::Json("ok"));
  EXPECT_FALSE(opened->contains("secret"));
  const std::string reopened = (*opened)["handle"].get<std::string>();

  // An unpadded base64url text of 32 bytes has 43 characters (256 bits at 6 per character, rounded
  // up), and the two JSON quotes make 45. The signature is printed on a mismatch because a failure
  // text would show up here as well.
  std::string sig = call("pass_sign", R"({"handle":")" + reopened + R"(","message":"m"})");
  EXPECT_EQ(sig.size(), 45u) << sig;

  std::string submitted = call(
      "op_submit",
      R"({"submit":{"kind":"order.guests","payload":{"orderId":"o1","guestCount":3},"opId":"op-1",)"
      R"("check":false,"actor":{"membershipId":"m1","passId":"pass-1","handle":")" +
          reopened +
          R"("},"clientTime":0},"base":{"id":"o1","locationId":"L1","status":"open","type":"table","number":1,)"
          R"("guestCount":2}})");
  // A failure would start with "!" instead of "{". The assertion stops the test here, since the
  // outbox count below means nothing without an accepted operation.
  ASSERT_EQ(submitted.front(), '{') << submitted;
  // The first 12 characters end right after the digit, so whatever follows the pending count does
  // not matter to this check.
  EXPECT_EQ(call("outbox_counts").substr(0, 12), R"({"pending":1)");

  EXPECT_EQ(call("pass_release", R"({"handle":")" + reopened + R"("})"), "null");
  EXPECT_EQ(call("pass_sign", R"({"handle":")" + reopened + R"(","message":"m"})"),
            "!\"Пропуск закрыт: войдите по PIN ещё раз\"");
}

// A missing pass or attendance key is an ordinary answer, noPass or null, while an unknown signing
// handle is a failure with the same text as a released one. The actor is given here as an array,
// where the test above gives it as an object.
TEST_F(PassCommands, AnswersWithoutAPassOrAKey) {
  struct Case {
    const char* command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"pass_open", R"({"membershipId":"nobody","pin":"1111","deviceId":"d1"})",
       R"({"status":"noPass"})"},
      {"op_submit",
       R"({"submit":{"kind":"order.guests","payload":{"orderId":"o1","guestCount":3},)"
       R"("opId":"op-1","actor":["m1","pass-1","no-such-handle"],"clientTime":0}})",
       "!\"Пропуск закрыт: войдите по PIN ещё раз\""},
      {"attendance_secret_info", "{}", "null"},
      {"attendance_code", R"({"step":7})", "null"},
      {"attendance_secret_clear", "{}", "null"},
  };
  for (const auto& c : cases) {
    // The cases share one expectation line, so the trace is what tells which command failed.
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
}

// The rows of the pass store, arguments they accept, and what each answers when its unit does
// not complete.
struct StoreRow {
  const char* command;
  std::string args;
  const char* not_completed;
};
// The arguments have to be complete even though neither test using this table lets a unit run: a
// row reads them before its unit is handed over, and a missing one would fail differently. The
// handle "h" is installed nowhere, which does not matter because no unit gets to look it up.
const StoreRow kPassStoreRows[] = {
    {"pass_seal",
     R"({"input":{"membershipId":"m1","name":"Айгуль","grants":["till"],"passId":"pass-1",)"
     R"("pinVersion":1,"expiresAt":4102444800000,"deviceId":"d1"},"pin":"4831","handle":"h"})",
     "Пропуск не сохранён"},
    {"pass_open", R"({"membershipId":"m1","pin":"4831","deviceId":"d1"})", "Проверка PIN прервана"},
    {"pass_list", "{}", "Список пропусков не получен"},
    {"pass_forget", R"({"membershipId":"m1"})", "Пропуск не удалён"},
    {"pass_clear", "{}", "Пропуска не удалены"},
    {"pass_apply_roster", R"({"roster":[]})", "Список сотрудников не применён"},
};

// The database is open here, so the rows pass that check and fail only because the stopped pool
// cannot finish their unit. Each row must then answer its own text, which catches two rows wired
// with each other's constant.
TEST_F(PassCommands, UnitsThatDoNotCompleteAnswerTheirOwnText) {
  h.blocking.stop();
  for (const auto& row : kPassStoreRows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(call(row.command, row.args), std::string("!\"") + row.not_completed + "\"");
  }
  // Kept apart from kPassStoreRows because that table is also run without a database, where these
  // rows would not answer the open failure.
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  } attendance[] = {
      {"attendance_code", R"({"step":7})", "!\"Не удалось получить код отметки\""},
      {"attendance_secret_info", "{}", "!\"Не удалось прочитать ключ отметок\""},
      {"attendance_secret_clear", "{}", "!\"Не удалось удалить ключ отметок\""},
  };
  for (const auto& c : attendance) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
}

class PassCommandsWithoutDb : public testing::NoDbFixture {};

TEST_F(PassCommandsWithoutDb, FailWithTheOpenFailureOrTheStoreText) {
  EXPECT_EQ(call("pass_list"), "!\"Папка данных недоступна: no home\"");
  EXPECT_EQ(call("pass_forget", R"({"membershipId":"m1"})"),
            "!\"Папка данных недоступна: no home\"");
  // The handle is a live one, so the failure of op_submit below comes from the store and not from
  // a closed pass.
  auto keys = h.app.state<pass_keys::PassKeys>();
  auto handle = pass_keys::install_pass_secret(*keys, "pass-1", kSecret);
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(call("op_submit",
                 R"({"submit":{"kind":"order.guests","payload":{"orderId":"o1","guestCount":3},)"
                 R"("opId":"op-1","actor":["m1","pass-1",")" +
                     *handle + R"("],"clientTime":0}})"),
            "!\"Местная база не открылась\"");
  // The attendance key needs no database.
  EXPECT_EQ(call("attendance_secret_info"), "null");
}

TEST_F(PassCommandsWithoutDb, EveryPassStoreRowFailsBeforeAnyUnit) {
  // With the blocking pool stopped a unit could not complete: the open failure comes before any.
  h.blocking.stop();
  for (const auto& row : kPassStoreRows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(call(row.command, row.args), "!\"Папка данных недоступна: no home\"");
  }
  // Signing and releasing need no database.
  auto keys = h.app.state<pass_keys::PassKeys>();
  auto handle = pass_keys::install_pass_secret(*keys, "pass-1", kSecret);
  ASSERT_TRUE(handle.ok());
  const std::string sign = R"({"handle":")" + *handle + R"(","message":"m"})";
  // The pool is still stopped, so an answer here also shows that signing takes no unit. The same
  // arguments are sent again after the release, which leaves the released handle as the only cause
  // of the different answer.
  EXPECT_EQ(call("pass_sign", sign).size(), 45u);
  EXPECT_EQ(call("pass_release", R"({"handle":")" + *handle + R"("})"), "null");
  EXPECT_EQ(call("pass_sign", sign), "!\"Пропуск закрыт: войдите по PIN ещё раз\"");
}

}  // namespace
}  // namespace till::app
