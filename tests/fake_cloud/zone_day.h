// The calendar date of an instant in an IANA zone, read from the system's compiled zone files, as
// the fake server counts the business day of an order. A zone it cannot read counts as UTC.
// Past the last transition a file lists, the last offset holds (the zones the tests use keep no
// daylight saving). Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace till::fake_cloud {

// Seconds east of UTC in `zone` at `ms` (milliseconds since 1970).
std::int64_t zone_offset_seconds(const std::string& zone, std::int64_t ms);

// "YYYY-MM-DD" of `ms` in `zone`.
std::string date_in_zone(std::int64_t ms, const std::string& zone);

}  // namespace till::fake_cloud
