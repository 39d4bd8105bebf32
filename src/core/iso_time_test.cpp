#include "core/iso_time.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>

namespace till {
namespace {

TEST(IsoTime, FormatTable) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {1500, "1970-01-01T00:00:01.500Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-1000, "1969-12-31T23:59:59.000Z"},
      {-86'400'000, "1969-12-31T00:00:00.000Z"},
      {-86'400'001, "1969-12-30T23:59:59.999Z"},
      {1709208000000, "2024-02-29T12:00:00.000Z"},
      {1714554187045, "2024-05-01T09:03:07.045Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {4102444800000, "2100-01-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
      {-62135596800000, "0001-01-01T00:00:00.000Z"},
      {-62135596800001, "0000-12-31T23:59:59.999Z"},
      {-62198755200000, "-0001-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_iso_time(c.ms), c.text) << c.ms;
    // Every text written reads back to the same milliseconds (years from 0 on).
    if (c.ms >= -62167219200000) {
      EXPECT_EQ(parse_iso_time_ms(c.text), c.ms) << c.text;
    }
  }
  // The extremes format without overflow, with every digit of their years.
  EXPECT_EQ(format_iso_time(std::numeric_limits<std::int64_t>::min()),
            "-292275055-05-16T16:47:04.192Z");
  EXPECT_EQ(format_iso_time(std::numeric_limits<std::int64_t>::max()),
            "292278994-08-17T07:12:55.807Z");
  EXPECT_EQ(format_iso_time(-1'000'000'000'000'000), "-29719-04-05T22:13:20.000Z");
  EXPECT_EQ(format_iso_time(1'000'000'000'000'000), "33658-09-27T01:46:40.000Z");
}

// The same text from the standard calendar types (an independent reckoning of the date), for
// years within their range.
std::string calendar_iso_time(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{ms}};
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{t - day};
  const int year = static_cast<int>(date.year());
  return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year < 0 ? "-" : "",
                     year < 0 ? -year : year, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// Random times in the year around now, up to year 9999 on both sides of 1970, and out to the
// five-digit years on both sides: every field, leading zeros and the sign before the padding.
TEST(IsoTime, FormatMatchesTheCalendarOverRandomTimes) {
  std::mt19937_64 rng(21);
  struct Span {
    std::int64_t centre;
    std::int64_t half_width;
  };
  const Span spans[] = {
      {1'765'000'000'000, 86'400'000LL * 366}, {0, 253'402'300'800'000}, {0, 900'000'000'000'000}};
  for (int i = 0; i < 300'000; ++i) {
    const Span& s = spans[i % 3];
    const auto width = static_cast<std::uint64_t>(s.half_width) * 2;
    const std::int64_t ms = s.centre - s.half_width + static_cast<std::int64_t>(rng() % width);
    ASSERT_EQ(format_iso_time(ms), calendar_iso_time(ms)) << ms;
  }
}

TEST(IsoTime, ParseTable) {
  const std::int64_t base = 1715927400000;  // 2024-05-17T06:30:00Z
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.001Z", 1},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-02-29T12:00:00Z", 1709208000000},
      {"2023-02-29T00:00:00Z", 1677628800000},  // = 2023-03-01T00:00:00Z
      {"2024-05-17T06:30:00Z", base},
      {"2024-05-17T09:30:00+03:00", base},
      {"2024-05-17T01:30:00-05:00", base},
      {"2024-05-17T12:00:00+05:30", base},
      {"2024-05-17T09:30:00+03", base},
      {"2024-05-17T06:30:00+0530", base - 530LL * 3'600'000},
      {"2024-05-17T06:30:00+05:30:99", base - 19'800'000},
      {"  2024-05-17T06:30:00Z\n", base},
      {"\xC2\xA0\xE3\x80\x80"
       "2024-05-17T06:30:00Z\t",
       base},  // Unicode white space
      {"2024-05-17T06:30:00.5Z", base + 500},
      {"2024-05-17T06:30:00.12Z", base + 120},
      {"2024-05-17T06:30:00.123456Z", base + 123},
      {"2024-05-17T06:30:00.050Z", base + 50},
      {"2024-05-17T06:30:00.0509Z", base + 50},
      {"2024-05-17T06:30:00.Z", base},
      {"2024-05-17T06:30:00.123xZ", base + 123},  // characters after the third are not examined
      {"2024-05-17T06:30:00.12xZ", std::nullopt},
      {"2024-05-17T06:30:00.250+03:00", base - 3 * 3'600'000 + 250},
      {"+2024-05-17T06:30:00Z", base},
      {"2024-05-17-xT06:30:00Z", base},  // fields after the day are ignored
      {"2024-05-17T06:30:00:99Z", base},
      {"2024-13-17T06:30:00Z", 1737095400000},       // 2025-01-17T06:30:00Z
      {"2024-01-32T00:00:00Z", 1706745600000},       // 2024-02-01
      {"2024-01-00T00:00:00Z", 1703980800000},       // 2023-12-31
      {"2024-00-01T00:00:00Z", 1701388800000},       // 2023-12-01
      {"2024-05-17T24:00:00Z", 1715990400000},       // 2024-05-18T00:00:00Z
      {"2024-05-17T06:60:60Z", base + 31 * 60'000},  // 07:01:00
      {"2024-05-17 06:30:00Z", std::nullopt},
      {"2024-05-17t06:30:00Z", std::nullopt},
      {"2024-05-17T06:30:00z", std::nullopt},
      {"2024-05-17T06:30Z", std::nullopt},
      {"2024-05-17T06:30:00", std::nullopt},
      {"2024-05-17T", std::nullopt},
      {"2024-05T06:30:00Z", std::nullopt},
      {"-2024-05-17T06:30:00Z", std::nullopt},  // a negative year cannot be written
      {"2024-05-17T06:30:00.abcZ", std::nullopt},
      {"2024-05-17T06:30:00.\xD0\x96Z", std::nullopt},
      {"2024-05-17T06:30:0xZ", std::nullopt},
      {"2024-05-17T06:30:00+Z", std::nullopt},
      {"2024-05-17T06:30:00+03:xx", std::nullopt},
      {"2024-05-17T6:3:0Z", base - 27 * 60'000},
      {"", std::nullopt},
      {"T", std::nullopt},
      {"9223372036854775807-01-01T00:00:00Z", std::nullopt},  // beyond 64 bits
      {"2024-05-17T06:30:00+9223372036854775807", std::nullopt},
      {"2024-99999999999999999999-17T06:30:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_time_ms(c.text), c.ms) << c.text;
}

// The server can send any year: an offset that does not fit is no offset, never a wrapped one.
TEST(IsoTime, ServerClockOffset) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t now = 1'715'927'400'000;  // 2024-05-17T06:30:00Z
  constexpr std::int64_t kFarPast = -9'223'372'036'854'000'000;
  struct Case {
    std::string server;
    std::int64_t now;
    std::optional<std::int64_t> offset;
  } cases[] = {
      {"2024-05-17T06:30:00Z", now, 0},
      {"2024-05-17T06:30:01.500Z", now, 1500},
      {"2024-05-17T06:29:00Z", now, -60'000},
      // An offset of 2562047788015 hours takes the time to the edge of the 64-bit range.
      {"1970-01-01T00:00:00+2562047788015:00", 0, kFarPast},
      {"1970-01-01T00:00:00+2562047788015:00", now, std::nullopt},
      {"1970-01-01T00:00:00-2562047788015:00", -now, std::nullopt},
      {"not a time", now, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server_clock_offset_ms(c.server, c.now), c.offset) << c.server << " at " << c.now;
  }
  EXPECT_EQ(checked_add_ms(now, -60'000), now - 60'000);
  EXPECT_EQ(checked_add_ms(kMax, 1), std::nullopt);
  EXPECT_EQ(checked_add_ms(kMin, -1), std::nullopt);
}

}  // namespace
}  // namespace till
