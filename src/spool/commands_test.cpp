// The command bodies of printing: print_document and print_test against the stub printer,
// printer_health, the choice readers and the journal commands on a real database file.
#include "spool/commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "stub/stub_printer.h"

namespace till {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_.timings.read_timeout = 200ms;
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
  std::vector<StubReceipt> wait_receipts(std::size_t n) {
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
  EXPECT_EQ(got[0].lines, (std::vector<std::string>{"Чек 7", "Итого: 1 200 тг"}));
  EXPECT_EQ(got[0].lines, got[1].lines);  // the kind does not change the bytes
  EXPECT_EQ(got[0].bytes, got[1].bytes);

  EXPECT_EQ(print_document(blocking_, settings_, "P1", lines, DocumentKind::TestPage).error(),
            "Принтер не найден в настройках кассы");
  folder_error_ = "Папка настроек недоступна: нет доступа";
  EXPECT_EQ(print_document(blocking_, settings_, "p1", lines, DocumentKind::TestPage).error(),
            "Папка настроек недоступна: нет доступа");
  settings_lock_.poison();
  EXPECT_EQ(print_document(blocking_, settings_, "p1", lines, DocumentKind::TestPage).error(),
            "poisoned lock: another task failed inside");
  ThreadPool stopped(1, "stopped");
  stopped.stop();
  EXPECT_EQ(print_document(stopped, settings_, "p1", lines, DocumentKind::TestPage).error(),
            "Печать прервана: the blocking task did not complete");
}

TEST_F(CommandsTest, PrintTestUsesTheGivenRecord) {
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
  EXPECT_EQ(write_printer_health(*h), R"({"ok":null,"error":null})");
  EXPECT_EQ(write_printer_health({false, std::string("x")}), R"({"ok":false,"error":"x"})");
  EXPECT_EQ(write_system_printers({{"POS", true, std::nullopt, 2}, {"B", false, "нет бумаги", 0}}),
            R"([{"name":"POS","isDefault":true,"problem":null,"jobs":2},)"
            R"({"name":"B","isDefault":false,"problem":"нет бумаги","jobs":0}])");
}

TEST(DocumentKindArg, ReadsNamesAndRefusesOthers) {
  EXPECT_EQ(*document_kind_from_json("test_page"), DocumentKind::TestPage);
  EXPECT_EQ(*document_kind_from_json(*json::parse(R"({"precheck":null})")), DocumentKind::Precheck);
  EXPECT_EQ(document_kind_from_json("invoice").error(),
            "unknown variant `invoice`, expected one of `kitchen_ticket`, `guest_receipt`, "
            "`precheck`, `shift_report`, `test_page`");
  EXPECT_FALSE(document_kind_from_json(3).ok());
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("till_journal_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    db_.conn = std::move(PrintConn::open(dir_ / "till.sqlite")).value();
    ASSERT_TRUE(ensure_print_tables(*db_.conn).ok());
  }
  void TearDown() override {
    db_.conn.reset();
    fs::remove_all(dir_);
  }
  std::string row(const std::string& key) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_.conn->raw(),
                       "SELECT coalesce(order_id, 'NULL') || '|' || printed_at || '|' || printers "
                       "|| '|' || ok FROM print_journal WHERE key = ?",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
  fs::path dir_;
  PrintDb db_;
  ThreadPool blocking_{1, "blocking"};
};

TEST_F(JournalTest, PutAndAsk) {
  EXPECT_FALSE(*journal_printed(blocking_, &db_, "kitchen:o:1"));
  PrintEntry e = *print_entry_from_json(
      *json::parse(R"({"key":"kitchen:o:1","printedAt":5,"printers":[],"ok":true})"));
  ASSERT_TRUE(journal_put(blocking_, &db_, e).ok());
  EXPECT_EQ(row("kitchen:o:1"), "NULL|5|[]|1");
  EXPECT_TRUE(*journal_printed(blocking_, &db_, "kitchen:o:1"));

  e = *print_entry_from_json(*json::parse(R"(["kitchen:o:1","ord",-7,["p1","p2"],false])"));
  ASSERT_TRUE(journal_put(blocking_, &db_, e).ok());
  EXPECT_EQ(row("kitchen:o:1"), R"(NULL|-7|["p1","p2"]|0)");  // order_id stays as it was
  EXPECT_FALSE(*journal_printed(blocking_, &db_, "kitchen:o:1"));

  EXPECT_EQ(journal_printed(blocking_, nullptr, "k").error(), "Местная база не открылась");
  EXPECT_EQ(journal_put(blocking_, nullptr, e).error(), "Местная база не открылась");
  db_.mu.poison();
  EXPECT_EQ(journal_put(blocking_, &db_, e).error(), "poisoned lock: another task failed inside");
}

TEST(PrintEntryArg, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"key":"k","printers":[],"ok":true})", "missing field `printedAt`"},
      {R"({"key":"k","printedAt":1.5,"printers":[],"ok":true})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"key":"k","printedAt":9223372036854775808,"printers":[],"ok":true})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["k",null,1,[]])", "invalid length 4, expected struct PrintEntry with 5 elements"},
  };
  for (const auto& c : cases) {
    auto r = print_entry_from_json(*json::parse(c.text));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  auto ok = print_entry_from_json(
      *json::parse(R"({"key":"k","orderId":null,"printedAt":1,"printers":["a"],"ok":true,"x":1})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok->order_id.has_value());
}

}  // namespace
}  // namespace till
