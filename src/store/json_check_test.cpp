#include "store/json_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace till::store {
namespace {

// The quick check never vouches for a text the reader refuses, and vouches for the texts the
// store writes itself.
TEST(QuickJsonCheck, AgreesWithTheReader) {
  struct Case {
    std::string text;
    bool quick;
  };
  const std::vector<Case> cases = {
      {R"({"a":[1,2.5,-0,1e3,true,false,null,"x\u00e9\ud83d\ude00\n"],"b":{}})", true},
      {" [ ] ", true},
      {"[{\"a\":1},{\"b\":[[]]}]", true},
      {"\"Лагман\"", true},
      {"12345678901234567890123", true},
      {std::string("[") + std::string(127, '[') + std::string(128, ']'), true},
      {std::string(129, '[') + std::string(129, ']'), false},
      {"1e400", false},
      {"1" + std::string(400, '0'), false},
      {"\xEF\xBB\xBF{}", false},  // the reader skips the mark; the quick check leaves it to it
      {"", false},
      {"[1,]", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1,}", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"01", false},
      {"-", false},
      {"1.", false},
      {".5", false},
      {"\"\\ud800\"", false},
      {"\"\\udc00\"", false},
      {"\"\\x\"", false},
      {"\"a\tb\"", false},
      {"\"\xC0\xAF\"", false},
      {"\"\xC1\xBF\"", false},         // overlong two-byte form
      {"\"Ж\xD0\"", false},             // a lead byte cut by the closing mark
      {"\"Ж\xD0", false},                // a lead byte at the very end
      {"\"\xD0\xD0\x96\"", false},       // a lead byte followed by another lead
      {"\"\xDF\xBF\xC2\x80Ж\"", true},  // the first and last two-byte characters
      {"\"\xED\xA0\x80\"", false},
      {"nul", false},
      {"truex", false},
      {"[1]]", false},
      {"{\"a\":[}", false},
      {"[", false},
  };
  for (const auto& c : cases) {
    const bool quick = quick_json_check(c.text);
    EXPECT_EQ(quick, c.quick) << c.text;
    if (quick) {
      EXPECT_TRUE(json::parse(c.text).ok()) << c.text;
    }
  }
}

}  // namespace
}  // namespace till::store
