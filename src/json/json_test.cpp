/*
 * Pins the JSON reader, the writers and the comparison helpers to exact texts, kinds and error
 * messages, so a change of one byte in their output fails here. Most tests walk a table: the input
 * goes through the reader or straight into a value, then through a writer or helper, and the
 * result is compared with a literal. Several feed the written text back to the reader, which ties
 * the two halves of the module together. Results are tested with ok() before their value or error
 * is used, since just one of the two is there. The tests share no state and need no order; one of
 * them reads its vectors from a file under TILL_TESTDATA_DIR.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "core/utf8.h"

namespace till::json {
namespace {

// Binary mode keeps the bytes as stored, with no line-end translation. A file that cannot be
// opened gives an empty string, so the caller sees it as the reader's refusal of an empty text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// For texts that are meant to be good. A refusal is recorded as a failure with the reader's
// reason, but the test goes on with a null value, so checks after it may fail as a consequence.
Json parsed(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : Json();
}

// Compares representations, because == takes 0.0 and -0.0 for equal and would hide a lost sign.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CanonicalJson, SharedVectors) {
  const std::string text = read_file(std::string(TILL_TESTDATA_DIR) + "/canonical_json.json");
  // With the default options a member repeated by mistake in a vector would silently replace the
  // first; here it fails the test.
  auto file = parse(text, {.refuse_duplicate_keys = true});
  ASSERT_TRUE(file.ok()) << file.error();
  const Json& vectors = file->at("vectors");
  // Without a lower bound an empty or cut list would let the loop pass having checked little or
  // nothing.
  ASSERT_GT(vectors.size(), 10u);
  for (const auto& v : vectors) {
    // get_ref gives a reference into the value held by file, which outlives the loop; it throws if
    // the member is not a string.
    const std::string& name = v.at("name").get_ref<const std::string&>();
    const std::string& input = v.at("input").get_ref<const std::string&>();
    const std::string& expected = v.at("canonical").get_ref<const std::string&>();
    auto value = parse(input);
    ASSERT_TRUE(value.ok()) << name << ": " << value.error();
    EXPECT_EQ(write_canonical(*value), expected) << name;
    // The canonical text reads back to a value with the same canonical text.
    auto again = parse(expected);
    ASSERT_TRUE(again.ok()) << name << ": " << again.error();
    EXPECT_EQ(write_canonical(*again), expected) << name;
    // An ordered reading sorts the same way.
    auto ordered = parse_ordered(input);
    ASSERT_TRUE(ordered.ok()) << name;
    EXPECT_EQ(write_canonical(*ordered), expected) << name;
  }
}

// Covers both edges of the plain notation. 9999999999999998.0 is the last double below 1e16 and
// stays plain, while 1e16 itself takes an exponent; 0.00001 is plain, and 9.999999999999999e-6,
// just under it, is not.
TEST(CanonicalJson, NumberTextTable) {
  struct Case {
    double value;
    const char* text;
  };
  // The long entries show shortest-digits output: 9223372036854775808.0 is exactly 2^63, yet
  // 9.223372036854776e18 is enough to read the same double back, so the remaining digits are
  // dropped.
  const Case cases[] = {
      {2.0, "2.0"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.00001, "0.00001"},
      {123.25, "123.25"},
      {-123.25, "-123.25"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {-1e16, "-1e16"},
      {1.2345e20, "1.2345e20"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.000123, "0.000123"},
      {9.999999999999999e-6, "9.999999999999999e-6"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {9223372036854775808.0, "9.223372036854776e18"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_text(c.value), c.text);
    // Goes through the value writer as well, so the two paths cannot drift apart on a number.
    EXPECT_EQ(write_canonical(Json(c.value)), c.text);
    // Infinity and NaN are written as null, which reads back as a null and not as a double, so the
    // round trip does not apply to them.
    if (std::isfinite(c.value)) {
      // The text reads back as the very same double.
      Json back = parsed(c.text);
      // get<double>() would convert an integer without complaint. The kind is checked first so
      // that a text such as 2.0 coming back as the integer 2 is noticed.
      ASSERT_TRUE(back.is_number_float()) << c.text;
      EXPECT_TRUE(same_bits(back.get<double>(), c.value)) << c.text;
    }
  }
}

// The smallest signed value has no positive counterpart in 64 bits, so a writer that negates first
// would overflow on it.
TEST(CanonicalJson, IntegersAtTheLimits) {
  EXPECT_EQ(write_canonical(Json(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(write_canonical(Json(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  // This value has all 64 bits set; written through the signed type it would come out as -1.
  EXPECT_EQ(write_canonical(Json(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(write_canonical(Json(0)), "0");
}

TEST(CanonicalJson, QuoteTable) {
  // The input is a std::string and not a C string because one case holds a NUL byte, which would
  // end a C string early.
  struct Case {
    std::string in;
    const char* out;
  };
  // The explicit lengths 6 and 4 fix how many bytes each input has, the NUL included. 0x7F lies
  // above the control range and passes unescaped. The literals around \xff and \xBD are split
  // before the b, since b is a hex digit and would be taken into the escape.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\t\tu\x01", R"("q\"b\\t\tu\u0001")"},
      {"/ and Кириллица", "\"/ and Кириллица\""},
      {std::string("\b\f\n\r\x1f\x7f", 6), "\"\\b\\f\\n\\r\\u001f\x7f\""},
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"", R"("")"},
      // Ill-formed UTF-8 held in a value is written as U+FFFD so the text stays valid.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

// Byte order, not alphabetical order: Z (0x5A) comes before a (0x61), a key comes before a longer
// one that begins with it, and Cyrillic follows ASCII because its UTF-8 lead bytes are 0xD0 and
// 0xD1.
TEST(CanonicalJson, KeysSortByBytes) {
  OrderedJson v = OrderedJson::object();
  v["яблоко"] = 1;
  v["aa"] = 2;
  v["a"] = 3;
  v["Z"] = 4;
  v["Апельсин"] = 5;
  v["payments"] = 6;
  v["orderId"] = 7;
  const char* sorted = R"({"Z":4,"a":3,"aa":2,"orderId":7,"payments":6,"Апельсин":5,"яблоко":1})";
  EXPECT_EQ(write_canonical(v), sorted);
  // The same members held in a sorted Json take the other overload of write_canonical and must
  // give the same bytes.
  EXPECT_EQ(write_canonical(parsed(write_record(v))), sorted);
  // The record writer keeps the insertion order.
  EXPECT_EQ(write_record(v),
            R"({"яблоко":1,"aa":2,"a":3,"Z":4,"Апельсин":5,"payments":6,"orderId":7})");
}

// The writer reuses a buffer per thread: each text must be the value's own, whatever the size of
// the one written before it on that thread or at the same time on another.
TEST(CanonicalJson, EachTextIsItsValuesAloneWhateverWasWrittenBefore) {
  const auto list_of = [](std::size_t n, const std::string& word) {
    Json v = Json::array();
    for (std::size_t k = 0; k < n; ++k) v.push_back(Json{{"n", k}, {"w", word}});
    return v;
  };
  // Builds the expected text by plain concatenation, independent of the writer under test. That
  // works only while the words need no escaping.
  const auto expected_text = [](std::size_t n, const std::string& word) {
    std::string text = "[";
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0) text += ',';
      text += R"({"n":)" + std::to_string(k) + R"(,"w":")" + word + R"("})";
    }
    return text + "]";
  };
  // Small, over the megabyte the buffer keeps, small again, a few hundred kilobytes, empty.
  const std::size_t sizes[] = {1, 60000, 2, 12000, 0};
  const auto write_all = [&](const std::string& word) {
    for (const std::size_t n : sizes) {
      EXPECT_EQ(write_canonical(list_of(n, word)), expected_text(n, word)) << n << " " << word;
    }
  };
  // Runs once on the test's own thread first, so a fault that needs no concurrency shows up
  // without it.
  write_all("кофе");
  std::vector<std::thread> threads;
  // Each thread gets a copy of the lambda, but the copy still refers to sizes, list_of and
  // expected_text in this function.
  for (const char* word : {"a", "бб", "ccc", "дддд"}) threads.emplace_back(write_all, word);
  // The joins must come before the function returns: the threads use its locals, and destroying a
  // thread that is still joinable ends the program.
  for (auto& t : threads) t.join();
}

TEST(Reader, NumbersKeepTheirKind) {
  // The checks below go by position in this array, so an element added in the middle shifts every
  // index after it.
  Json v = parsed(
      "[9223372036854775807,9223372036854775808,-9223372036854775808,"
      "18446744073709551615,18446744073709551616,-9223372036854775809,-0,2,2.0,1e2]");
  // nlohmann's is_number_integer() is true for unsigned values too, so the second condition is
  // what shows that the largest signed value is held as signed.
  EXPECT_TRUE(v[0].is_number_integer() && !v[0].is_number_unsigned());
  EXPECT_EQ(v[0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
  // One above the signed maximum, the first literal that needs the unsigned kind.
  EXPECT_TRUE(v[1].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), 9223372036854775808u);
  EXPECT_TRUE(v[2].is_number_integer());
  EXPECT_EQ(v[2].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v[3].is_number_unsigned());
  EXPECT_TRUE(v[4].is_number_float());
  // 18446744073709551616 is 2^64, one past the unsigned range. As a power of two it is exact as a
  // double, so plain equality is enough.
  EXPECT_EQ(v[4].get<double>(), 18446744073709551616.0);
  // One below the signed minimum; the unsigned kind cannot hold a negative number, so only a
  // double is left.
  EXPECT_TRUE(v[5].is_number_float());
  ASSERT_TRUE(v[6].is_number_float());
  // -0.0 == 0.0 is true, so the sign bit has to be looked at directly.
  EXPECT_TRUE(std::signbit(v[6].get<double>()));
  EXPECT_TRUE(v[7].is_number_integer());
  EXPECT_TRUE(v[8].is_number_float());
  EXPECT_TRUE(v[9].is_number_float());
  // Too small to represent: zero with its sign; too large: refused.
  Json tiny = parsed("[1e-400,-0.0000001e-400]");
  EXPECT_EQ(write_canonical(tiny), "[0.0,-0.0]");
  EXPECT_FALSE(parse("1e400").ok());
}

// The messages are compared whole, position included, so both the wording and the way columns are
// counted are fixed by this table.
TEST(Reader, Errors) {
  struct Case {
    std::string text;
    const char* error;
  };
  // At the end of input the column is the number of bytes read on that line: 0 for an empty text,
  // 3 for three spaces. Otherwise it points at the offending byte, as the tab in "a<tab>b" at 3
  // after the quotation mark and a. A number out of range is reported at its first byte,
  // ill-formed UTF-8 at the start of the bad sequence, and a lone surrogate at the u of its
  // escape.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1\n\n x", "trailing characters at line 3 column 2"},
      {"01", "trailing characters at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"'a'", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 1"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 3"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 3"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 3"},
      {"\"\xC0\x80\"", "invalid UTF-8 at line 1 column 2"},          // overlong
      {"\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},      // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},  // above U+10FFFF
      {"\"\xF5\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xD0\"", "invalid UTF-8 at line 1 column 2"},  // truncated
      {"\"\x80\"", "invalid UTF-8 at line 1 column 2"},  // lone continuation
      {"[\xD0\x96]", "expected value at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    // ASSERT ends the test at the first text wrongly accepted, because such a result has no error
    // to compare.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Well-formed multi-byte characters pass.
  EXPECT_EQ(parsed("\"\xF0\x9F\x98\x80 \xE2\x8F\x8E \xD0\x96\""),
            Json("\xF0\x9F\x98\x80 \xE2\x8F\x8E \xD0\x96"));
}

TEST(Reader, DuplicateKeys) {
  const std::string text = "{\"a\":1,\"b\":{\"c\":1,\"c\":2},\"a\":3}";
  // By default the last occurrence wins.
  EXPECT_EQ(write_canonical(parsed(text)), R"({"a":3,"b":{"c":2}})");
  // The last value 3 sits where the first "a" stood, ahead of "b"; a member appended anew would
  // come after it.
  auto ordered = parse_ordered(text);
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(write_record(*ordered), R"({"a":3,"b":{"c":2}})");
  // Refused when the owner asks, at any depth, naming the key.
  auto r = parse(text, {.refuse_duplicate_keys = true});
  ASSERT_FALSE(r.ok());
  // Both c and the outer a are repeated, but the reader meets the second c first. Column 19 is the
  // opening quotation mark of that second key.
  EXPECT_EQ(r.error(), "duplicate field `c` at line 1 column 19");
  auto o = parse_ordered("{\"x\":1,\n\"x\":2}", {.refuse_duplicate_keys = true});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error(), "duplicate field `x` at line 2 column 1");
}

// The same three bytes are skipped by default and refused with refuse_bom, and the refusal points
// at the first byte of the text.
TEST(Reader, ByteOrderMark) {
  const std::string text = "\xEF\xBB\xBF{\"a\":1}";
  EXPECT_EQ(write_canonical(parsed(text)), R"({"a":1})");
  auto r = parse_ordered(text, {.refuse_bom = true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "byte-order mark at the start of the text at line 1 column 1");
  // A mark anywhere else is never white space.
  EXPECT_FALSE(parse("{\"a\":1}\xEF\xBB\xBF").ok());
}

TEST(Reader, DepthIsBounded) {
  // Gives n arrays one inside another, with correct closing brackets, so depth is the only reason
  // such a text can be refused.
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(128)).ok());
  auto r = parse(nested(129));
  ASSERT_FALSE(r.ok());
  // The column is that of the 129th opening bracket: the reader stops on entering the level, not
  // after reading it.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
  // Objects and arrays count alike: two objects and an array make three levels against a limit of
  // 2. The next text has only the two objects and passes; the number inside adds no level.
  EXPECT_FALSE(parse("{\"a\":{\"b\":[1]}}", {.max_depth = 2}).ok());
  EXPECT_TRUE(parse("{\"a\":{\"b\":1}}", {.max_depth = 2}).ok());
  // Deep input far beyond the limit fails without exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).ok());
  std::string objects;
  for (int k = 0; k < 200'000; ++k) objects += "{\"a\":";
  auto deep = parse(objects);
  ASSERT_FALSE(deep.ok());
  // Every level opens with the five bytes {"a": and so the 129th brace is byte 128 * 5 + 1 = 641.
  // The text is never closed, so an end-of-input message here would mean the reader had gone past
  // the limit.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 641");
}

// The values are those whose kind is easily lost in a conversion: a negative zero, 2.0 beside 2,
// and an integer above the signed range.
TEST(Reader, ConversionBetweenSortedAndOrderedKeepsNumberKinds) {
  auto ordered = parse_ordered(R"({"b":-0,"a":[2.0,2,18446744073709551615,"x"]})");
  ASSERT_TRUE(ordered.ok());
  const Json sorted(*ordered);
  EXPECT_EQ(write_canonical(sorted), R"({"a":[2.0,2,18446744073709551615,"x"],"b":-0.0})");
  // Converting back does not restore the first order: the ordered value takes its members as the
  // sorted one yields them, a before b.
  const OrderedJson back(sorted);
  EXPECT_EQ(write_record(back), R"({"a":[2.0,2,18446744073709551615,"x"],"b":-0.0})");
}

TEST(Reader, Strings) {
  EXPECT_EQ(parsed(R"("a\"\\\/\b\f\n\r\t\u0041\u0416\ud83d\ude00")"),
            Json("a\"\\/\b\f\n\r\tA\xD0\x96\xF0\x9F\x98\x80"));
  // Compared as std::string with its length, since an escaped NUL is content and does not end the
  // string.
  EXPECT_EQ(parsed(R"("\u0000")").get<std::string>(), std::string(1, '\0'));
}

// The string fast paths (runs of plain bytes, two-byte sequences taken whole, ASCII eight bytes at
// a time) against the plain forms over random byte strings built from the bytes that matter:
// quotation mark, reverse solidus, controls, continuation bytes, every kind of lead byte,
// overlongs, surrogates, bytes that never occur, and cut sequences.
TEST(StringPaths, MatchThePlainFormsOverRandomBytes) {
  static const unsigned char kBytes[] = {'a',  'Z',  ' ',  '"',  '\\', '/',  '\n', '\x01', 0x7F,
                                         0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xD0, 0xDF, 0xE0,   0xA0,
                                         0xED, 0x9F, 0xEF, 0xF0, 0x90, 0xF4, 0x8F, 0xF5,   0xFF};
  // The escapes of quote(), applied byte by byte to well-formed text.
  auto plain_quote = [](std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c < 0x20) {
        static const char* const kShort[] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, "\\b",   "\\t",
                                             "\\n",   nullptr, "\\f",   "\\r"};
        if (c < 14 && kShort[c] != nullptr) {
          out += kShort[c];
        } else {
          // The escape takes six characters and the closing NUL, so seven of the eight bytes are
          // used.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        }
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  // The fixed seed makes a failure repeatable: the round number n in the message leads to the same
  // bytes on the next run with the same library.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kBytes - 1);
  for (int n = 0; n < 20000; ++n) {
    std::string bytes;
    // k counts down, so the Cyrillic pair goes in after the bytes where k is 20, 15, 10 and 5.
    // With up to 24 picked bytes and 4 bytes for each pair, a string has at most 40 bytes, enough
    // to cross several eight-byte steps.
    for (std::size_t k = length(rng); k > 0; --k) {
      bytes.push_back(static_cast<char>(kBytes[pick(rng)]));
      if (k % 5 == 0) bytes += "Жж";  // well-formed two-byte runs between the odd bytes
    }
    const std::string repaired = utf8_lossy(bytes);  // the decoder, one sequence at a time
    // Replacing a bad sequence changes the text, so an unchanged text means the bytes were
    // well-formed. This is the yardstick for is_valid_utf8() and for the raw reading below.
    const bool valid = repaired == bytes;
    ASSERT_EQ(is_valid_utf8(bytes), valid) << n;
    const std::string quoted = quote(bytes);
    ASSERT_EQ(quoted, plain_quote(repaired)) << n;
    auto read = parse(quoted);
    ASSERT_TRUE(read.ok()) << n << ": " << read.error();
    // Reading undoes the escapes but not the replacement, so the result is the text with U+FFFD in
    // it and not the original bytes.
    ASSERT_EQ(read->get<std::string>(), repaired) << n;
    // Unescaped in a text: read as it stands when well-formed, refused as UTF-8 otherwise.
    if (bytes.find_first_of("\"\\\n\x01") == std::string::npos) {
      auto raw = parse("\"" + bytes + "\"");
      ASSERT_EQ(raw.ok(), valid) << n;
      if (!valid) {
        // rfind with position 0 asks whether the message starts with this text. The column is left
        // open because it depends on where the bad sequence falls.
        ASSERT_EQ(raw.error().rfind("invalid UTF-8 at line 1 column ", 0), 0u) << n;
      }
    }
  }
}

TEST(RecordWriter, PrettySettingsForm) {
  OrderedJson config = OrderedJson::object();
  config["serverUrl"] = nullptr;
  config["printers"] = OrderedJson::array();
  config["autostartOffered"] = false;
  // nlohmann turns a brace list into an object when every element is a pair beginning with a
  // string, which is how these nested lists become objects with members in the order written.
  config["stub"] = {{"enabled", false}, {"port", 9100}};
  config["receipts"] = {{"autoPrint", true}, {"printerId", nullptr}};
  config["lock"] = {{"autoLockSeconds", 90}};
  config["language"] = nullptr;
  config["fullscreen"] = nullptr;
  config["menuPhotos"] = false;
  config["floorOrders"] = false;
  config["printLoopInWindow"] = false;
  config["syncInWindow"] = false;
  config["liteMode"] = nullptr;
  config["liteNoPhotos"] = false;
  const char* expected = R"({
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
  EXPECT_EQ(write_record_pretty(config), expected);
  // Reading the pretty text back gives the same record, in the same order.
  auto back = parse_ordered(expected, {.refuse_duplicate_keys = true, .refuse_bom = true});
  ASSERT_TRUE(back.ok());
  // Comparing compact texts makes member order and number spelling count, not just the set of
  // members.
  EXPECT_EQ(write_record(*back), write_record(config));
}

TEST(RecordWriter, PrettyArraysAndScalars) {
  OrderedJson v = OrderedJson::object();
  // The elements are plain strings and not pairs, so this list becomes an array. The line feed in
  // the second one must come out escaped, or it would break the layout.
  v["stations"] = {"a", "b\n"};
  v["empty"] = OrderedJson::object();
  // array() and object() are spelled out so that the kind of the inner values does not depend on
  // how a brace list is interpreted. The nesting checks that indentation grows by two spaces at
  // every level.
  v["n"] = {1, 2.5, OrderedJson::array({OrderedJson::object({{"z", 1}, {"a", 2}})})};
  EXPECT_EQ(write_record_pretty(v), R"({
  "stations": [
    "a",
    "b\n"
  ],
  "empty": {},
  "n": [
    1,
    2.5,
    [
      {
        "z": 1,
        "a": 2
      }
    ]
  ]
})");
  EXPECT_EQ(write_record(v), R"({"stations":["a","b\n"],"empty":{},"n":[1,2.5,[{"z":1,"a":2}]]})");
  // A scalar or an empty array at the top has no lines to break, so the pretty form equals the
  // compact one.
  EXPECT_EQ(write_record_pretty(OrderedJson("x")), R"("x")");
  EXPECT_EQ(write_record_pretty(OrderedJson::array()), "[]");
}

TEST(Equality, JsonEqualTable) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Doubles compare by value, so 0.0 equals -0 although their canonical texts differ. -1 and
  // 18446744073709551615 have the same 64 bits and would match if one were cast to the other's
  // type. A null member is not the same as an absent one.
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.0", "1.00", true},
      {"0.0", "-0", true},
      {"\"7\"", "7", false},
      {"9223372036854775807", "9223372036854775807", true},
      {"18446744073709551615", "18446744073709551615", true},
      {"-1", "18446744073709551615", false},
      {"null", "false", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2.0]", false},
      {"{\"a\":1,\"b\":[true]}", "{\"b\":[true],\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1,\"b\":null}", false},
      {"{\"a\":1}", "{\"b\":1}", false},
      {"\"é\"", "\"\\u00e9\"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal(parsed(c.a), parsed(c.b)), c.equal) << c.a << " vs " << c.b;
    // The swapped call catches a comparison that looks only at the keys or kinds of its first
    // argument.
    EXPECT_EQ(json_equal(parsed(c.b), parsed(c.a)), c.equal) << c.b << " vs " << c.a;
  }
  // A signed and an unsigned integer of the same value are the same integer.
  EXPECT_TRUE(json_equal(Json(std::int64_t{5}), Json(std::uint64_t{5})));
  // NaN is unequal to itself, so a value holding one is not even equal to its own copy.
  EXPECT_FALSE(json_equal(Json(std::nan("")), Json(std::nan(""))));
}

// Lookups compare key bytes themselves; they must agree with the order the object keeps its keys
// in (unsigned bytes), or present members would not be found.
TEST(Lookup, FindsEveryMemberAndNothingElse) {
  // Includes the empty key, a key with a NUL inside (hence the explicit length 3) and bytes above
  // 0x7F, which would sort before ASCII if compared as signed char.
  const std::vector<std::string> keys = {"",       "Z",    "a",        "aa",
                                         "ab",     "b",    "я",        "яб",
                                         "яблоко", "\x7f", "\xc3\xa9", std::string("a\0b", 3)};
  Json v = Json::object();
  // Each member's value is its index in keys, so a lookup that lands on a neighbouring member is
  // told apart from a right one.
  for (std::size_t k = 0; k < keys.size(); ++k) v[keys[k]] = k;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const Json* found = find_key(v, keys[k]);
    ASSERT_NE(found, nullptr) << k;
    EXPECT_EQ(found->get<std::size_t>(), k);
  }
  // Near misses of present keys: "aaa" extends "aa", "ябл" lies between "яб" and "яблоко", "\xc3"
  // is half of a two-byte character, and "a\0" sits between "a" and "a\0b". A comparison that
  // stops at the shorter length or at a NUL would find one of them.
  const std::vector<std::string> absent_keys = {"aaa", "A",    "я ",
                                                "ябл", "\xc3", std::string("a\0", 2)};
  for (const std::string& absent : absent_keys) {
    EXPECT_EQ(find_key(v, absent), nullptr) << absent;
  }
  EXPECT_EQ(find_key(Json::array({1}), "a"), nullptr);
}

TEST(Equality, KeyEquality) {
  const Json line = parsed(R"({"id":7,"name":"x"})");
  const Json payload = parsed(R"({"itemId":7,"other":"7"})");
  EXPECT_TRUE(key_equal(line, "id", payload, "itemId"));
  // The integer 7 and the string "7" differ in type, and no conversion is attempted.
  EXPECT_FALSE(key_equal(line, "id", payload, "other"));
  EXPECT_FALSE(key_equal(line, "id", payload, "missing"));
  // Two absent members count as equal even under different names, so a caller that needs the
  // member to exist must check for it separately.
  EXPECT_TRUE(key_equal(line, "missing", payload, "absent"));
  // Looking into a value that is not an object finds nothing.
  EXPECT_TRUE(key_equal(Json::array(), "id", Json(5), "id"));
  // The array counts as having no member while line has one, so this is the one-side-absent case.
  EXPECT_FALSE(key_equal(line, "id", Json::array(), "id"));
  EXPECT_EQ(json_or_null(line, "name"), Json("x"));
  EXPECT_TRUE(json_or_null(line, "none").is_null());
  EXPECT_TRUE(json_or_null(Json(3), "id").is_null());
}

TEST(WholeNumbers, LenientReading) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  // -2.9 gives -2, toward zero, where rounding down would give -3. The string "15" is not parsed
  // and gives 0. For 1e300 the clamp has to come before the cast, since converting a double
  // outside the target range is undefined in C++.
  const Case cases[] = {
      {"2.9", 2},
      {"-2.9", -2},
      {"\"15\"", 0},
      {"18446744073709551615", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"1e300", std::numeric_limits<std::int64_t>::max()},
      {"-1e300", std::numeric_limits<std::int64_t>::min()},
      {"1500", 1500},
      {"null", 0},
      {"true", 0},
      {"[1]", 0},
      {"{}", 0},
  };
  for (const auto& c : cases) {
    const Json v = parsed(c.text);
    EXPECT_EQ(json_whole_number(&v), c.value) << c.text;
  }
  EXPECT_EQ(json_whole_number(nullptr), 0);
  // JSON has no literal for NaN, so the value is built directly instead of being read from text.
  const Json nan = std::nan("");
  EXPECT_EQ(json_whole_number(&nan), 0);
}

TEST(WholeNumbers, StrictReading) {
  // An empty optional compares unequal to any number, so these checks also fail when nothing was
  // read.
  EXPECT_EQ(whole_number(parsed("-5")), -5);
  EXPECT_EQ(whole_number(parsed("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  // One above INT64_MAX: the strict reading gives nothing here, where json_whole_number() would
  // clamp to the maximum.
  EXPECT_EQ(whole_number(parsed("9223372036854775808")), std::nullopt);
  // The kind decides, not the value: 5.0 is whole but is held as a double.
  EXPECT_EQ(whole_number(parsed("5.0")), std::nullopt);
  EXPECT_EQ(whole_number(parsed("\"5\"")), std::nullopt);
  EXPECT_EQ(unsigned_number(parsed("18446744073709551615")),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(unsigned_number(parsed("-1")), std::nullopt);
  EXPECT_EQ(unsigned_number(parsed("70000")), 70000u);
}

TEST(Reasons, ReaderWording) {
  EXPECT_EQ(invalid_type(parsed("5"), "a string"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(invalid_type(parsed("null"), "a boolean"), "invalid type: null, expected a boolean");
  // The number is spelled as the canonical writer spells it and keeps its ".0", which shows the
  // reader of the message why it was not taken as an integer.
  EXPECT_EQ(invalid_type(parsed("9100.0"), "u16"),
            "invalid type: floating point `9100.0`, expected u16");
  // The string is shown as a JSON literal, so its inner quotation mark stays escaped and the end
  // of the quoted value remains clear.
  EXPECT_EQ(invalid_type(parsed("\"a\\\"b\""), "u8"),
            "invalid type: string \"a\\\"b\", expected u8");
  EXPECT_EQ(invalid_type(parsed("true"), "a sequence"),
            "invalid type: boolean `true`, expected a sequence");
  EXPECT_EQ(invalid_type(parsed("[]"), "a string"), "invalid type: sequence, expected a string");
  EXPECT_EQ(invalid_type(parsed("{}"), "u32"), "invalid type: map, expected u32");
  EXPECT_EQ(invalid_value(parsed("70000"), "u16"), "invalid value: integer `70000`, expected u16");
  // The expected part is inserted as given, so the caller supplies the full phrase.
  EXPECT_EQ(invalid_length(2, "struct PrinterConfig with 13 elements"),
            "invalid length 2, expected struct PrinterConfig with 13 elements");
  EXPECT_EQ(missing_field("name"), "missing field `name`");
  EXPECT_EQ(duplicate_field("id"), "duplicate field `id`");
  // The wording follows the number of choices: two are joined by "or", one stands alone, and three
  // are listed after "one of" with commas. The comparison is case-sensitive in effect, as CP866 is
  // reported against cp866.
  EXPECT_EQ(unknown_variant("CP866", {"cp866", "cp1251"}),
            "unknown variant `CP866`, expected `cp866` or `cp1251`");
  EXPECT_EQ(unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace till::json
