// The UTC time text of the till (YYYY-MM-DDTHH:MM:SS.mmmZ) and the lenient reading of the server's
// ISO 8601 date-times into milliseconds since 1970-01-01T00:00:00Z. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace till {

// Milliseconds since the epoch (negative before 1970) to the time text: the proleptic Gregorian
// calendar in UTC, days and time of day split with floor division so the time of day is never
// negative; the year zero-padded to at least four digits (a year before 1 keeps its minus sign
// in front of the padded digits). 0 gives 1970-01-01T00:00:00.000Z, -1 gives
// 1969-12-31T23:59:59.999Z.
std::string format_iso_time(std::int64_t ms);

// Reads a date-time text such as 2024-05-17T09:30:00.250Z or 2024-05-17T12:30:00+03:00 into
// milliseconds since the epoch. Lenient: surrounding Unicode white space is ignored, field values
// outside their usual ranges carry over (month 13 is January of the next year, hour 24 the next
// day), an offset of any size is applied, and only the first three fraction digits count.
// Gives nullopt when the text does not follow the form (no capital T, no seconds, neither Z nor
// an offset, a field that is not an integer) or when the result leaves the signed 64-bit range.
std::optional<std::int64_t> parse_iso_time_ms(std::string_view text);

// The server's clock minus ours: the server's time text read as above, minus now_ms. Nothing when
// the text is not a time or when the difference leaves the signed 64-bit range (a server can send
// any year).
std::optional<std::int64_t> server_clock_offset_ms(std::string_view server_time,
                                                   std::int64_t now_ms);

// a + b, or nothing when the sum leaves the signed 64-bit range.
std::optional<std::int64_t> checked_add_ms(std::int64_t a, std::int64_t b);

}  // namespace till
