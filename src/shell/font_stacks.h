// Font stacks without the families this computer lacks. WebKit looks each family a stack names up
// in fontconfig for every size and weight a screen lays out, in the order the stack names them,
// and a family that is not installed is looked up again for each: on a till without the page's
// first-choice fonts that made the first layout of the first screen about 70 ms longer. The
// stacks are read from the page's own style sheet (its --type-family-* roles); quoted family names
// that fontconfig does not list are dropped, unquoted entries (generic families, system keywords)
// always stay, so WebKit ends on the same font as with the whole stack. Pure; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace till::shell {

// Tells whether a font family is installed on this computer.
using FamilyInstalled = std::function<bool(const std::string& family)>;

// The --type-family-* declarations of a style sheet, in the sheet's order, the first of each
// name only: {"--type-family-sans", "'Inter', system-ui, sans-serif"}.
std::vector<std::pair<std::string, std::string>> family_stacks(std::string_view css);

// The stack without its quoted families that are not installed; entries are written back as the
// stack wrote them, joined by ", ".
std::string pruned_stack(std::string_view stack, const FamilyInstalled& installed);

// A user style sheet giving the root the pruned stacks of `css` (marked important, so that they
// win over the page's own declarations), or empty when no stack loses a family.
std::string font_stack_sheet(std::string_view css, const FamilyInstalled& installed);

}  // namespace till::shell
