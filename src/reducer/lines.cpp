#include "reducer/lines.h"

namespace till::reducer {

using json::Json;

namespace {

void copy_keys(Json& out, const Json& source, std::initializer_list<const char*> keys) {
  for (const char* key : keys) out[key] = json::json_or_null(source, key);
}

Json base_line(const Json& line) {
  Json out = Json::object();
  copy_keys(out, line, {"id", "menuItemId", "name", "unitPrice", "qty", "total", "comment"});
  const Json* modifiers = json::find_key(line, "modifiers");
  out["modifiers"] = modifier_entry(modifiers != nullptr ? *modifiers : Json());
  return out;
}

}  // namespace

Json modifier_entry(const Json& modifiers) {
  Json out = Json::array();
  if (!modifiers.is_array()) return out;
  for (const Json& modifier : modifiers) {
    Json entry = Json::object();
    copy_keys(entry, modifier, {"modifierId", "groupName", "name", "priceDelta", "qty"});
    out.push_back(std::move(entry));
  }
  return out;
}

Json order_line_entry(const Json& items) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  for (const Json& line : items) out.push_back(base_line(line));
  return out;
}

Json round_line_entry(const Json& line, const Json& round_id, std::int64_t round_no) {
  Json out = base_line(line);
  out["roundId"] = round_id;
  out["roundNo"] = round_no;
  out["guestNo"] = json::json_or_null(line, "guestNo");
  return out;
}

}  // namespace till::reducer
