/*
 * Pins the reading, writing and derived answers of the settings record. Reading cases go through
 * the read helper, which parses leniently and tests only the record reader; cases about the text
 * itself call app_config_from_text. Writing is checked against the literal default file and by a
 * round trip of a record full of changed values. Error messages are compared word for word, so
 * rewording one in the reader breaks these tests.
 */
#include "settings/app_config.h"

#include <gtest/gtest.h>

namespace till {
namespace {

// The exact pretty form of a default record, with no line break at the end. A new setting or a
// changed default has to be entered here and in the compact text below.
constexpr const char* kDefaultFile = R"({
  "serverUrl": null,
  "printers": [],
  "autostartOffered": false,
  "stub": {
    "enabled": false,
    "port": 9100
  },
  "receipts": {
    "autoPrint": true,
    "printerId": null
  },
  "lock": {
    "autoLockSeconds": 90
  },
  "language": null,
  "fullscreen": null,
  "menuPhotos": false,
  "floorOrders": false,
  "printLoopInWindow": false,
  "syncInWindow": false,
  "liteMode": null,
  "liteNoPhotos": false
})";

// The input must be valid JSON, because the parsed value is used even after the expectation fails.
// The parse takes no strict options, so duplicate keys and byte-order marks are not this helper's
// subject.
Result<AppConfig> read(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return app_config_from_json(*v);
}

TEST(AppConfigWriting, DefaultRecordPrettyAndCompact) {
  EXPECT_EQ(config_to_pretty_json(AppConfig{}), kDefaultFile);
  EXPECT_EQ(config_to_json(AppConfig{}),
            R"({"serverUrl":null,"printers":[],"autostartOffered":false,)"
            R"("stub":{"enabled":false,"port":9100},"receipts":{"autoPrint":true,)"
            R"("printerId":null},"lock":{"autoLockSeconds":90},"language":null,)"
            R"("fullscreen":null,"menuPhotos":false,"floorOrders":false,)"
            R"("printLoopInWindow":false,"syncInWindow":false,"liteMode":null,)"
            R"("liteNoPhotos":false})");
}

// Keys are matched by exact case, so "Printers" is an unknown key and its value 5 is ignored
// instead of being refused as no list.
TEST(AppConfigReading, EmptyFormsAndUnknownKeysGiveDefaults) {
  for (const char* text : {"{}", "[]", R"({"other": {"deep": [1, {"x": null}]}, "Printers": 5})"}) {
    auto c = read(text);
    ASSERT_TRUE(c.ok()) << text << ": " << c.error();
    EXPECT_EQ(*c, AppConfig{}) << text;
    EXPECT_EQ(config_to_pretty_json(*c), kDefaultFile);
  }
}

// Short arrays fill fields from the front and leave the rest at their defaults: [true] enables the
// stub and keeps port 9100, and an empty lock keeps 90 seconds.
TEST(AppConfigReading, AcceptedShortFormsAndNulls) {
  auto stub = read(R"({"stub": [true], "lock": [], "receipts": {"printerId": null}})");
  ASSERT_TRUE(stub.ok()) << stub.error();
  EXPECT_EQ(stub->stub, (StubConfig{true, 9100}));
  EXPECT_EQ(stub->lock.auto_lock_seconds, 90u);
  EXPECT_TRUE(stub->receipts.auto_print);

  // The three values land in serverUrl, printers and autostartOffered by position alone, which
  // ties this test to the order of the reader's table.
  auto three = read(R"(["https://till.example", [], true])");
  ASSERT_TRUE(three.ok()) << three.error();
  EXPECT_EQ(three->server_url, "https://till.example");
  EXPECT_TRUE(three->autostart_offered);
  EXPECT_EQ(three->stub, StubConfig{});

  // These are the largest values that the 16-bit and 32-bit fields hold; the refusal cases below
  // go one past the 32-bit limit.
  auto limits = read(R"({"stub": {"port": 65535}, "lock": {"autoLockSeconds": 4294967295}})");
  ASSERT_TRUE(limits.ok()) << limits.error();
  EXPECT_EQ(limits->stub.port, 65535);
  EXPECT_EQ(limits->lock.auto_lock_seconds, 4294967295u);
}

// A number out of range is an invalid value, while a wrong JSON type, including 9100.0 for a port,
// is an invalid type. An array may be shorter than its record but not longer, so two elements for
// lock and fifteen for the whole record are refused. The last row shows that one bad printer fails
// the whole read.
TEST(AppConfigReading, RefusalsCarryTheReaderMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"menuPhotos": null})", "invalid type: null, expected a boolean"},
      {R"({"serverUrl": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"printers": null})", "invalid type: null, expected a sequence"},
      {R"({"fullscreen": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"liteMode": false})", "invalid type: boolean `false`, expected a string"},
      {R"({"stub": {"port": 70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"stub": {"port": -1}})", "invalid value: integer `-1`, expected u16"},
      {R"({"stub": {"port": 9100.0}})", "invalid type: floating point `9100.0`, expected u16"},
      {R"({"stub": {"port": "9100"}})", "invalid type: string \"9100\", expected u16"},
      {R"({"lock": {"autoLockSeconds": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"lock": [1, 2]})", "invalid length 2, expected fewer elements in array"},
      {R"({"stub": [true, 1, 2]})", "invalid length 3, expected fewer elements in array"},
      {R"({"stub": 5})", "invalid type: integer `5`, expected struct StubConfig"},
      {R"({"receipts": true})", "invalid type: boolean `true`, expected struct ReceiptsConfig"},
      {R"({"lock": "x"})", "invalid type: string \"x\", expected struct LockConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct AppConfig"},
      {"null", "invalid type: null, expected struct AppConfig"},
      {"[null,[],false,{},{},{},null,null,false,false,false,false,null,false,0]",
       "invalid length 15, expected fewer elements in array"},
      {R"({"printers": [{"id": "a", "name": "A", "codepage": "cp866", "width": 48}, 7]})",
       "invalid type: integer `7`, expected struct PrinterConfig"},
  };
  for (const auto& [text, message] : cases) {
    auto c = read(text);
    ASSERT_FALSE(c.ok()) << text;
    EXPECT_EQ(c.error(), message) << text;
  }
}

