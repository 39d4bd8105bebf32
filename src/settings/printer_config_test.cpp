/*
 * Checks PrinterConfig's JSON reading and writing: the defaults, the accepted forms and the exact
 * failure messages. The printer cases go through read_printer, which parses a text and hands the
 * value to printer_config_from_json; the string-list test calls its reader directly. Messages are
 * compared whole, so a change in wording or in the order of the checks shows up here.
 */
#include "settings/printer_config.h"

#include <gtest/gtest.h>

namespace till {
namespace {

// Expects the text to be valid JSON, so that a refusal seen by a test comes from the printer
// reader and not from the parser.
Result<PrinterConfig> read_printer(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return printer_config_from_json(*v);
}

TEST(PrinterConfigReading, RequiredKeysAloneGiveTheDefaults) {
  auto p = read_printer(R"({"id": "p1", "name": "Бар", "codepage": "cp866", "width": 48})");
  ASSERT_TRUE(p.ok()) << p.error();
  // Only the given fields are set on a fresh config, so the comparison also covers defaults not
  // named below, such as the empty host.
  PrinterConfig want;
  want.id = "p1";
  want.name = "Бар";
  want.width = 48;
  EXPECT_EQ(*p, want);
  EXPECT_EQ(p->connection, Connection::Network);
  EXPECT_EQ(p->port, 9100);
  EXPECT_FALSE(p->codepage_table.has_value());
  EXPECT_TRUE(p->cut && p->kitchen_default && !p->check_paper && p->stations.empty());
  // The exact text pins the key order and shows that defaults are written out rather than left
  // away.
  EXPECT_EQ(json::write_record(printer_config_to_json(*p)),
            R"({"id":"p1","name":"Бар","connection":"network","host":"","systemName":"",)"
            R"("port":9100,"codepage":"cp866","codepageTable":null,"width":48,"cut":true,)"
            R"("stations":[],"kitchenDefault":true,"checkPaper":false})");
}

TEST(PrinterConfigReading, AcceptedValues) {
  // The codepage is left out of the shared part because each case adds its own form of it.
  const std::string base = R"("id": "p", "name": "n", "width": 32)";
  // One object combines the single-key form of codepage, keys outside the declared order and an
  // unknown key, whose nested value is skipped.
  auto table = read_printer("{" + base + R"(, "codepage": {"cp1251": null}, "codepageTable": 17,
                    "connection": "system", "stations": [], "extra": {"x": 1}})");
  ASSERT_TRUE(table.ok()) << table.error();
  EXPECT_EQ(table->codepage, Codepage::Cp1251);
  EXPECT_EQ(table->codepage_table, 17);
  EXPECT_EQ(table->connection, Connection::System);
  const std::string written = json::write_record(printer_config_to_json(*table));
  EXPECT_NE(written.find(R"("codepageTable":17)"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  // The writer gives OrderedJson and the reader takes Json, hence the conversion. Key order does
  // not matter on the way back, since objects are matched by key.
  auto back = printer_config_from_json(json::Json(printer_config_to_json(*table)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *table);

  auto null_table = read_printer("{" + base + R"(, "codepage": "cp866", "codepageTable": null})");
  ASSERT_TRUE(null_table.ok());
  EXPECT_FALSE(null_table->codepage_table.has_value());

  // Ten elements reach index 9, cut, so stations, kitchenDefault and checkPaper keep their
  // defaults. The 46 at index 7 is the table number, the 48 at index 8 the width.
  auto ten =
      read_printer(R"(["p", "n", "network", "10.0.0.5", "", 9101, "cp1251", 46, 48, false])");
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->host, "10.0.0.5");
  EXPECT_EQ(ten->port, 9101);
  EXPECT_FALSE(ten->cut);
  EXPECT_TRUE(ten->kitchen_default);
  EXPECT_FALSE(ten->check_paper);
}

TEST(PrinterConfigReading, RefusalsCarryTheReaderMessage) {
  // Holds every required field, so a case that appends one bad field fails on that field alone.
  const std::string req = R"("id": "p", "name": "n", "codepage": "cp866", "width": 48)";
  // Where several things are wrong, the message shows which check comes first. The first case
  // lacks both name and width, and name is reported because it stands earlier in kRequired. Eight
  // array elements end at index 7, so width at index 8 is missing and the length named is 8, while
  // fourteen are refused before a field is read. A field that is given but bad, such as the null
  // id, fails in its own reader and is not reported as missing.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id": "p", "codepage": "cp866"})", "missing field `name`"},
      {"{}", "missing field `id`"},
      {R"({"id": "p", "name": "n", "width": 1})", "missing field `codepage`"},
      {"{" + req + R"(, "port": 70000})", "invalid value: integer `70000`, expected u16"},
      {"{" + req + R"(, "port": -1})", "invalid value: integer `-1`, expected u16"},
      {"{" + req + R"(, "port": 9100.0})", "invalid type: floating point `9100.0`, expected u16"},
      {R"({"id": "p", "name": "n", "codepage": "cp866", "width": 256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"id": "p", "name": "n", "codepage": "CP866", "width": 1})",
       "unknown variant `CP866`, expected `cp866` or `cp1251`"},
      {R"({"id": "p", "name": "n", "codepage": {"cp1251": 1}, "width": 1})",
       "invalid type: integer `1`, expected unit variant"},
      {R"({"id": "p", "name": "n", "codepage": {}, "width": 1})",
       "invalid value: map, expected map with a single key"},
      {R"({"id": "p", "name": "n", "codepage": 5, "width": 1})",
       "invalid type: integer `5`, expected enum Codepage"},
      {"{" + req + R"(, "connection": "tcp"})",
       "unknown variant `tcp`, expected `network` or `system`"},
      {"{" + req + R"(, "cut": 1})", "invalid type: integer `1`, expected a boolean"},
      {"{" + req + R"(, "stations": ["a", 5]})", "invalid type: integer `5`, expected a string"},
      {"{" + req + R"(, "stations": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"id": null, "name": "n", "codepage": "cp866", "width": 48})",
       "invalid type: null, expected a string"},
      {R"(["p", "n"])", "invalid length 6, expected struct PrinterConfig with 13 elements"},
      {R"(["p", "n", "network", "", "", 1, "cp866", null])",
       "invalid length 8, expected struct PrinterConfig with 13 elements"},
      {"[]", "invalid length 0, expected struct PrinterConfig with 13 elements"},
      {R"(["p","n","network","","",1,"cp866",null,48,true,[],true,false,1])",
       "invalid length 14, expected fewer elements in array"},
      {R"("p1")", "invalid type: string \"p1\", expected struct PrinterConfig"},
  };
  for (const auto& [text, message] : cases) {
    auto p = read_printer(text);
    ASSERT_FALSE(p.ok()) << text;
    EXPECT_EQ(p.error(), message) << text;
  }
}

TEST(StringList, EveryElementMustBeText) {
  EXPECT_EQ(*string_list_from_json_array(*json::parse(R"(["a","б"])")),
            (std::vector<std::string>{"a", "б"}));
  // Null is not taken for an empty list.
  EXPECT_EQ(string_list_from_json_array(*json::parse("null")).error(),
            "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace till
