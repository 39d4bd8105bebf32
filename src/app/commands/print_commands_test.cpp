// The printer output rows through the dispatcher: a test page printed to the stub printer on a
// loopback port arrives as one receipt, and print_document looks its printer up in the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/commands/commands_fixture.h"
#include "json/json.h"

namespace till::app {
namespace {

class PrintCommands : public testing::CommandsFixture {};

TEST_F(PrintCommands, TestPageReachesTheStubPrinter) {
  EXPECT_EQ(call("stub_status"), R"({"running":false,"port":null})");
  auto started = json::parse(call("stub_start", R"({"port":0,"mode":null})"));
  ASSERT_TRUE(started.ok());
  ASSERT_EQ((*started)["running"], json::Json(true));
  const std::string port = std::to_string((*started)["port"].get<std::int64_t>());

  const std::string printer = R"({"id":"p1","name":"Бар","connection":"network",)"
                              R"("host":"127.0.0.1","port":)" +
                              port + R"(,"codepage":"cp866","width":32})";
  EXPECT_EQ(call("print_test", R"({"printer":)" + printer + "}"), "null");
  // The stub decodes the document on its own thread once the connection closed.
  std::string receipts = call("stub_receipts");
  for (int i = 0; i < 500 && receipts == "[]"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    receipts = call("stub_receipts");
  }
  auto parsed = json::parse(receipts);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->size(), 1u);

  EXPECT_EQ(call("stub_clear"), "null");
  EXPECT_EQ(call("stub_receipts"), "[]");
  EXPECT_EQ(call("stub_stop"), R"({"running":false,"port":null})");
}

TEST_F(PrintCommands, Failures) {
  struct Case {
    const char* command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"print_document", R"({"printerId":"nope","lines":["a"],"documentKind":"precheck"})",
       "!\"Принтер не найден в настройках кассы\""},
      {"stub_start", R"({"port":0,"mode":"loud"})",
       "!\"invalid args `mode` for command `stub_start`: unknown variant `loud`, expected one of "
       "`normal`, `noPaper`, `silent`, `slow`\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
}

}  // namespace
}  // namespace till::app
