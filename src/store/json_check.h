// A fast check that a stored text is one JSON value, without building the value: the stored
// views and payloads that are handed on verbatim are checked this way before they leave the
// store. Pure; any thread.
#pragma once

#include <string_view>

namespace till::store {

// True when text is certainly one JSON value as the JSON module's reader reads it (same
// white space, literals, string escapes, UTF-8 and surrogate rules, number grammar and depth
// limit). False for anything it does not vouch for; the caller then asks the reader itself,
// which also gives the description of a fault.
bool quick_json_check(std::string_view text);

}  // namespace till::store
