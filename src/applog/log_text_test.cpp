/*
 * Checks the log's text functions one by one and then together in format_log_line. Most tests are
 * tables of inputs with the exact text or level expected, so a new rule is covered by adding a
 * row. Non-ASCII text is spelled as UTF-8 bytes, which keeps the expected output exact to the
 * byte.
 */
#include "applog/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace till {
namespace {

struct MaskCase {
  const char* in;
  const char* out;
};

// In the first row " (" and ") " are gaps of two separators, so all 11 digits form one run: nine
// asterisks and 67. A date with an hour has 8 + 2 digits and is masked up to the colon, while a
// date alone stays. In "1 - 0123456789" three separators cut off the 1, and in "(1234) 567-890"
// the first bracket stands before the run and is kept.
TEST(MaskLogText, MasksTokensAndLongDigitRuns) {
  const MaskCase cases[] = {
      {"+7 (701) 123-45-67", "*********67"},
      {"123456789", "123456789"},
      {"call 87011234567.", "call *********67."},
      {"2024-05-01 12:00", "********12:00"},
      {"2024-05-01", "2024-05-01"},
      {"order-123456789012", "order-**********12"},
      {"at 1714554187045 ms", "at ***********45 ms"},
      {"1 - 0123456789", "1 - ********89"},
      {"12345 67890", "********90"},
      {"1234567890--x", "********90--x"},
      {"(1234) 567-890", "(********90"},
      {"12  34 56 78 90", "********90"},
      {"+12345", "+12345"},
      {"a+b ++1", "a+b ++1"},
      {"123456789-0", "********90"},
      {"Authorization: Bearer abc.def more words", "Authorization: Bearer *** more words"},
      {"bearer abc", "bearer abc"},
      {"x Bearer ", "x Bearer ***"},
      {"Bearer abc\tdef", "Bearer ***\tdef"},
      {"Bearer abc\xC2\xA0"
       "def",
       "Bearer ***\xC2\xA0"
       "def"},
      {"Bearer \xD1\x82\xD0\xBE\xD0\xBA\xE3\x80\x80"
       "x",
       "Bearer ***\xE3\x80\x80"
       "x"},
      {"Bearer 12345678901 x", "Bearer *** x"},
      {"keydvk_AbC-12_x.y", "keydvk_***.y"},
      {"token dvk_", "token dvk_***"},
      {"dvk_1234567890123", "dvk_***"},
      {"DVT_abc", "DVT_abc"},
      {"\xD0\xBD\xD0\xBE\xD0\xBC\xD0\xB5\xD1\x80 87011234567",
       "\xD0\xBD\xD0\xBE\xD0\xBC\xD0\xB5\xD1\x80 *********67"},
      {"", ""},
  };
  // The input is printed on a failure, since every row fails at this same line.
  for (const auto& c : cases) EXPECT_EQ(mask_log_text(c.in), c.out) << "input: " << c.in;
}

TEST(FoldLineBreaks, EveryBreakBecomesOneReplacement) {
  // A carriage return with a line feed counts as two breaks, so two markers appear with two spaces
  // between them.
  EXPECT_EQ(fold_line_breaks("a\r\nb"), "a \xE2\x8F\x8E  \xE2\x8F\x8E b");
  EXPECT_EQ(fold_line_breaks("a\nb\rc"), "a \xE2\x8F\x8E b \xE2\x8F\x8E c");
  EXPECT_EQ(fold_line_breaks("plain"), "plain");
}

TEST(CleanLogSource, FoldsBreaksAndDropsControlCharacters) {
  EXPECT_EQ(clean_log_source("print queue"), "print queue");
  EXPECT_EQ(clean_log_source("x\n2024-01-01T00:00:00.000Z ERROR [y] z"),
            "x \xE2\x8F\x8E 2024-01-01T00:00:00.000Z ERROR [y] z");
  // Only the escape byte goes; the printable "[31m" after it stays. The tab is dropped as well,
  // not turned into a space.
  EXPECT_EQ(clean_log_source("a\x1b[31mb\x7f\tc"), "a[31mbc");
  // The literal is split because "b" and "c" are hexadecimal digits and would otherwise be read as
  // part of the escape before them.
  EXPECT_EQ(clean_log_source("a\xC2\x85"
                             "b\xC2\xA0"
                             "c"),
            "ab\xC2\xA0"
            "c");
}

// One millisecond before the epoch must borrow from the second, giving .999 of the previous day.
// The other rows cover both ends of a leap day and a year of five digits.
TEST(FormatLogTime, UtcWithMillisecondsForAnyInstant) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1714554187045, "2024-05-01T09:03:07.045Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {951868799999, "2000-02-29T23:59:59.999Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
      {-62135596800000, "0001-01-01T00:00:00.000Z"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(format_log_time(ms), text) << ms;
}

TEST(FormatLogLine, TimeLevelSourceAndMaskedFoldedMessage) {
  EXPECT_EQ(format_log_line(1714554187045, LogLevel::Info, "journal", "saved to /x"),
            "2024-05-01T09:03:07.045Z INFO [journal] saved to /x\n");
  // The 11 digits become nine asterisks and 67; the line break ends the run and is then folded.
  EXPECT_EQ(format_log_line(0, LogLevel::Warn, "sync", "phone 87011234567\nnext"),
            "1970-01-01T00:00:00.000Z WARN [sync] phone *********67 \xE2\x8F\x8E next\n");
  EXPECT_EQ(format_log_line(0, LogLevel::Error, "a\nb", "m"),
            "1970-01-01T00:00:00.000Z ERROR [a \xE2\x8F\x8E b] m\n");
  // Invalid UTF-8 is replaced so the file stays readable as text.
  EXPECT_EQ(format_log_line(0, LogLevel::Info, "s\xFF", "m\xC3"),
            "1970-01-01T00:00:00.000Z INFO [s\xEF\xBF\xBD] m\xEF\xBF\xBD\n");
}

// Matching is exact: another case or a trailing space, as in "error ", falls back to INFO.
TEST(LogLevelFromText, OnlyExactLowerCaseWarnAndErrorPickTheirLevels) {
  const std::pair<const char*, LogLevel> cases[] = {
      {"warn", LogLevel::Warn}, {"error", LogLevel::Error}, {"Warn", LogLevel::Info},
      {"WARN", LogLevel::Info}, {"info", LogLevel::Info},   {"debug", LogLevel::Info},
      {"", LogLevel::Info},     {"error ", LogLevel::Info},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(log_level_from_text(text), level) << text;
}

}  // namespace
}  // namespace till
