// Small JSON text helpers for the records printing writes by hand (receipts, statuses, printer
// lists): a string literal and a list of strings. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace till {

// A JSON string literal of UTF-8 text.
std::string json_quote(std::string_view s);
// A JSON array of string literals.
std::string json_string_list(const std::vector<std::string>& items);

}  // namespace till
