#include "shell/font_stacks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace till::shell {
namespace {

FamilyInstalled only(std::set<std::string> families) {
  return [families = std::move(families)](const std::string& f) { return families.contains(f); };
}

TEST(FontStacksTest, QuotedFamiliesNotInstalledAreDropped) {
  struct Case {
    const char* stack;
    std::set<std::string> installed;
    const char* pruned;
  };
  const Case cases[] = {
      {"'Inter', 'Segoe UI', 'Roboto', system-ui, -apple-system, sans-serif",
       {},
       "system-ui, -apple-system, sans-serif"},
      {"'Inter', 'Segoe UI', 'Roboto', system-ui, sans-serif",
       {"Roboto"},
       "'Roboto', system-ui, sans-serif"},
      {"'Inter','Roboto',system-ui", {"Inter", "Roboto"}, "'Inter', 'Roboto', system-ui"},
      // Double quotes, a comma inside a name, white space around the entries.
      {" \"Sans, Wide\" ,\n 'Gone' , monospace ", {"Sans, Wide"}, "\"Sans, Wide\", monospace"},
      // Unquoted names are never looked up: a generic family or keyword always stays.
      {"DejaVu Sans, serif", {}, "DejaVu Sans, serif"},
      {"'Gone'", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pruned_stack(c.stack, only(c.installed)), c.pruned) << c.stack;
  }
}

TEST(FontStacksTest, SheetCarriesOnlyTheStacksThatLoseAFamily) {
  const std::string css =
      ":root{--type-size-100:.75rem;--type-family-sans:'Inter',system-ui,sans-serif;"
      "--type-family-mono:'JetBrains Mono',monospace}\n"
      ":root{--font-family-sans:var(--type-family-sans)}\n"
      "[data-theme]{--type-family-sans:'Other',serif}\n";
  ASSERT_EQ(family_stacks(css).size(), 2u);
  EXPECT_EQ(family_stacks(css)[0].second, "'Inter',system-ui,sans-serif");

  EXPECT_EQ(font_stack_sheet(css, only({"JetBrains Mono"})),
            ":root { --type-family-sans: system-ui, sans-serif !important; }\n");
  EXPECT_EQ(font_stack_sheet(css, only({})),
            ":root { --type-family-sans: system-ui, sans-serif !important; "
            "--type-family-mono: monospace !important; }\n");
  // Every family there, or nothing to read: the page keeps its own stacks.
  EXPECT_EQ(font_stack_sheet(css, only({"Inter", "JetBrains Mono"})), "");
  EXPECT_EQ(font_stack_sheet("body{margin:0}", only({})), "");
  // A stack of missing families alone would leave the page without one: it is kept.
  EXPECT_EQ(font_stack_sheet(":root{--type-family-x:'Gone'}", only({})), "");
}

}  // namespace
}  // namespace till::shell
