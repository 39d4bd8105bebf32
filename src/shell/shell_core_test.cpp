/*
 * Exercises the shell's parts that need no window: the compressed asset table and its warm-up,
 * policy text, command authority, page addresses, string escaping, the icon check, tray clicks and
 * the autostart entry. Asset tests compress their own data, build a table over it in a fixture and
 * read it back through a provider. Policy and authority tests mostly build a context from a
 * description and compare its answers with a table of cases. The tray icon and autostart tests
 * write real files in a temporary folder named after the process id, cleared before use and
 * removed at the end.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/autostart.h"
#include "shell/transport_script.h"
#include "shell/tray_icon.h"

namespace till::shell {
namespace {

std::string compress(const std::string& plain) {
  // BrotliEncoderCompress uses size both ways: on entry it is the room in the buffer, on return
  // the number of bytes written. It must therefore start at the upper bound and not at the input's
  // length.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // Cuts the buffer from the upper bound down to the real stream. Left uncut, the zero bytes
  // behind the stream would count as trailing data, which brotli_decompress refuses.
  out.resize(size);
  return out;
}

// A small table like the packer's output: sorted paths, one damaged stream.
class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    html_ = "<!DOCTYPE html><p>hi</p>";
    // 100003 bytes that compress very well. The distinct tail makes an output that lost its end
    // differ from the original.
    js_ = std::string(100000, 'x') + "end";
    packed_html_ = compress(html_);
    packed_js_ = compress(js_);
    // Half of a valid stream, while its table entry still states the full length of js_.
    // Decompression therefore starts on good data and runs out of input.
    damaged_ = packed_js_.substr(0, packed_js_.size() / 2);
    // Each row holds the path, a pointer to the packed bytes, their packed length and the plain
    // length. The rows point into the fixture's strings, so a packed string that is changed later
    // needs its row built again.
    entries_ = {
        {"/assets/a.js", uc(packed_js_), packed_js_.size(), js_.size()},
        {"/assets/broken.js", uc(damaged_), damaged_.size(), js_.size()},
        {"/index.html", uc(packed_html_), packed_html_.size(), html_.size()},
    };
  }
  static const unsigned char* uc(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  }
  AssetDescription description(std::vector<std::string> global = {}) {
    AssetDescription d;
    d.table = entries_;
    d.global_script_hashes = std::move(global);
    // One document with an empty list of its own and one with a single hash. "/other.html" has no
    // row in the table, so the tests can show that hashes are looked up apart from the files.
    d.document_script_hashes["/index.html"] = {};
    d.document_script_hashes["/other.html"] = {"'sha256-own'"};
    return d;
  }
  std::string html_, js_, packed_html_, packed_js_, damaged_;
  std::vector<AssetEntry> entries_;
};

TEST_F(AssetTableTest, GetMatchesPathsExactly) {
  AssetProvider p(description());
  EXPECT_EQ(p.get("/index.html"), html_);
  EXPECT_EQ(p.get("/assets/a.js"), js_);
  // Near misses of a path that exists: no leading slash, other case, a trailing or doubled slash,
  // a dot-dot segment. The lookup does not normalise, so a caller has to pass the path exactly as
  // the table spells it.
  for (const char* missing : {"index.html", "/INDEX.HTML", "/index.html/", "//index.html",
                              "/assets/../index.html", "", "/"})
    EXPECT_FALSE(p.get(missing).has_value()) << missing;
  // A row whose stream does not decompress answers like a missing path, yet the count of three
  // below still includes it: listing the table does not depend on the contents being readable.
  EXPECT_FALSE(p.get("/assets/broken.js").has_value());
  EXPECT_EQ(p.enumerate().size(), 3u);
}

TEST_F(AssetTableTest, ScriptHashesAreGlobalThenOwn) {
  AssetProvider p(description({"'sha256-a'", "'sha256-b'"}));
  EXPECT_EQ(p.script_hashes("/index.html"), (std::vector<std::string>{"'sha256-a'", "'sha256-b'"}));
  // A document without an entry gets the global hashes alone, the same answer as one whose own
  // list is empty.
  EXPECT_EQ(p.script_hashes("/nowhere.html"), p.script_hashes("/index.html"));
  EXPECT_EQ(p.script_hashes("/other.html"),
            (std::vector<std::string>{"'sha256-a'", "'sha256-b'", "'sha256-own'"}));
}

// The first page's files come from the warm-up once, with the provider's bytes; anything else,
// and anything asked for again, is left to the provider.
TEST_F(AssetTableTest, WarmAssetsHandEachNamedFileOutOnce) {
  // Two names count here, a.js and broken.js. The data-src attribute is not a src, and an address
  // that begins with two slashes names another host.
  html_ = R"(<script type="module" src="/assets/a.js"></script><link href="/assets/broken.js">)"
          R"(<img data-src="/index.html"><a href="//elsewhere/x.js"></a>)";
  packed_html_ = compress(html_);
  // Assigning packed_html_ may have moved its bytes, and both lengths have changed, so the row
  // made in SetUp no longer fits. It has to be replaced before the provider is built.
  entries_[2] = {"/index.html", uc(packed_html_), packed_html_.size(), html_.size()};
  AssetProvider p(description());
  WarmAssets warm(p, "/index.html");
  EXPECT_EQ(warm.take("/assets/a.js"), js_);  // may wait for the document to be read first
  EXPECT_EQ(warm.take("/index.html"), html_);
  EXPECT_FALSE(warm.take("/assets/broken.js").has_value());  // named, but does not decompress
  // Four reasons for an empty answer: the first two were already taken above, none.js is not named
  // by the document, and the last belongs to another host.
  for (const char* path : {"/index.html", "/assets/a.js", "/assets/none.js", "//elsewhere/x.js"})
    EXPECT_FALSE(warm.take(path).has_value()) << path;
  // Taking a file from the warm-up uses up the warm copy only; the provider can still serve it on
  // later requests.
  EXPECT_EQ(p.get("/assets/a.js"), js_);
}

TEST_F(AssetTableTest, WarmAssetsOfAMissingDocumentAnswerNothing) {
  AssetProvider p(description());
  WarmAssets warm(p, "/missing.html");
  EXPECT_FALSE(warm.take("/missing.html").has_value());
  // This file is in the table, but the warm-up learns names from the document. With no document
  // there is nothing to name it.
  EXPECT_FALSE(warm.take("/assets/a.js").has_value());
}

// The order is that of first appearance and not alphabetical: "/b.css" comes before "/a.js" in the
// first case. A repeated path is listed once. Relative paths, a bare "/" and a value whose closing
// quote is missing are left out.
TEST(DocumentAssetPaths, NamesLocalSourcesInTheDocumentsOrder) {
  struct Case {
    const char* html;
    std::vector<std::string> paths;
  } cases[] = {
      {R"(<link rel="stylesheet" href="/b.css"><script src="/a.js"></script>)",
       {"/b.css", "/a.js"}},
      {R"(<script src="/a.js"></script><script src="/a.js"></script>)", {"/a.js"}},
      {R"(<img data-src="/x.png"><a href="https://h/y.js"></a><a href="//h/z.js"></a>)", {}},
      {R"(<a href="rel.js"></a><a href="/"></a><script src="/open)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(document_asset_paths(c.html), c.paths) << c.html;
}

TEST(BrotliTest, RefusesTrailingBytesAndOversizedOutput) {
  std::string plain(5000, 'a');
  std::string packed = compress(plain);
  auto* data = reinterpret_cast<const unsigned char*>(packed.data());
  EXPECT_EQ(brotli_decompress(data, packed.size()), plain);
  std::string trailing = packed + "junk";
  // The stream itself is complete and decodes to 5000 bytes; the four bytes after it are enough
  // for a refusal, so the length passed in must be exact.
  EXPECT_FALSE(
      brotli_decompress(reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size()));
  // The third argument limits the plain size. 5000 bytes do not fit in 100, and the answer is then
  // empty rather than the first 100 bytes.
  EXPECT_FALSE(brotli_decompress(data, packed.size(), 100));
}

TEST(ContentSecurityPolicyTest, ProductionPolicyIsServedVerbatimWithoutHashes) {
  auto ctx = build_app_context(AssetDescription{});
  ASSERT_TRUE(ctx);
  // The lengths pin both policy texts, so an edit to either one fails here until the number is
  // changed on purpose.
  EXPECT_EQ(kProductionCsp.size(), 334u);
  EXPECT_EQ(kDevelopmentCsp.size(), 400u);
  EXPECT_EQ((*ctx)->csp_for_document("/index.html"), kProductionCsp);
}

TEST(ContentSecurityPolicyTest, HashesGoToScriptSourcesOnly) {
  AssetDescription d;
  d.global_script_hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  auto ctx = build_app_context(std::move(d));
  ASSERT_TRUE(ctx);
  std::string csp = (*ctx)->csp_for_document("/index.html");
  EXPECT_NE(csp.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=';"), std::string::npos);
  // The style directive must stay free of hashes: browsers ignore 'unsafe-inline' in a directive
  // that also lists a hash, so inline styles would stop working.
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  // Each hash is 13 characters with its quotes, plus the space before it, so two of them add 28.
  // The exact total also shows that no other directive gained anything.
  EXPECT_EQ(csp.size(), kProductionCsp.size() + 2 * 14);
}

TEST(AppConfigTest, IdentityWindowAndVersion) {
  auto ctx = build_app_context(AssetDescription{});
  ASSERT_TRUE(ctx);
  const AppContext& c = **ctx;
  EXPECT_EQ(c.product_name, "Velmor Касса");
  EXPECT_EQ(c.identifier, "kz.velmor.revor");
  EXPECT_EQ(c.window.title, "Velmor Касса");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_EQ(c.window.min_width, 1024);
  EXPECT_EQ(c.window.min_height, 680);
  EXPECT_FALSE(c.window.visible);
  EXPECT_EQ(c.semver.major, 1);
  // The parser wants exactly three plain numbers. It refuses a missing or empty part, a leading
  // zero, a letter, and also a pre-release suffix such as "-rc".
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-rc", "1.0.x", "", "1..0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(AppConfigTest, TheWindowIsCutToASmallerScreenAndKeptOnALargerOne) {
  const WindowConfig configured;  // 1280 x 800, at least 1024 x 680
  struct Case {
    int area_width, area_height;
    int width, height, min_width, min_height;
  } cases[] = {
      {1920, 1080, 1280, 800, 1024, 680},  // room to spare: as configured
      {1280, 800, 1280, 800, 1024, 680},   // exactly the default
      {1024, 680, 1024, 680, 1024, 680},   // the smallest supported screen: the minimum size
      {1024, 652, 1024, 652, 1024, 652},   // the same less a panel: the minimum gives way too
      {800, 600, 800, 600, 800, 600},      // smaller than supported: still all on screen
      {0, 0, 1280, 800, 1024, 680},        // area not known: as configured
  };
  // Each dimension is the smaller of the configured value and the area, and the minimum is cut the
  // same way. For 1024 x 652 the height goes from 800 to 652 and the minimum height from 680 to
  // 652; a minimum left at 680 would not fit the screen. An area of zero cuts nothing.
  for (const Case& c : cases) {
    const WindowConfig w = fitted_to_area(configured, c.area_width, c.area_height);
    EXPECT_EQ(w.width, c.width) << c.area_width << "x" << c.area_height;
    EXPECT_EQ(w.height, c.height) << c.area_width << "x" << c.area_height;
    EXPECT_EQ(w.min_width, c.min_width) << c.area_width << "x" << c.area_height;
    EXPECT_EQ(w.min_height, c.min_height) << c.area_width << "x" << c.area_height;
    EXPECT_EQ(w.title, configured.title);
  }
}

TEST(CommandAuthorityTest, GrantsOnlyListedKeysToTheMainWindowOfTheAppPage) {
  // Key, window label and page address must all match. The refused rows mostly change one of them
  // from a row that is granted, so a failure points at the part that was let through. In the last
  // row the host merely begins with "localhost".
  CommandAuthority a;
  struct Case {
    const char* key;
    const char* label;
    const char* uri;
    bool allowed;
  } cases[] = {
      {"plugin:autostart|enable", "main", "app://localhost/index.html", true},
      {"plugin:autostart|is_enabled", "main", "app://localhost/", true},
      {"plugin:event|listen", "main", "app://localhost/index.html", true},
      {"plugin:window|is_maximized", "main", "app://localhost/index.html", true},
      {"plugin:window|toggle_maximize", "main", "app://localhost/index.html", true},
      {"plugin:window|inner_size", "main", "app://localhost/index.html", true},
      {"plugin:webview|webview_size", "main", "app://localhost/index.html", true},
      {"plugin:path|join", "main", "app://localhost/index.html", true},
      {"plugin:app|register_listener", "main", "app://localhost/index.html", true},
      {"plugin:window|set_title", "main", "app://localhost/index.html", false},
      {"plugin:window|maximize", "main", "app://localhost/index.html", false},
      {"plugin:window|minimize", "main", "app://localhost/index.html", false},
      {"plugin:window|show", "main", "app://localhost/index.html", false},
      {"plugin:window|hide", "main", "app://localhost/index.html", false},
      {"plugin:window|close", "main", "app://localhost/index.html", false},
      {"plugin:window|set_size", "main", "app://localhost/index.html", false},
      {"plugin:webview|create_webview", "main", "app://localhost/index.html", false},
      {"plugin:webview|print", "main", "app://localhost/index.html", false},
      {"plugin:app|exit", "main", "app://localhost/index.html", false},
      {"plugin:app|hide", "main", "app://localhost/index.html", false},
      {"plugin:tray|remove_by_id", "main", "app://localhost/index.html", false},
      {"plugin:image|from_path", "main", "app://localhost/index.html", false},
      {"plugin:window|is_maximized", "other", "app://localhost/index.html", false},
      {"plugin:window|is_maximized", "main", "https://evil.example/", false},
      {"plugin:autostart|enable", "other", "app://localhost/index.html", false},
      {"plugin:autostart|enable", "main", "https://evil.example/", false},
      {"plugin:autostart|enable", "main", "app://localhost.evil/", false},
  };
  for (const auto& c : cases) {
    // The result is empty when the command is allowed and holds the refusal text otherwise, hence
    // the negation in the comparison below.
    auto r = a.check(c.key, c.label, c.uri);
    EXPECT_EQ(!r.has_value(), c.allowed) << c.key << " " << c.label << " " << c.uri;
    if (r) {
      // The text names the key alone, whichever of the three parts caused the refusal.
      EXPECT_EQ(*r, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

// Which pages each build takes commands from and navigates to: the released program only its
// embedded page, the development build that page and the development server's, nothing else.
TEST(BuildKindTest, EachBuildAcceptsItsOwnPagesOnly) {
  auto release = build_app_context(AssetDescription{});
  auto development = build_app_context(AssetDescription{}, {}, BuildKind::development);
  ASSERT_TRUE(release);
  ASSERT_TRUE(development);
  struct Case {
    const char* uri;
    bool release;
    bool development;
  } cases[] = {
      {"app://localhost/index.html", true, true},
      {"app://localhost/", true, true},
      {"http://localhost:1420/", false, true},
      {"http://localhost:1420/index.html?x=1#top", false, true},
      {"http://localhost:1420", false, false},
      {"http://localhost:14200/", false, false},
      {"http://localhost:1420.example.com/", false, false},
      {"http://127.0.0.1:1420/", false, false},
      {"http://[::1]:1420/", false, false},
      {"https://localhost:1420/", false, false},
      {"http://localhost:1421/", false, false},
      {"ws://localhost:1420/", false, false},
      {"http://example.com/http://localhost:1420/", false, false},
      {"about:blank", false, false},
  };
  // The address must start with the exact origin followed by a slash. That slash separates port
  // 1420 from 14200 and from "1420.example.com", and is why the address without it is refused.
  // Loopback numbers do not stand in for the name "localhost", and an origin further along in the
  // path does not count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ((*release)->accepts_page(c.uri), c.release);
    EXPECT_EQ((*development)->accepts_page(c.uri), c.development);
    // The shell's own services follow the same rule.
    EXPECT_EQ(!(*release)->authority.check("plugin:app|version", "main", c.uri), c.release);
    EXPECT_EQ(!(*development)->authority.check("plugin:app|version", "main", c.uri), c.development);
  }
  // Keys and windows outside the grant stay refused in the development build too.
  EXPECT_TRUE((*development)->authority.check("plugin:app|exit", "main", "http://localhost:1420/"));
  EXPECT_TRUE(
      (*development)->authority.check("plugin:app|version", "other", "http://localhost:1420/"));
}

TEST(BuildKindTest, EachBuildStartsAtItsPageUnderItsPolicy) {
  AssetDescription d;
  d.global_script_hashes = {"'sha256-AAA='"};
  auto release = build_app_context(std::move(d));
  auto development = build_app_context(AssetDescription{}, {}, BuildKind::development);
  ASSERT_TRUE(release);
  ASSERT_TRUE(development);
  // The released program: the embedded page, whose documents carry the production policy; the
  // web view adds none of its own.
  EXPECT_EQ((*release)->start_address(), "app://localhost/index.html");
  // A path given by the caller replaces the default page but keeps the build's origin. The
  // defaults differ: "/index.html" for the released program and "/" for the development server.
  EXPECT_EQ((*release)->start_address("/kit.html"), "app://localhost/kit.html");
  EXPECT_EQ((*release)->view_policy(), nullptr);
  EXPECT_EQ((*release)->csp_for_document("/index.html"),
            add_to_directive(kProductionCsp, "script-src", {"'sha256-AAA='"}));
  // The development build: the development server's page under the development policy, which the
  // web view applies to every page it loads.
  EXPECT_EQ((*development)->start_address(), "http://localhost:1420/");
  EXPECT_EQ((*development)->start_address("/kit.html"), "http://localhost:1420/kit.html");
  // The pointer is null when the web view has no policy to add, so it is checked before the next
  // line reads through it.
  ASSERT_NE((*development)->view_policy(), nullptr);
  EXPECT_EQ(*(*development)->view_policy(), kDevelopmentCsp);
  // The page transport sets itself up on the development server's page only when asked to.
  EXPECT_EQ(page_transport_script().find("http:"), std::string::npos);
  // The given origin becomes one more inequality joined with &&, so the script's test no longer
  // holds on that page. The value carries no trailing slash, because location.origin has none
  // either.
  EXPECT_NE(page_transport_script(kDevelopmentOrigin)
                .find("&& location.origin !== \"http://localhost:1420\")"),
            std::string::npos);
}

TEST(DirectiveTest, AddsToTheNamedDirectiveOnly) {
  EXPECT_EQ(add_to_directive("a x; script-src 'self'; b", "script-src", {"'h'"}),
            "a x; script-src 'self' 'h'; b");
  // The directive's name is compared as a whole: "script-src-elem" begins with "script-src" but is
  // another directive.
  EXPECT_EQ(add_to_directive("script-src-elem 'self'", "script-src", {"'h'"}),
            "script-src-elem 'self'");
  // A policy without the directive comes back unchanged; the directive is not created.
  EXPECT_EQ(add_to_directive("a", "script-src", {"'h'"}), "a");
}

TEST(JsStringTest, EscapesEverythingThatEndsOrBreaksALiteral) {
  EXPECT_EQ(js_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  // These byte sequences are U+2028 and U+2029, line separators that JavaScript engines before
  // ES2019 treat as line ends inside a string literal.
  EXPECT_EQ(js_string("x\xE2\x80\xA8y\xE2\x80\xA9"), "\"x\\u2028y\\u2029\"");
  // Cyrillic text and a closing script tag pass through as they are: the escaping is for a
  // JavaScript literal, not for HTML.
  EXPECT_EQ(js_string("Касса</script>"), "\"Касса</script>\"");
}

TEST(AppConfigTest, TheIconIsKeptOnlyWhenItIsAPngImage) {
  // The eight bytes are the PNG signature. The rest is not image data and the icon is still kept,
  // so the check covers the signature and does not decode the picture.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the image";
  struct Case {
    const char* name;
    std::string bytes;
    bool kept;
  } cases[] = {
      {"png", png, true},
      {"none", "", false},
      {"not a png", "GIF89a...", false},
      {"cut signature", png.substr(0, 5), false},
  };
  for (const auto& c : cases) {
    auto ctx = build_app_context(AssetDescription{}, c.bytes);
    // Bytes that are not a PNG leave the icon unset but do not make building the context fail.
    ASSERT_TRUE(ctx) << c.name;
    EXPECT_EQ((*ctx)->default_window_icon.has_value(), c.kept) << c.name;
  }
}

TEST(TrayIconTest, WritesTheIconOnceAndReplacesAnOlderOne) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("till-tray-icon-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // Neither level of this folder exists yet, so the first call also has to create them.
  const fs::path folder = dir / "kz.velmor.revor" / "icons";
  const fs::path file = folder / "kz.velmor.revor.png";
  auto read = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };

  auto placed = place_tray_icon(folder, "kz.velmor.revor", "first");
  ASSERT_TRUE(placed) << placed.error();
  // The value returned is the folder and not the file; the file in it is named after the
  // identifier with ".png" added.
  EXPECT_EQ(*placed, folder);
  EXPECT_EQ(read(), "first");
  const auto written = fs::last_write_time(file);

  // The same bytes again leave the file alone; other bytes replace it, with no part file left.
  ASSERT_TRUE(place_tray_icon(folder, "kz.velmor.revor", "first"));
  EXPECT_EQ(fs::last_write_time(file), written);
  ASSERT_TRUE(place_tray_icon(folder, "kz.velmor.revor", "second"));
  EXPECT_EQ(read(), "second");
  EXPECT_FALSE(fs::exists(folder / "kz.velmor.revor.png.part"));

  // A folder that cannot be made is a reason, not a crash.
  std::ofstream(dir / "blocker") << "x";
  // A regular file stands where a directory is needed. Making the folder then fails for any user,
  // root included, which a test based on permissions would not achieve.
  auto blocked = place_tray_icon(dir / "blocker" / "icons", "kz.velmor.revor", "first");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("could not be made"), std::string::npos) << blocked.error();
  fs::remove_all(dir);
}

TEST(TrayIconTest, OnlyReleasingALeftClickShowsTheWindow) {
  struct Case {
    const char* name;
    TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {"left released", {TrayPointer::release, 1}, true},
      {"left pressed", {TrayPointer::press, 1}, false},
      {"left double click", {TrayPointer::double_click, 1}, false},
      {"right pressed", {TrayPointer::press, 3}, false},
      {"right released", {TrayPointer::release, 3}, false},
      {"middle released", {TrayPointer::release, 2}, false},
      {"other button released", {TrayPointer::release, 8}, false},
      {"pointer entered", {TrayPointer::enter, 0}, false},
      {"pointer moved", {TrayPointer::move, 0}, false},
      {"pointer left", {TrayPointer::leave, 0}, false},
  };
  for (const Case& c : cases) {
    // A new counter for each event, read right after the call: the callback runs before
    // on_tray_icon_event returns, and at most once.
    int shown = 0;
    on_tray_icon_event(c.event, [&shown] { ++shown; });
    EXPECT_EQ(shown, c.shows ? 1 : 0) << c.name;
  }
}

TEST(AutostartTest, EnableWritesAnEntryWithTheArgumentAndDisableRemovesIt) {
  auto dir =
      std::filesystem::temp_directory_path() / ("till-autostart-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // The space in the program's path is deliberate; it makes the quoting in the Exec line matter.
  Autostart a(dir, "/opt/till app/tillora");
  EXPECT_FALSE(a.is_enabled());
  ASSERT_TRUE(a.enable());
  EXPECT_TRUE(a.is_enabled());
  std::ifstream in(a.entry_path());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The quotes enclose the path alone. Without them the space would split it in two, and with the
  // argument inside them the whole would be read as one program name.
  EXPECT_NE(text.find("Exec=\"/opt/till app/tillora\" --autostart\n"), std::string::npos);
  EXPECT_EQ(a.entry_path(), dir / "autostart" / "kz.velmor.revor.desktop");
  ASSERT_TRUE(a.disable());
  EXPECT_FALSE(a.is_enabled());
  // Disabling when no entry exists counts as success, so a caller need not ask is_enabled first.
  EXPECT_TRUE(a.disable());  // already off
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace till::shell
