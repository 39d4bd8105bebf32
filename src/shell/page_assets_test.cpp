// The page as the executable serves it: the document, the policy and the asset table that the
// packer generated from the page's build.
#include "shell/page_assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "shell/app_config.h"
#include "shell/font_stacks.h"

namespace till::shell {
namespace {

// The page document with the asset names of a reference build; a build's own content hashes are
// put in their place before comparing.
constexpr std::string_view kDocument =
    "<!DOCTYPE html>\n"
    "<html lang=\"ru\" data-theme=\"light\" data-density=\"touch\">\n"
    "  <head>\n"
    "    <meta charset=\"UTF-8\">\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1, "
    "viewport-fit=cover\" />\n"
    "    <title>Velmor Касса</title>\n"
    "    <script type=\"module\" crossorigin src=\"/assets/index-w8Abmyrk.js\"></script>\n"
    "    <link rel=\"stylesheet\" crossorigin href=\"/assets/index-dgOY3by5.css\">\n"
    "  </head>\n"
    "  <body class=\"antialiased\">\n"
    "    <div id=\"root\"></div>\n"
    "  </body>\n"
    "</html>\n";

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "photo: http://photo.localhost; font-src 'self' data:; connect-src 'self' ipc: "
    "http://ipc.localhost https:; media-src 'self'; worker-src 'none'; object-src 'none'; "
    "frame-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'";

TEST(PageDocumentTest, ServedDocumentIsTheExactPageDocument) {
  auto ctx = build_app_context(page_asset_description());
  ASSERT_TRUE(ctx);
  auto doc = (*ctx)->assets->get("/index.html");
  ASSERT_TRUE(doc);
  std::string normalised = std::regex_replace(
      *doc, std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.js"), "/assets/index-w8Abmyrk.js");
  normalised = std::regex_replace(normalised, std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.css"),
                                  "/assets/index-dgOY3by5.css");
  EXPECT_EQ(normalised, kDocument);
  EXPECT_EQ(doc->size(), 478u);
  EXPECT_EQ(kDocument.size(), 478u);
  EXPECT_FALSE((*ctx)->assets->get("index.html"));
  EXPECT_FALSE((*ctx)->assets->get("/INDEX.HTML"));
}

TEST(PageDocumentTest, ServedPolicyIsTheProductionPolicy) {
  auto ctx = build_app_context(page_asset_description());
  ASSERT_TRUE(ctx);
  EXPECT_EQ((*ctx)->csp_for_document("/index.html"), kPolicy);
  EXPECT_EQ(kPolicy.size(), 334u);
}

TEST(PageDocumentTest, EveryPathTheDocumentNamesIsInTheTable) {
  auto ctx = build_app_context(page_asset_description());
  ASSERT_TRUE(ctx);
  const AssetProvider& assets = *(*ctx)->assets;
  std::string doc = *assets.get("/index.html");
  std::regex ref("(?:src|href)=\"(/assets/[^\"]+)\"");
  int found = 0;
  for (std::sregex_iterator it(doc.begin(), doc.end(), ref), end; it != end; ++it, ++found)
    EXPECT_TRUE(assets.get((*it)[1].str())) << (*it)[1].str();
  EXPECT_EQ(found, 2);
  // The main module names its lazily loaded chunks as "./<file>" next to itself.
  std::smatch main_js;
  ASSERT_TRUE(std::regex_search(doc, main_js, std::regex("/assets/index-[^\"]+\\.js")));
  std::string module = *assets.get(main_js.str());
  std::regex chunk("\"\\./([A-Za-z0-9_.-]+\\.js)\"");
  for (std::sregex_iterator it(module.begin(), module.end(), chunk), end; it != end; ++it)
    EXPECT_TRUE(assets.get("/assets/" + (*it)[1].str())) << (*it)[1].str();
  for (const auto& e : assets.enumerate()) EXPECT_EQ(e.path.front(), '/');
}

// The shell drops the families a computer lacks from the font stacks the page's style sheet
// declares: the stacks must be there under the names it reads, with quoted families to drop.
TEST(PageDocumentTest, StyleSheetDeclaresTheFontStacksTheShellPrunes) {
  auto ctx = build_app_context(page_asset_description());
  ASSERT_TRUE(ctx);
  const AssetProvider& assets = *(*ctx)->assets;
  std::string doc = *assets.get("/index.html");
  std::smatch css;
  ASSERT_TRUE(std::regex_search(doc, css, std::regex("/assets/index-[^\"]+\\.css")));
  std::set<std::string> names;
  for (const auto& [name, stack] : family_stacks(*assets.get(css.str()))) {
    names.insert(name);
    EXPECT_NE(pruned_stack(stack, [](const std::string&) { return false; }), stack) << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"--type-family-mono", "--type-family-sans"}));
}

}  // namespace
}  // namespace till::shell
