/*
 * Turns millisecond counts into UTC text and back by integer arithmetic alone, so no time zone
 * data or locale takes part. Both directions reckon in years that begin on 1 March, which puts the
 * leap day last, and in eras of 400 years, after which the calendar repeats. Reading cuts the text
 * into views, turns the fields into integers and only then combines them under one Checked, whose
 * flag is tested once at the end.
 */
#include "core/iso_time.h"

#include <cstdlib>
#include <vector>

#include "core/utf8.h"

namespace till {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division rounds toward zero, so an inexact negative quotient is one too high: -1 / 86'400'000
  // gives 0 and becomes -1, the day before the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// An optional "+" or "-", one or more ASCII digits and nothing else, fitting 64 signed bits.
std::optional<std::int64_t> integer_text(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::uint64_t mag = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because an unsigned product would wrap unnoticed.
    if (mag > (UINT64_MAX - digit) / 10) return std::nullopt;
    mag = mag * 10 + digit;
  }
  constexpr std::uint64_t kMaxPositive = INT64_MAX;
  if (!negative) {
    if (mag > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(mag);
  }
  if (mag > kMaxPositive + 1) return std::nullopt;
  // Negated while unsigned: the magnitude 2^63 has no positive signed form, yet it must give
  // INT64_MIN.
  return static_cast<std::int64_t>(0 - mag);
}

// Keeps empty pieces and returns at least one, so element 0 exists even for empty text. The pieces
// are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> chunks;
  for (;;) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) {
      chunks.push_back(text);
      return chunks;
    }
    chunks.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
}

// Checked arithmetic: any step that leaves the 64-bit range makes the whole reading fail.
struct Checked {
  // Once false it stays false, and later steps return 0 without calculating; a result means
  // nothing until this has been checked.
  bool ok = true;
  std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    ok = ok && !__builtin_add_overflow(a, b, &r);
    return r;
  }
  std::int64_t sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    ok = ok && !__builtin_sub_overflow(a, b, &r);
    return r;
  }
  std::int64_t mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    ok = ok && !__builtin_mul_overflow(a, b, &r);
    return r;
  }
};

