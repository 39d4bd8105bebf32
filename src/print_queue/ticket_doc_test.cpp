/*
 * Checks that ticket documents survive writing and reading, that malformed text is refused, and
 * that ticket keys come out exactly as expected. The document tests work on literal JSON,
 * including the limits of the station count. The key tests use literal cases first and then a
 * shared JSON file found through TILL_TESTDATA_DIR.
 */
#include "print_queue/ticket_doc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/json.h"

namespace till {
namespace {

// The empty object, the empty array and padded text all read as the default document, whose
// written form must match to the byte, with copyVariants left out.
TEST(TicketDoc, EmptyFormsAndWriting) {
  for (const char* text : {"{}", "[]", "  {} \n"}) {
    auto d = parse_ticket_doc(text);
    ASSERT_TRUE(d.ok()) << text;
    EXPECT_EQ(*write_ticket_doc(*d),
              R"({"variants":[],"station":null,"stationCount":null,"legacyKeys":[],"raw":null})");
  }
}

TEST(TicketDoc, RoundTripKeepsEveryField) {
  TicketDoc d;
  d.variants = {{32, false, {"a", "б"}}, {32, true, {"Гриль", "a"}}};
  d.station = Station{"s1", "Гриль"};
  d.station_count = 3;
  d.legacy_keys = {"kitchen:o:1:s1", "kitchen:o:1"};
  d.raw = *json::parse(R"({"orderId":"o","lines":[1,2.5]})");
  std::string text = *write_ticket_doc(d);
  // With no copy renderings the key itself must be missing, not present with an empty array.
  EXPECT_EQ(text.find("copyVariants"), std::string::npos);
  auto back = parse_ticket_doc(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->variants, d.variants);
  EXPECT_EQ(back->station, d.station);
  EXPECT_EQ(back->station_count, 3u);
  EXPECT_EQ(back->legacy_keys, d.legacy_keys);
  EXPECT_TRUE(json::json_equal(*back->raw, *d.raw));
  // Adding one copy rendering brings the key back. The searched text starts with a comma and ends
  // with the document's closing brace, which pins copyVariants as the last member.
  d.copy_variants = {{48, false, {"КОПИЯ"}}};
  text = *write_ticket_doc(d);
  EXPECT_NE(text.find(R"(,"copyVariants":[{"width":48,"station":false,"lines":["КОПИЯ"]}]})"),
            std::string::npos);
  EXPECT_EQ(parse_ticket_doc(text)->copy_variants, d.copy_variants);
}

// Each text breaks one rule: a count below or above the 32-bit range, a repeated key, a variant
// without lines, trailing text, a top-level string, a seventh array element, and a legacy key that
// is not a string.
TEST(TicketDoc, UnreadableTexts) {
  const char* bad[] = {
      R"({"stationCount":-1})",
      R"({"stationCount":4294967296})",
      R"({"variants":[],"variants":[]})",
      R"({"variants":[{"width":1,"station":false}]})",
      R"({} x)",
      R"("doc")",
      R"([[],null,null,[],null,[],7])",
      R"({"legacyKeys":[1]})",
  };
  for (const char* t : bad) EXPECT_FALSE(parse_ticket_doc(t).ok()) << t;
  // The brackets are balanced, so it is the nesting of 200 arrays that must be refused, even
  // though raw otherwise takes a value of any shape.
  std::string deep = R"({"raw":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(parse_ticket_doc(deep).ok());
  // The accepted counterpart: an unknown key is ignored, a null raw reads as absent, and the
  // largest 32-bit count is kept.
  auto ok = parse_ticket_doc(R"({"unknown":{"x":[1]},"raw":null,"stationCount":4294967295})");
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok->raw.has_value());
  EXPECT_EQ(ok->station_count, 4294967295u);
}

TEST(TicketKeys, KitchenAndLegacy) {
  EXPECT_EQ(make_ticket_key("o1", std::nullopt, std::nullopt), "kitchen:o1:0");
  EXPECT_EQ(make_ticket_key("o1", std::nullopt, std::string("s")), "kitchen:o1:0:s");
  // An empty station id still adds its colon.
  EXPECT_EQ(make_ticket_key("o1", std::string("r9"), std::string("")), "kitchen:o1:r9:");
  // A negative round number is printed with its sign, and the key with the station comes before
  // the one without.
  EXPECT_EQ(make_legacy_ticket_keys("o1", -4, std::string("s")),
            (std::vector<std::string>{"kitchen:o1:-4:s", "kitchen:o1:-4"}));
  EXPECT_EQ(make_legacy_ticket_keys("o1", std::nullopt, std::nullopt),
            std::vector<std::string>{"kitchen:o1:0"});
}

// The page builds the same keys from the same vectors (testdata/print-keys.json).
TEST(TicketKeys, SharedVectors) {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/print-keys.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::parse(text.str());
  ASSERT_TRUE(doc.ok());
  auto text_or_none = [](const json::Json& v) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
  };
  // The minimum sizes keep the loops from passing without comparing anything when a list is empty
  // or cut short.
  ASSERT_GE((*doc)["ticketKeys"].size(), 3u);
  for (const json::Json& v : (*doc)["ticketKeys"]) {
    EXPECT_EQ(make_ticket_key(v["orderId"].get<std::string>(), text_or_none(v["roundId"]),
                              text_or_none(v["stationId"])),
              v["key"].get<std::string>());
  }
  ASSERT_GE((*doc)["legacyKeys"].size(), 2u);
  for (const json::Json& v : (*doc)["legacyKeys"]) {
    std::optional<std::int64_t> round_no;
    // A null roundNo stays unset, which make_legacy_ticket_keys then writes as 0.
    if (!v["roundNo"].is_null()) round_no = json::whole_number(v["roundNo"]);
    std::vector<std::string> keys;
    for (const json::Json& k : v["keys"]) keys.push_back(k.get<std::string>());
    EXPECT_EQ(make_legacy_ticket_keys(v["orderId"].get<std::string>(), round_no,
                                      text_or_none(v["stationId"])),
              keys);
  }
}

}  // namespace
}  // namespace till
