// The print loop's rows through the dispatcher: without a database every row answers one text
// and no print task runs; with one, a local
// kitchen ticket reaches the stub printer and the page receives the PrintResult object.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands/commands_fixture.h"
#include "app/commands/printing_state.h"
#include "json/json.h"
#include "platform/credentials/memory_backend.h"
#include "print_loop/print_loop.h"
#include "settings/config_file.h"
#include "settings/folders.h"

namespace till::app {
namespace {

using namespace std::chrono_literals;

// The arguments are well formed, so each call gets past argument reading and into the row's body.
// heartbeat_extras is tested apart because it fails with an object of kind and message instead of
// a plain string.
const std::pair<const char*, const char*> kPrintRows[] = {
    {"print_status", "{}"},
    {"print_render_answer", R"({"id":"x","variants":[]})"},
    {"print_loop_wake", "{}"},
    {"print_kitchen_local", R"({"ticket":{"key":"k","orderId":"o","variants":[]}})"},
    {"print_guest_local",
     R"({"document":{"key":"k","kind":"guest_receipt","variants":[{"width":48,"station":false,"lines":["a"]}]}})"},
    {"print_reprint", R"({"id":"local:k"})"},
};

class PrintLoopNoDb : public testing::NoDbFixture {
 protected:
  // The base set-up comes first because it prepares the app used here. Registering a nullptr
  // Printing mirrors a start without a database, and manage_printing then posts no start task.
  void SetUp() override {
    NoDbFixture::SetUp();
    manage_printing(h.app, nullptr);
  }
};

TEST_F(PrintLoopNoDb, EveryRowAnswersTheDatabaseText) {
  const std::string text = "!\"Печать через кассу недоступна: локальная база данных не открылась\"";
  for (const auto& [command, args] : kPrintRows) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, args), text);
  }
  EXPECT_EQ(call("heartbeat_extras", R"({"extras":{}})"),
            "!{\"kind\":\"other\",\"message\":\"Печать через кассу недоступна: локальная база "
            "данных не открылась\"}");
  // Argument errors still come first, from the bridge.
  EXPECT_EQ(
      call("print_reprint", "{}").rfind("!\"invalid args `id` for command `print_reprint`", 0), 0u);
  // An absent event cannot be waited for, so a wrongly started task gets 50 ms to emit something
  // before the shell's record is searched for print events.
  std::this_thread::sleep_for(50ms);
  for (const auto& op : h.shell.ops()) EXPECT_EQ(op.find("event print:"), std::string::npos) << op;
}

// Builds a real Printing over the fixture's database, with device keys held in memory so that the
// machine's credential store is not touched.
class PrintLoopRows : public testing::CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    auto keys = std::make_shared<credentials::DeviceKeyStore>(
        std::make_shared<credentials::CredentialStore>(
            std::make_shared<credentials::MemoryCredentialBackend>()));
    auto net = net::new_net_state(
        keys, [] { return std::optional<std::string>(); }, "1.4.2", [](const std::string&) {},
        net::NetOptions{});
    // A failed assertion leaves SetUp at once with printing still nullptr, which is why TearDown
    // checks it.
    ASSERT_TRUE(net.ok());
    printing = build_app_printing(h.app, std::move(net).value(), db->db.value(), "1.4.2", {});
    // The loops stay off here, so that the test sees the wake-ups they would take.
    printing->started = true;
    // Must follow the setting of started: manage_printing posts the start task only while that
    // flag is false.
    manage_printing(h.app, printing);
  }
  // The Printing stops before the stub it may be printing to.
  void TearDown() override {
    if (printing) printing->stop();
    stub_stop_all();
  }
  void stub_stop_all() { call("stub_stop"); }
  std::shared_ptr<print_loop::Printing> printing;
};

// Saves a printer that points at the stub, prints one ticket, then checks the three places it must
// show up in: the answer, the stub's receipts and the print status.
TEST_F(PrintLoopRows, LocalTicketReachesTheStubAndAnswersItsResult) {
  auto started = json::parse(call("stub_start", R"({"port":0,"mode":null})"));
  ASSERT_TRUE(started.ok());
  const auto port = (*started)["port"].get<std::int64_t>();
  AppConfig config;
  PrinterConfig pr;
  pr.id = "p1";
  pr.name = "Кухня";
  pr.host = "127.0.0.1";
  pr.port = static_cast<std::uint16_t>(port);
  pr.width = 48;
  config.printers = {pr};
  // Written straight to the settings folder, without config_set; the print context loads the file
  // from there when it is asked for.
  ASSERT_TRUE(save_config(*settings_folder(), config).ok());

  auto answer = json::parse(call(
      "print_kitchen_local",
      R"({"ticket":{"key":"kitchen:o1:r1","orderId":"o1","number":5,"variants":[{"width":48,"station":false,"lines":["Суп"]}]}})"));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["outcome"], "printed");
  // A local row's id is "local:" followed by the ticket's key, so the key "kitchen:o1:r1" gives
  // "local:kitchen:o1:r1".
  EXPECT_EQ((*answer)["id"], "local:kitchen:o1:r1");
  EXPECT_EQ((*answer)["results"][0]["printerId"], "p1");

  // The stub keeps the ticket on its own thread: up to 30 s for a busy machine.
  std::string receipts = call("stub_receipts");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // "[]" is the empty list; any other answer, a failure included, ends the wait and is judged by
  // the search below.
  while (receipts == "[]" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    receipts = call("stub_receipts");
  }
  EXPECT_NE(receipts.find("Суп"), std::string::npos);

  auto status = json::parse(call("print_status"));
  ASSERT_TRUE(status.ok());
  // One ticket on a fresh database: the count is 1 and the same id heads the recent list.
  EXPECT_EQ((*status)["printedCount"], 1);
  EXPECT_EQ((*status)["recent"][0]["id"], "local:kitchen:o1:r1");
  EXPECT_EQ((*status)["printers"][0]["name"], "Кухня");
  // An answer for a render that nobody asked for is accepted with null, not reported as a failure.
  EXPECT_EQ(call("print_render_answer", R"({"id":"nobody","variants":[]})"), "null");
  EXPECT_EQ(call("print_loop_wake"), "null");
  EXPECT_EQ(call("heartbeat_extras", R"({"extras":{"claimPaused":true}})"), "null");
  // The extras must be an object; an array is refused while the arguments are read, before the
  // row's body runs.
  EXPECT_EQ(call("heartbeat_extras", R"({"extras":[null,null,null,null,null]})")
                .rfind("!\"invalid args `extras` for command `heartbeat_extras`", 0),
            0u);
  // Saving the settings wakes the loop.
  printing->claim_wake.clear();
  // The clear above drops a wake left by the earlier calls, so the one found below can only come
  // from this save.
  ASSERT_EQ(call("config_set", R"({"config":{}})"), "null");
  // A wait of 0 ms only polls: the wake has to be there by the time config_set has answered.
  EXPECT_TRUE(printing->claim_wake.wait_for(0ms));
}

}  // namespace
}  // namespace till::app
