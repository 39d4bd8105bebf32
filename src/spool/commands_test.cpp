// The command bodies of printing: print_document and print_test against the stub printer,
// printer_health and the document kind reader.
#include "spool/commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "stub/stub_printer.h"

namespace till {
namespace {

using namespace std::chrono_literals;

// Starts a stub printer for each test and points the record "p1" at it, with a settings reader
// that serves this record from memory instead of a config file.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short waits keep the tests quick.
    stub_.timings.read_timeout = 200ms;
    stub_.timings.accept_pause = 5ms;
    auto st = stub_start(stub_, 0, std::nullopt, std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(st.ok());
    printer_.id = "p1";
    printer_.name = "Кухня";
    printer_.host = "127.0.0.1";
    // The port is taken from the stub's answer, because the start was asked for port 0.
    printer_.port = *st->port;
    printer_.width = 32;
    settings_.lock = &settings_lock_;
    settings_.load_printers = [this]() -> Result<std::vector<PrinterConfig>> {
      // Checked at each call, so a test can make the settings fail halfway through.
      if (folder_error_) return fail(*folder_error_);
      return std::vector<PrinterConfig>{printer_};
    };
  }
  void TearDown() override { (void)stub_stop(stub_); }
  std::vector<StubReceipt> wait_receipts(std::size_t n) {
    // The stub receives on its own time, so this polls up to 300 times with 10 ms pauses, about
    // three seconds. On running out it returns what has arrived, and the caller's size check
    // fails.
    for (int i = 0; i < 300; ++i) {
      auto r = *stub_receipts(stub_);
      if (r.size() >= n) return r;
      std::this_thread::sleep_for(10ms);
    }
    return *stub_receipts(stub_);
  }

  ThreadPool blocking_{2, "blocking"};
  StubState stub_;
  PrinterConfig printer_;
  PoisonableMutex settings_lock_;
  PrinterSettings settings_;
  std::optional<std::string> folder_error_;
};

TEST_F(CommandsTest, PrintDocumentFindsTheSavedPrinter) {
  std::vector<std::string> lines = {"Чек 7", "Итого: 1 200 ₸"};
  ASSERT_TRUE(print_document(blocking_, settings_, "p1", lines, DocumentKind::KitchenTicket).ok());
  ASSERT_TRUE(print_document(blocking_, settings_, "p1", lines, DocumentKind::TestPage).ok());
  auto got = wait_receipts(2);
  ASSERT_EQ(got.size(), 2u);
  // The tenge sign arrives as the letters "тг".
  EXPECT_EQ(got[0].lines, (std::vector<std::string>{"Чек 7", "Итого: 1 200 тг"}));
  EXPECT_EQ(got[0].lines, got[1].lines);  // the kind does not change the bytes
  EXPECT_EQ(got[0].bytes, got[1].bytes);

  // The id differs from the saved one only in case, which is enough to miss it.
  EXPECT_EQ(print_document(blocking_, settings_, "P1", lines, DocumentKind::TestPage).error(),
            "Принтер не найден в настройках кассы");
  folder_error_ = "Папка настроек недоступна: нет доступа";
  EXPECT_EQ(print_document(blocking_, settings_, "p1", lines, DocumentKind::TestPage).error(),
            "Папка настроек недоступна: нет доступа");
  // The folder error is still set, yet the lock's text comes back, because the lock is taken
  // before the settings are read.
  settings_lock_.poison();
  EXPECT_EQ(print_document(blocking_, settings_, "p1", lines, DocumentKind::TestPage).error(),
            "poisoned lock: another task failed inside");
  ThreadPool stopped(1, "stopped");
  stopped.stop();
  // The lock is still poisoned and the folder error still set, but neither text appears: the
  // stopped pool never ran the lookup.
  EXPECT_EQ(print_document(stopped, settings_, "p1", lines, DocumentKind::TestPage).error(),
            "Печать прервана: the blocking task did not complete");
}

TEST_F(CommandsTest, PrintTestUsesTheGivenRecord) {
  // The page's first line is still 24 characters wide with a width of 16. The changed record is
  // used directly, without going through the settings.
  printer_.width = 16;
  ASSERT_TRUE(print_test(blocking_, printer_, std::vector<std::string>{"Гриль"}).ok());
  auto got = wait_receipts(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lines.front(), std::string(24, '='));
  EXPECT_EQ(got[0].lines[3], "Цеха: Гриль");
  EXPECT_EQ(got[0].lines[7], "Казакша: агкноуухi АГКНОУУХI");
  EXPECT_TRUE(got[0].cut);
}

TEST_F(CommandsTest, PrinterHealthOfANetworkPrinterIsNotChecked) {
  auto h = printer_health(blocking_, printer_);
  ASSERT_TRUE(h.ok());
  // Both fields null means no check was made, which differs from ok being false.
  EXPECT_EQ(write_printer_health(*h), R"({"ok":null,"error":null})");
  EXPECT_EQ(write_printer_health({false, std::string("x")}), R"({"ok":false,"error":"x"})");
  EXPECT_EQ(write_system_printers({{"POS", true, std::nullopt, 2}, {"B", false, "нет бумаги", 0}}),
            R"([{"name":"POS","isDefault":true,"problem":null,"jobs":2},)"
            R"({"name":"B","isDefault":false,"problem":"нет бумаги","jobs":0}])");
}

TEST(DocumentKindArg, ReadsNamesAndRefusesOthers) {
  EXPECT_EQ(*document_kind_from_json("test_page"), DocumentKind::TestPage);
  // The object form with a null value names a kind just as the plain string does.
  EXPECT_EQ(*document_kind_from_json(*json::parse(R"({"precheck":null})")), DocumentKind::Precheck);
  EXPECT_EQ(document_kind_from_json("invoice").error(),
            "unknown variant `invoice`, expected one of `kitchen_ticket`, `guest_receipt`, "
            "`precheck`, `shift_report`, `test_page`");
  // A number is neither a string nor an object, so it is refused.
  EXPECT_FALSE(document_kind_from_json(3).ok());
}

}  // namespace
}  // namespace till
