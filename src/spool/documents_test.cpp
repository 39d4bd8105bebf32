// Documents sent to the stub printer: a document's lines to the saved printer it names, the test
// page to a printer record, and the JSON forms of printer health and the system printers.
#include "spool/documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "stub/stub_printer.h"

namespace till {
namespace {

using namespace std::chrono_literals;

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sender's end of stream ends the read; the bound is only reached by a sender held up
    // between its connect and its bytes, whose document a short bound would drop.
    stub_.timings.read_timeout = 30s;
    stub_.timings.accept_pause = 5ms;
    auto st = stub_start(stub_, 0, std::nullopt, std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(st.ok());
    printer_.id = "p1";
    printer_.name = "Кухня";
    printer_.host = "127.0.0.1";
    printer_.port = *st->port;
    printer_.width = 32;
    settings_.lock = &settings_lock_;
    settings_.load_printers = [this]() -> Result<std::vector<PrinterConfig>> {
      if (folder_error_) return fail(*folder_error_);
      return std::vector<PrinterConfig>{printer_};
    };
  }
  void TearDown() override { (void)stub_stop(stub_); }
  // The receipts once there are `n`, or after 30 s (a busy machine): the stub stores a document
  // on its own thread.
  std::vector<StubReceipt> wait_receipts(std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = *stub_receipts(stub_);
      if (r.size() >= n) return r;
      std::this_thread::sleep_for(10ms);
    }
    return *stub_receipts(stub_);
  }

  StubState stub_;
  PrinterConfig printer_;
  PoisonableMutex settings_lock_;
  PrinterSettings settings_;
  std::optional<std::string> folder_error_;
};

TEST_F(DocumentsTest, PrintDocumentFindsTheSavedPrinter) {
  std::vector<std::string> lines = {"Чек 7", "Итого: 1 200 ₸"};
  ASSERT_TRUE(print_document_blocking(settings_, "p1", lines).ok());
  auto got = wait_receipts(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines, (std::vector<std::string>{"Чек 7", "Итого: 1 200 тг"}));

  EXPECT_EQ(print_document_blocking(settings_, "P1", lines).error(),
            "Принтер не найден в настройках кассы");
  folder_error_ = "Папка настроек недоступна: нет доступа";
  EXPECT_EQ(print_document_blocking(settings_, "p1", lines).error(),
            "Папка настроек недоступна: нет доступа");
  settings_lock_.poison();
  EXPECT_EQ(print_document_blocking(settings_, "p1", lines).error(),
            "poisoned lock: another task failed inside");
}

TEST_F(DocumentsTest, PrintTestUsesTheGivenRecord) {
  printer_.width = 16;
  ASSERT_TRUE(print_test_blocking(printer_, std::vector<std::string>{"Гриль"}).ok());
  auto got = wait_receipts(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines.front(), std::string(24, '='));
  EXPECT_EQ(got[0].lines[3], "Цеха: Гриль");
  EXPECT_EQ(got[0].lines[7], "Казакша: агкноуухi АГКНОУУХI");
  EXPECT_TRUE(got[0].cut);
}

TEST_F(DocumentsTest, PrinterHealthOfANetworkPrinterIsNotChecked) {
  EXPECT_EQ(write_printer_health(check_system_printer(printer_)), R"({"ok":null,"error":null})");
  EXPECT_EQ(write_printer_health({false, std::string("x")}), R"({"ok":false,"error":"x"})");
  EXPECT_EQ(write_system_printers({{"POS", true, std::nullopt, 2}, {"B", false, "нет бумаги", 0}}),
            R"([{"name":"POS","isDefault":true,"problem":null,"jobs":2},)"
            R"({"name":"B","isDefault":false,"problem":"нет бумаги","jobs":0}])");
}

}  // namespace
}  // namespace till
