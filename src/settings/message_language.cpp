/*
 * Chooses between the Kazakh and Russian texts of settings_texts; both builders take the flag that
 * is_kazakh_language works out.
 */
#include "settings/message_language.h"

#include <fmt/format.h>

#include "settings/texts.h"

namespace till {

bool is_kazakh_language(const std::optional<std::string>& language) {
  return language.has_value() && *language == "kk";
}

std::string format_server_unavailable(bool kazakh, std::uint16_t status) {
  // The format string is picked at run time, so fmt::runtime is needed in place of fmt's
  // compile-time check.
  return fmt::format(fmt::runtime(kazakh ? settings_texts::kServerUnavailableKk
                                         : settings_texts::kServerUnavailableRu),
                     status);
}

std::pair<std::string, std::string> make_kitchen_not_printed_notice(bool kazakh) {
  using namespace settings_texts;
  if (kazakh) return {std::string(kThisTillKk), std::string(kKitchenNotPrintedKk)};
  return {std::string(kThisTillRu), std::string(kKitchenNotPrintedRu)};
}

}  // namespace till
