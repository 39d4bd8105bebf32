/*
 * Leaves all quoting to json::quote and joins the quoted items with commas, so an empty vector
 * gives an empty array.
 */
#include "spool/json_text.h"

#include "json/json.h"

namespace till {

std::string json_quote(std::string_view s) { return json::quote(s); }

std::string json_string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    out += json::quote(items[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace till
