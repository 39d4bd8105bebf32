// The message-language rule and the two shared text builders that take its flag: native texts
// are Kazakh exactly when the configured language is the two characters "kk", Russian otherwise.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace till {

// True exactly when language is "kk" (case-sensitive; "KK", "kk-KZ" and none give Russian).
bool is_kazakh_language(const std::optional<std::string>& language);

// "Сервер недоступен (503)" or, in Kazakh, "Сервер уақытша істемейді (503)".
std::string format_server_unavailable(bool kazakh, std::uint16_t status);

// (who, text): the name of this till and the notice for a kitchen ticket it did not print.
std::pair<std::string, std::string> make_kitchen_not_printed_notice(bool kazakh);

}  // namespace till
