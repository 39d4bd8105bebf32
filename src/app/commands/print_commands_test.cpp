// The printer output rows through the dispatcher: a test page printed to the stub printer on a
// loopback port arrives as one receipt, print_document looks its printer up in the settings, and
// units that do not complete answer each row's own text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/commands/commands_fixture.h"
#include "json/json.h"

namespace till::app {
namespace {

// Adds a polled read of the receipts to the dispatcher fixture, because a print command can answer
// before the stub has decoded what it got.
class PrintCommands : public testing::CommandsFixture {
 protected:
  // The stub printer's receipts once there are `n` (up to 30 s, for a busy machine): it decodes a
  // document on its own thread once the connection closed.
  json::Json receipts(std::size_t n) {
    auto parsed = json::parse(call("stub_receipts"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops early on an answer that is not JSON, such as a failure text. On a timeout the receipts
    // so far are returned, so the caller's size check is what fails. As n is only a minimum, a
    // surplus receipt shows up in that check too.
    while (parsed.ok() && parsed->size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      parsed = json::parse(call("stub_receipts"));
    }
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : json::Json::array();
  }
};

// Follows one test page through the whole life of the stub: stopped, started, printed to, cleared
// and stopped again. The printer is passed in the arguments, so nothing has to be saved in the
// settings first.
TEST_F(PrintCommands, TestPageReachesTheStubPrinter) {
  EXPECT_EQ(call("stub_status"), R"({"running":false,"port":null})");
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real port is
  // read from the answer.
  auto started = json::parse(call("stub_start", R"({"port":0,"mode":null})"));
  ASSERT_TRUE(started.ok());
  ASSERT_EQ((*started)["running"], json::Json(true));
  const std::string port = std::to_string((*started)["port"].get<std::int64_t>());

  const std::string printer = R"({"id":"p1","name":"Бар","connection":"network",)"
                              R"("host":"127.0.0.1","port":)" +
                              port + R"(,"codepage":"cp866","width":32})";
  // The stations argument is left out, which the row accepts as optional. A plain null is the
  // success answer.
  EXPECT_EQ(call("print_test", R"({"printer":)" + printer + "}"), "null");
  EXPECT_EQ(receipts(1).size(), 1u);

  // Clearing empties the list while the stub is still running; only the stop below sets the port
  // back to null.
  EXPECT_EQ(call("stub_clear"), "null");
  EXPECT_EQ(call("stub_receipts"), "[]");
  EXPECT_EQ(call("stub_stop"), R"({"running":false,"port":null})");
}

// Saves a printer that points at the stub, prints the same lines under two kinds and compares the
// two receipts.
TEST_F(PrintCommands, ADocumentGoesToTheSavedPrinterWhateverItsKind) {
  auto started = json::parse(call("stub_start", R"({"port":0})"));
  ASSERT_TRUE(started.ok());
  // Starts from the current settings and replaces only the printers, so config_set receives a
  // complete object.
  auto config = json::parse(call("config_get"));
  ASSERT_TRUE(config.ok());
  (*config)["printers"] = json::Json::array({json::Json{{"id", "p1"},
                                                        {"name", "Кухня"},
                                                        {"connection", "network"},
                                                        {"host", "127.0.0.1"},
                                                        {"port", (*started)["port"]},
                                                        {"codepage", "cp866"},
                                                        {"width", 32}}});
  ASSERT_EQ(call("config_set", R"({"config":)" + json::write_canonical(*config) + "}"), "null");

  // The kind may come as a bare string or as an object with one null member; both forms must be
  // accepted, and each pass prints one document.
  for (const char* kind : {R"("kitchen_ticket")", R"({"test_page":null})"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(call("print_document", std::string(R"({"printerId":"p1","lines":["Чек 7",)") +
                                         R"("Итого: 1 200 ₸"],"documentKind":)" + kind + "}"),
              "null");
  }
  // Waits for both documents, since the second may still be decoding when its command has
  // answered.
  const json::Json got = receipts(2);
  ASSERT_EQ(got.size(), 2u);
  // The code page cp866 has no tenge sign, so "₸" arrives as "тг"; the Cyrillic text and the
  // digits come through unchanged.
  EXPECT_EQ(got[0]["lines"], json::Json::array({"Чек 7", "Итого: 1 200 тг"}));
  // The kind does not change what is sent.
  EXPECT_EQ(got[0]["lines"], got[1]["lines"]);
  EXPECT_EQ(got[0]["bytes"], got[1]["bytes"]);
  EXPECT_EQ(call("stub_stop"), R"({"running":false,"port":null})");
}

// Each row has its own opening words for a unit that was lost, followed by the pool's reason;
// print_document and print_test share theirs.
TEST_F(PrintCommands, UnitsThatDoNotCompleteAnswerTheirOwnText) {
  // The pool is stopped before the first call, so no unit runs and nothing tries to connect to
  // port 9100.
  h.blocking.stop();
  const std::string printer = R"({"id":"p1","name":"Бар","connection":"network",)"
                              R"("host":"127.0.0.1","port":9100,"codepage":"cp866","width":32})";
  // In an expected answer the leading "!" marks a failure, and the rest is the error as JSON, here
  // a quoted string.
  struct Case {
    const char* command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"print_document", R"({"printerId":"p1","lines":["a"],"documentKind":"precheck"})",
       "!\"Печать прервана: the unit was dropped before it ran\""},
      {"print_test", R"({"printer":)" + printer + "}",
       "!\"Печать прервана: the unit was dropped before it ran\""},
      {"printer_health", R"({"printer":)" + printer + "}",
       "!\"Состояние принтера не получено: the unit was dropped before it ran\""},
      {"system_printers", "{}",
       "!\"Список принтеров не получен: the unit was dropped before it ran\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
}

// Covers two stages of refusal. The "nope" cases have valid arguments, in both forms of the kind,
// and fail at the printer lookup inside the unit. The others are turned down while the arguments
// are read: p1 is not saved here either, yet the answer names the kind, so the lookup was not
// reached.
TEST_F(PrintCommands, Failures) {
  struct Case {
    const char* command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"print_document", R"({"printerId":"nope","lines":["a"],"documentKind":"precheck"})",
       "!\"Принтер не найден в настройках кассы\""},
      {"print_document", R"({"printerId":"nope","lines":["a"],"documentKind":{"precheck":null}})",
       "!\"Принтер не найден в настройках кассы\""},
      {"print_document", R"({"printerId":"p1","lines":["a"],"documentKind":"invoice"})",
       "!\"invalid args `documentKind` for command `print_document`: unknown variant `invoice`, "
       "expected one of `kitchen_ticket`, `guest_receipt`, `precheck`, `shift_report`, "
       "`test_page`\""},
      {"print_document", R"({"printerId":"p1","lines":["a"],"documentKind":3})",
       "!\"invalid args `documentKind` for command `print_document`: invalid type: integer `3`, "
       "expected enum DocumentKind\""},
      {"stub_start", R"({"port":0,"mode":"loud"})",
       "!\"invalid args `mode` for command `stub_start`: unknown variant `loud`, expected one of "
       "`normal`, `noPaper`, `silent`, `slow`\""},
  };
  // The texts are compared whole, so a new DocumentKind or StubMode choice changes the lists
  // expected above.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
}

}  // namespace
}  // namespace till::app
