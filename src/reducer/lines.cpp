/*
 * Builds the line and modifier objects of an order view by copying chosen members from an
 * operation's JSON. Both kinds of line go through one helper, where a round id pointer decides
 * whether the round members are added. Members must be read and written in key order, so a new one
 * belongs at its sorted place.
 */
#include "reducer/lines.h"

#include "reducer/sorted_object.h"

namespace till::reducer {

using json::Json;

namespace {

// A line's own members in key order; `round` adds guestNo, roundId and roundNo among them.
Json line_entry(const Json& line, const Json* round_id, std::int64_t round_no) {
  SortedReader in(line);
  SortedObject out;
  out.copy(in, "comment");
  if (round_id) out.copy(in, "guestNo");
  out.copy(in, "id");
  out.copy(in, "menuItemId");
  const Json* modifiers = in.find("modifiers");
  // Missing modifiers are passed on as null, which modifier_entry turns into an empty array, so
  // the member is always an array.
  out.put("modifiers", modifier_entry(modifiers != nullptr ? *modifiers : Json()));
  out.copy(in, "name");
  out.copy(in, "qty");
  if (round_id) {
    out.put("roundId", *round_id);
    out.put("roundNo", round_no);
  }
  out.copy(in, "total");
  out.copy(in, "unitPrice");
  return out.take();
}

}  // namespace

Json modifier_entry(const Json& modifiers) {
  Json out = Json::array();
  if (!modifiers.is_array()) return out;
  out.get_ref<Json::array_t&>().reserve(modifiers.size());
  for (const Json& modifier : modifiers) {
    SortedReader in(modifier);
    SortedObject entry;
    entry.copy(in, "groupName");
    entry.copy(in, "modifierId");
    entry.copy(in, "name");
    entry.copy(in, "priceDelta");
    entry.copy(in, "qty");
    out.push_back(entry.take());
  }
  return out;
}

Json order_line_entry(const Json& items) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  // Without a round id the number 0 is never written.
  for (const Json& line : items) out.push_back(line_entry(line, nullptr, 0));
  return out;
}

Json round_line_entry(const Json& line, const Json& round_id, std::int64_t round_no) {
  return line_entry(line, &round_id, round_no);
}

}  // namespace till::reducer
