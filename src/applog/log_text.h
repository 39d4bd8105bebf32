// The texts of one log line: the masking of tokens and long digit runs, the folding of line
// breaks, the cleaning of the source word and the UTC time text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace till {

enum class LogLevel { Info = 0, Warn = 1, Error = 2 };

// Device tokens that the server issues at pairing and refresh begin with these four characters;
// the log masks everything after them. The fake cloud server issues tokens with the same prefix.
inline constexpr std::string_view kDeviceTokenPrefix = "dvk_";

// The level's word in a line: "INFO", "WARN" or "ERROR".
std::string_view log_level_word(LogLevel level);

// The level named by the log_write command's text: exactly "warn" is WARN, exactly "error" is
// ERROR, every other text is INFO.
LogLevel log_level_from_text(std::string_view text);

// Masks device tokens (prefix + "***"), "Bearer " tokens ("Bearer ***") and runs of ten or more
// digits (all but their last two digits become asterisks; "+" and separators are dropped).
std::string mask_log_text(std::string_view message);

// Replaces every line feed and carriage return with " ⏎ " so an entry stays on one line.
std::string fold_line_breaks(std::string_view text);

// The source word as written: line breaks folded as in messages, other control characters
// dropped, so a caller cannot start a line of its own through the source.
std::string clean_log_source(std::string_view source);

// YYYY-MM-DDTHH:MM:SS.mmmZ in UTC; negative inputs count back from the epoch.
std::string format_log_time(std::int64_t ms);

// One whole line with its line feed: time, level word, [source] and the masked, folded message.
// Invalid UTF-8 in source or message is replaced with U+FFFD so the file stays readable.
std::string format_log_line(std::int64_t ms, LogLevel level, std::string_view source,
                            std::string_view message);

}  // namespace till