// Days from 1970-01-01 to (year, month, day), with out-of-range months and days carrying over.
std::int64_t days_from_civil(Checked& c, std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month < 3 ? c.sub(year, 1) : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;  // 0..399; cannot overflow
  const std::int64_t mp = c.add(month, 9) % 12;
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March: 0, 31, 61 and so
  // on. The day is not limited, so 32 January lands on 1 February.
  const std::int64_t doy = c.sub(c.add(c.add(c.mul(153, mp), 2) / 5, day), 1);
  const std::int64_t doe = c.add(yoe * 365 + yoe / 4 - yoe / 100, doy);
  // 719'468 days lie between 0000-03-01 and the epoch. 1970-01-01 has era 4 and doe 135'080, and
  // 584'388 + 135'080 - 719'468 = 0.
  return c.sub(c.add(c.mul(era, 146'097), doe), 719'468);
}

}  // namespace

std::string format_iso_time(std::int64_t ms) {
  const std::int64_t days = floor_div(ms, kMsPerDay);
  std::int64_t ms_of_day = ms % kMsPerDay;  // 0..86'399'999 after the correction below
  if (ms_of_day < 0) ms_of_day += kMsPerDay;
  // Days to civil date: eras of 146097 days, years starting on 1 March.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // Takes out the leap days before dividing by 365. The last term acts only on day 146'096, the
  // leap day closing the era, and keeps the result at 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverse of the month formula in days_from_civil: day 306 gives 1532 / 153 = 10, which is
  // January.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  const auto hours = static_cast<unsigned>(ms_of_day / 3'600'000);
  const auto minutes = static_cast<unsigned>((ms_of_day / 60'000) % 60);
  const auto seconds = static_cast<unsigned>((ms_of_day / 1000) % 60);
  const auto millis = static_cast<unsigned>(ms_of_day % 1000);

  // Written by hand into a fixed buffer: this runs for every timestamp a replay stamps, and a
  // general formatter costs several times the arithmetic above. The year of any 64-bit
  // millisecond count has at most 9 digits.
  char buf[40];
  char* p = buf;
  std::uint64_t y =
      year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
  if (year < 0) *p++ = '-';
  char digits[20];
  int n = 0;
  // The digits come out lowest first and are copied in reverse; the loop runs once even for year
  // 0, which the padding makes 0000.
  do {
    digits[n++] = static_cast<char>('0' + y % 10);
    y /= 10;
  } while (y != 0);
  for (int pad = n; pad < 4; ++pad) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  auto two = [&p](unsigned v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  *p++ = '-';
  two(static_cast<unsigned>(month));
  *p++ = '-';
  two(static_cast<unsigned>(day));
  *p++ = 'T';
  two(hours);
  *p++ = ':';
  two(minutes);
  *p++ = ':';
  two(seconds);
  *p++ = '.';
  *p++ = static_cast<char>('0' + millis / 100);
  two(millis % 100);
  *p++ = 'Z';
  return std::string(buf, static_cast<std::size_t>(p - buf));
}

std::optional<std::int64_t> parse_iso_time_ms(std::string_view input) {
  // The views cut below point into this string, so it must live until the function returns.
  const std::string trimmed = trim_white_space(input);
  const std::string_view text = trimmed;

  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date_part = text.substr(0, t);
  const std::string_view time_part = text.substr(t + 1);

  const auto date = split(date_part, '-');
  // Pieces after the third are ignored. A leading minus makes the first piece empty, so
  // integer_text refuses it.
  if (date.size() < 3) return std::nullopt;
  const auto year = integer_text(date[0]);
  const auto month = integer_text(date[1]);
  const auto day = integer_text(date[2]);
  if (!year || !month || !day) return std::nullopt;

  std::string_view clock;
  std::int64_t offset_hours = 0, offset_minutes = 0;
  bool offset_negative = false;
  if (!time_part.empty() && time_part.back() == 'Z') {
    clock = time_part.substr(0, time_part.size() - 1);
  } else {
    const std::size_t sign = time_part.find_last_of("+-");
    if (sign == std::string_view::npos) return std::nullopt;
    clock = time_part.substr(0, sign);
    // Kept apart so that it applies to hours and minutes together: -05:30 is -(5 h + 30 min).
    offset_negative = time_part[sign] == '-';
    const auto offset = split(time_part.substr(sign + 1), ':');
    const auto h = integer_text(offset[0]);
    if (!h) return std::nullopt;
    offset_hours = *h;
    if (offset.size() >= 2) {
      const auto m = integer_text(offset[1]);
      if (!m) return std::nullopt;
      offset_minutes = *m;
    }
  }

  const auto fields = split(clock, ':');
  if (fields.size() < 3) return std::nullopt;
  const auto hours = integer_text(fields[0]);
  const auto minutes = integer_text(fields[1]);
  if (!hours || !minutes) return std::nullopt;

  std::string_view seconds_text = fields[2];
  std::string fraction = "0";
  if (const std::size_t dot = seconds_text.find('.'); dot != std::string_view::npos) {
    fraction = std::string(seconds_text.substr(dot + 1));
    seconds_text = seconds_text.substr(0, dot);
  }
  const auto seconds = integer_text(seconds_text);
  if (!seconds) return std::nullopt;
  // Padding on the right makes the digits thousandths: .5 becomes 500, a bare dot 000.
  if (fraction.size() < 3) fraction.append(3 - fraction.size(), '0');
  const auto millis = integer_text(std::string_view(fraction).substr(0, 3));
  if (!millis) return std::nullopt;

  Checked c;
  const std::int64_t days = days_from_civil(c, *year, *month, *day);
  std::int64_t offset_seconds = c.add(c.mul(offset_hours, 3600), c.mul(offset_minutes, 60));
  if (offset_negative) offset_seconds = c.sub(0, offset_seconds);
  const std::int64_t clock_seconds =
      c.add(c.add(c.mul(*hours, 3600), c.mul(*minutes, 60)), *seconds);
  // Local time minus its offset is UTC: 12:30 at +03:00 is 45'000 - 10'800 = 34'200 seconds, or
  // 09:30. Overflow in an intermediate step also ends in nullopt.
  const std::int64_t result =
      c.sub(c.add(c.add(c.mul(days, kMsPerDay), c.mul(clock_seconds, 1000)), *millis),
            c.mul(offset_seconds, 1000));
  if (!c.ok) return std::nullopt;
  return result;
}

std::optional<std::int64_t> server_clock_offset_ms(std::string_view server_time,
                                                   std::int64_t now_ms) {
  const auto server = parse_iso_time_ms(server_time);
  std::int64_t offset = 0;
  // The order matters: *server may be read only once it is known to hold a value.
  if (!server || __builtin_sub_overflow(*server, now_ms, &offset)) return std::nullopt;
  return offset;
}

std::optional<std::int64_t> checked_add_ms(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

}  // namespace till
