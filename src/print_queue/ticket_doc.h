// The ticket document kept with every print queue row (its renderings, station, station count,
// older journal keys, the server's raw ticket and the copy renderings), its JSON text, and the
// journal keys of kitchen tickets. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "print_queue/claim_records.h"

namespace till {

struct TicketDoc {
  std::vector<Variant> variants;
  std::optional<Station> station;
  std::optional<std::uint32_t> station_count;
  std::vector<std::string> legacy_keys;
  std::optional<json::Json> raw;
  std::vector<Variant> copy_variants;
};

// Compact JSON text, keys in declared order; copyVariants only when it is not empty.
Result<std::string> write_ticket_doc(const TicketDoc& doc);
Result<TicketDoc> parse_ticket_doc(std::string_view text);

// "kitchen:{order}:{round or 0}" and ":{station}" when a station id is given.
std::string make_ticket_key(std::string_view order_id, const std::optional<std::string>& round_id,
                            const std::optional<std::string>& station_id);
// At most two keys: with the station (when given), then without it.
std::vector<std::string> make_legacy_ticket_keys(std::string_view order_id,
                                                 std::optional<std::int64_t> round_no,
                                                 const std::optional<std::string>& station_id);

}  // namespace till