TEST(AppConfigReading, TextRefusesDuplicatesBomAndTrailingValues) {
  // White space after the value is allowed; only further content is refused.
  EXPECT_TRUE(app_config_from_text(std::string(kDefaultFile) + " \r\n\t").ok());
  // In turn: a repeated key, a byte-order mark, a second value, a byte that is not valid UTF-8, an
  // empty text and an object left open.
  for (std::string text : {std::string(R"({"serverUrl": null, "serverUrl": "x"})"),
                           std::string("\xEF\xBB\xBF{}"), std::string("{} {}"),
                           std::string("{\"x\": \"\xFF\"}"), std::string(""), std::string("{")}) {
    EXPECT_FALSE(app_config_from_text(text).ok()) << text;
  }
  auto dup = app_config_from_text(R"({"serverUrl": null, "serverUrl": "x"})");
  // Only the start of the message is compared, so whatever follows the key name is left open.
  EXPECT_EQ(dup.error().rfind("duplicate field `serverUrl`", 0), 0u) << dup.error();
}

// One record is changed step by step, so each block sets the fields it depends on before checking.
// Unset fullscreen counts as true, and only an explicit false turns it off.
TEST(AppConfigDerived, FullScreenLanguageLiteModeAndPhotos) {
  AppConfig c;
  EXPECT_TRUE(c.effective_fullscreen());
  c.fullscreen = true;
  EXPECT_TRUE(c.effective_fullscreen());
  c.fullscreen = false;
  EXPECT_FALSE(c.effective_fullscreen());

  const std::pair<std::optional<std::string>, bool> languages[] = {
      {"kk", true}, {"KK", false}, {"ru", false}, {std::nullopt, false}};
  for (const auto& [language, kazakh] : languages) {
    c.language = language;
    EXPECT_EQ(c.kazakh_messages(), kazakh) << language.value_or("null");
  }

  // Anything but the exact lower-case "on" and "off" is automatic, including the empty string and
  // an unset value.
  const std::pair<std::optional<std::string>, LiteMode> modes[] = {
      {"on", LiteMode::On},     {"off", LiteMode::Off}, {"ON", LiteMode::Auto},
      {"auto", LiteMode::Auto}, {"", LiteMode::Auto},   {std::nullopt, LiteMode::Auto}};
  for (const auto& [text, mode] : modes) {
    c.lite_mode = text;
    EXPECT_EQ(c.lite(), mode) << text.value_or("null");
  }
  EXPECT_EQ(lite_mode_text(LiteMode::Auto), "auto");

  struct PhotoCase {
    bool menu_photos;
    const char* lite;
    bool no_photos;
    bool wanted;
  };
  // The first two rows differ only in lite mode: liteNoPhotos hides the photos under "on" but not
  // under "auto". The last row shows that menuPhotos at false decides the matter alone.
  const PhotoCase photos[] = {{true, "auto", true, true},
                              {true, "on", true, false},
                              {true, "on", false, true},
                              {false, "off", false, false}};
  for (const auto& p : photos) {
    c.menu_photos = p.menu_photos;
    c.lite_mode = p.lite;
    c.lite_no_photos = p.no_photos;
    EXPECT_EQ(c.menu_photos_wanted(), p.wanted) << p.lite << p.no_photos;
  }
}

// The fields are set mostly to values other than their defaults, because a field that the writer
// or reader forgot would come back as its default and make the comparison fail. A new setting
// should be given such a value here too.
TEST(AppConfigWriting, FullRecordRoundTrips) {
  AppConfig c;
  c.server_url = "https://cloud.example/api";
  PrinterConfig kitchen;
  kitchen.id = "p1";
  kitchen.name = "Кухня";
  kitchen.connection = Connection::System;
  // The quotes have to be escaped on writing and restored on reading, while the name above tests
  // text outside ASCII.
  kitchen.system_name = "Kitchen \"hot\"";
  kitchen.codepage = Codepage::Cp1251;
  kitchen.codepage_table = 46;
  kitchen.width = 32;
  kitchen.stations = {"hot", "cold"};
  kitchen.kitchen_default = false;
  kitchen.check_paper = true;
  c.printers = {kitchen, PrinterConfig{}};
  c.autostart_offered = true;
  c.stub = {true, 9101};
  c.receipts = {false, "p1"};
  // Zero must survive as zero and not fall back to the default of 90.
  c.lock = {0};
  c.language = "kk";
  c.fullscreen = false;
  c.menu_photos = c.floor_orders = c.print_loop_in_window = c.sync_in_window = true;
  c.lite_mode = "on";
  c.lite_no_photos = true;
  // Both forms are read back through the strict text reader, so the written text must also pass
  // its checks for repeated keys and trailing content.
  for (const std::string& text : {config_to_json(c), config_to_pretty_json(c)}) {
    auto back = app_config_from_text(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c);
  }
  const std::string pretty = config_to_pretty_json(c);
  // The indent is two spaces per level: a printer's key is three levels deep and gets six, and the
  // list entries get eight.
  EXPECT_NE(pretty.find("      \"stations\": [\n        \"hot\",\n        \"cold\"\n      ],"),
            std::string::npos)
      << pretty;
}

}  // namespace
}  // namespace till
