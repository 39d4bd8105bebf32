/*
 * Finds custom font-role declarations in CSS by plain text search and rewrites their font lists.
 * font_stack_sheet takes the name and stack pairs from family_stacks, runs each stack through
 * pruned_stack, and writes a :root rule for those that lost an entry and still have one left. No
 * state is kept between calls.
 */
#include "shell/font_stacks.h"

#include <fmt/format.h>

namespace till::shell {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The stack's entries, split at commas outside quotes.
std::vector<std::string_view> entries(std::string_view stack) {
  std::vector<std::string_view> out;
  char quote = 0;
  std::size_t begin = 0;
  // The loop runs one step past the end and reads a comma there, so the last entry is cut off by
  // the same branch as the others.
  for (std::size_t i = 0; i <= stack.size(); ++i) {
    const char c = i < stack.size() ? stack[i] : ',';
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ',') {
      if (auto e = trim(stack.substr(begin, i - begin)); !e.empty()) out.push_back(e);
      begin = i + 1;
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> family_stacks(std::string_view css) {
  constexpr std::string_view kRole = "--type-family-";
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t at = css.find(kRole); at != std::string_view::npos;
       at = css.find(kRole, at + kRole.size())) {
    const std::size_t colon = css.find(':', at);
    // A search that starts at npos finds nothing, so a missing colon leaves end at npos too and
    // the scan stops.
    const std::size_t end = css.find_first_of(";}", colon);
    if (colon == std::string_view::npos || end == std::string_view::npos) break;
    const std::string_view name = trim(css.substr(at, colon - at));
    // A use of the role (var(--type-family-sans)) is no declaration.
    if (name.find_first_of("(), ") != std::string_view::npos) continue;
    bool seen = false;
    for (const auto& [known, stack] : out) seen = seen || known == name;
    if (!seen) out.emplace_back(name, trim(css.substr(colon + 1, end - colon - 1)));
  }
  return out;
}

std::string pruned_stack(std::string_view stack, const FamilyInstalled& installed) {
  std::string out;
  for (std::string_view e : entries(stack)) {
    const bool quoted =
        e.size() >= 2 && (e.front() == '\'' || e.front() == '"') && e.back() == e.front();
    if (quoted && !installed(std::string(e.substr(1, e.size() - 2)))) continue;
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

std::string font_stack_sheet(std::string_view css, const FamilyInstalled& installed) {
  std::string rules;
  for (const auto& [name, stack] : family_stacks(css)) {
    std::string pruned = pruned_stack(stack, installed);
    // Both sides go through pruned_stack because it rewrites separators: 'Inter',system-ui comes
    // back with ", " between its entries, so comparing with the raw stack would show a change
    // where no family was dropped.
    if (pruned.empty() || pruned == pruned_stack(stack, [](const std::string&) { return true; }))
      continue;
    rules += fmt::format(" {}: {} !important;", name, pruned);
  }
  return rules.empty() ? std::string() : fmt::format(":root {{{} }}\n", rules);
}

}  // namespace till::shell
