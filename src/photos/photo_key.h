// The photo key: the name of a cached photo, made from its source URL text by the cyrb128 string
// hash over the text's UTF-16 code units (the page computes the same function, so both sides name
// a photo alike), and the rule every key read from outside must pass. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace till::photos {

// 32 lower-case hexadecimal digits. The text is UTF-8; an ill-formed sequence counts as U+FFFD.
std::string photo_key_of_url(std::string_view url);

// 16 to 64 characters, each of "0123456789abcdef".
bool is_valid_photo_key(std::string_view key);

}  // namespace till::photos
