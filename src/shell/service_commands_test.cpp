/*
 * Checks the service command table and its answers without opening a window. Each test builds a
 * fixture holding made-up window facts, recording actions and an empty resource table, sends keys
 * with JSON arguments through answer_service_command, and compares the JSON text that comes back.
 * State lives in the fixture, so calls within one test build on each other: an image or menu made
 * by one call is named by its id in later ones. Refusals are tested apart from answers, through
 * CommandAuthority, because the answering function expects a key that has already been let
 * through.
 */
#include "shell/service_commands.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_config.h"

namespace till::shell {
namespace {

using nlohmann::json;

// Everything one call needs, with counters and lists that show which actions ran. The actions hold
// a pointer to this very object, so a fixture must stay where it was built: a copy's actions would
// still write to the first one.
struct Fixture {
  AppFacts app{"Velmor Касса", "1.0.0", "kz.velmor.revor", "3.24.38"};
  WindowFacts window;
  ServiceActions actions;
  int maximize_toggles = 0;
  std::vector<std::pair<std::string, std::string>> emitted;
  PageResources resources;

  // The values are chosen to tell facts apart: the frame and the content area differ in position
  // and size, and the current monitor (1) is not the primary one (0). The cursor, the developer
  // tools and the menu popup stay unset, which is itself the input of several failure checks.
  Fixture() {
    window.title = "Velmor Касса";
    window.outer = {10, 20, 1290, 838};
    window.inner = {15, 58, 1280, 800};
    window.view = {0, 0, 1280, 800};
    window.maximized = true;
    window.monitors = {{"HDMI-1", {0, 0, 1920, 1080}, 1.0}, {"DP-1", {1920, 0, 1280, 1024}, 2.0}};
    window.current_monitor = 1;
    window.primary_monitor = 0;
    window.folders = {{"home", "/home/cafe"}, {"download", "/home/cafe/Загрузки"}};
    actions.toggle_maximize = [this] { ++maximize_toggles; };
    actions.emit = [this](std::string e, std::string p) { emitted.emplace_back(e, p); };
  }
  // Facts and actions are passed as they stand at this moment, so a test may change them between
  // two calls and see the next answer follow.
  ServiceAnswer call(std::string_view key, json args = json::object()) {
    return answer_service_command(key, args, app, window, actions, resources);
  }
  // The answer of a call that must work.
  json value(std::string_view key, json args = json::object()) {
    ServiceAnswer a = call(key, args);
    // A failure here does not stop the test: the failure text is a JSON string too, so it still
    // parses and is returned, and the comparison in the caller then fails as well.
    EXPECT_TRUE(a.ok) << key << " " << args.dump() << ": " << a.json;
    return json::parse(a.json);
  }
};

TEST(ServiceCommandsTest, EveryAllowedKeyIsAnsweredByItsOwnCommand) {
  Fixture f;
  // One set of arguments serves all keys, so many calls fail for reasons of their own, such as an
  // id that is not held. That is fine here: only the two texts that would mean an unknown or
  // refused key are looked for.
  const json args = {{"event", "e"},
                     {"path", "/a/b.txt"},
                     {"paths", {"/a", "b"}},
                     {"directory", "home"},
                     {"x", 1},
                     {"y", 1},
                     {"rid", 1},
                     {"kind", "Menu"},
                     {"bytes", json::array()}};
  CommandAuthority authority;
  // Equal counts, together with each table key being found in the authority, make the two lists
  // the same as long as the table names no key twice. A command added to one side only fails here.
  EXPECT_EQ(authority.keys().size(), service_commands().size());
  for (const auto& c : service_commands()) {
    EXPECT_EQ(authority.keys().count(c.key), 1u) << c.key;
    ServiceAnswer a = f.call(c.key, args);
    EXPECT_EQ(a.json.find("not found"), std::string::npos) << c.key << ": " << a.json;
    EXPECT_EQ(a.json.find("not allowed"), std::string::npos) << c.key << ": " << a.json;
    // Only these commands have a fixed outcome. A served one may succeed or fail with the shared
    // arguments, so its ok flag is left unchecked.
    if (c.kind == ServiceKind::no_meaning) {
      EXPECT_FALSE(a.ok) << c.key;
      EXPECT_EQ(a.json, json("Command " + c.key + " has no meaning on this desktop").dump());
    }
  }
}

TEST(ServiceCommandsTest, WindowReadersAnswerTheWindowAsItIs) {
  Fixture f;
  // The point (2000, 10) lies on DP-1, which spans x from 1920 to 3200, and so picks the second
  // monitor. The point (-5, 10) is left of both monitors and gives a successful null, not a
  // failure.
  struct Case {
    const char* key;
    json args;
    json answer;
  } cases[] = {
      {"plugin:window|is_maximized", json::object(), true},
      {"plugin:window|is_minimized", json::object(), false},
      {"plugin:window|title", json::object(), "Velmor Касса"},
      {"plugin:window|theme", json::object(), "light"},
      {"plugin:window|outer_position", json::object(), {{"x", 10}, {"y", 20}}},
      {"plugin:window|inner_size", json::object(), {{"width", 1280}, {"height", 800}}},
      {"plugin:webview|webview_size", json::object(), {{"width", 1280}, {"height", 800}}},
      {"plugin:window|primary_monitor",
       json::object(),
       {{"name", "HDMI-1"},
        {"position", {{"x", 0}, {"y", 0}}},
        {"size", {{"width", 1920}, {"height", 1080}}},
        {"scaleFactor", 1.0}}},
      {"plugin:window|monitor_from_point",
       {{"x", 2000}, {"y", 10}},
       {{"name", "DP-1"},
        {"position", {{"x", 1920}, {"y", 0}}},
        {"size", {{"width", 1280}, {"height", 1024}}},
        {"scaleFactor", 2.0}}},
      {"plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}, nullptr},
      {"plugin:app|name", json::object(), "Velmor Касса"},
      {"plugin:app|supports_multiple_windows", json::object(), false},
  };
  for (const auto& c : cases) {
    ServiceAnswer a = f.call(c.key, c.args);
    EXPECT_TRUE(a.ok) << c.key << ": " << a.json;
    // Comparing parsed values instead of text keeps the order of the keys and the way a number is
    // written out of the test.
    EXPECT_EQ(json::parse(a.json), c.answer) << c.key;
  }
  // The same question after a changed fact must give the new answer, which shows that nothing is
  // remembered from the call above.
  f.window.maximized = false;
  EXPECT_EQ(f.call("plugin:window|is_maximized").json, "false");
  EXPECT_EQ(f.call("plugin:window|available_monitors").json.find("DP-1") != std::string::npos,
            true);
  // A missing cursor is a failure, unlike a point outside the monitors, which is answered with
  // null.
  EXPECT_FALSE(f.call("plugin:window|cursor_position").ok);  // not known in the fixture
}

TEST(ServiceCommandsTest, PathsAreComputedWithoutTouchingTheDisk) {
  Fixture f;
  // Joining keeps going at a later absolute part ("/a", "b/../c", "/d" give "/a/c/d"), while
  // resolving starts again from it ("/x", "y", "/z", "w" give "/z/w") and, with no absolute part,
  // from the home folder. Inside a named folder both "../other" and an absolute path are refused,
  // since either would end up outside it.
  struct Case {
    const char* key;
    json args;
    bool ok;
    json answer;
  } cases[] = {
      {"plugin:path|join", {{"paths", {"/a", "b/../c", "/d"}}}, true, "/a/c/d"},
      {"plugin:path|join", {{"paths", {"a", "", "b/"}}}, true, "a/b"},
      {"plugin:path|normalize", {{"path", "/a/./b/../c/"}}, true, "/a/c"},
      {"plugin:path|resolve", {{"paths", {"/x", "y", "/z", "w"}}}, true, "/z/w"},
      {"plugin:path|resolve", {{"paths", json::array({"docs"})}}, true, "/home/cafe/docs"},
      {"plugin:path|dirname", {{"path", "/a/b/c.txt"}}, true, "/a/b"},
      {"plugin:path|dirname", {{"path", "c.txt"}}, true, "."},
      {"plugin:path|basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, true, "c"},
      {"plugin:path|extname", {{"path", "/a/b/c.tar.gz"}}, true, "gz"},
      {"plugin:path|extname", {{"path", "/a/b/c"}}, false, "the path has no extension: /a/b/c"},
      {"plugin:path|is_absolute", {{"path", "rel/x"}}, true, false},
      {"plugin:path|resolve_directory",
       {{"directory", "download"}, {"path", "z.pdf"}},
       true,
       "/home/cafe/Загрузки/z.pdf"},
      {"plugin:path|resolve_directory",
       {{"directory", "home"}, {"path", "../other"}},
       false,
       "the path leaves the folder: ../other"},
      {"plugin:path|resolve_directory",
       {{"directory", "home"}, {"path", "/etc/passwd"}},
       false,
       "the path leaves the folder: /etc/passwd"},
      {"plugin:path|resolve_directory",
       {{"directory", "video"}},
       false,
       "the desktop has no folder \"video\""},
      {"plugin:path|join",
       {{"paths", "not a list"}},
       false,
       "invalid args for plugin:path|join: paths (a list of texts)"},
  };
  for (const auto& c : cases) {
    ServiceAnswer a = f.call(c.key, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.key << " " << c.args.dump() << ": " << a.json;
    // The failure text is a JSON string, so expected values and expected failures go through the
    // same comparison.
    EXPECT_EQ(json::parse(a.json), c.answer) << c.key << " " << c.args.dump();
  }
}

TEST(ServiceCommandsTest, ActionsReachTheWindowAndThePage) {
  Fixture f;
  EXPECT_TRUE(f.call("plugin:window|toggle_maximize").ok);
  EXPECT_EQ(f.maximize_toggles, 1);

  EXPECT_TRUE(f.call("plugin:event|emit", {{"event", "page:note"}, {"payload", {{"a", 1}}}}).ok);
  // The target may be an object with a label or a bare label. The label "x" names no window: the
  // call succeeds, yet nothing is delivered. Only the next one, for "main", reaches the page.
  EXPECT_TRUE(f.call("plugin:event|emit_to",
                     {{"event", "page:other"}, {"target", {{"kind", "AnyLabel"}, {"label", "x"}}}})
                  .ok);
  EXPECT_TRUE(f.call("plugin:event|emit_to", {{"event", "page:main"}, {"target", "main"}}).ok);
  // The checks below index into the list, so a wrong count must end the test here.
  ASSERT_EQ(f.emitted.size(), 2u);  // nothing for a window that does not exist
  EXPECT_EQ(f.emitted[0], std::make_pair(std::string("page:note"), std::string(R"({"a":1})")));
  // An event sent without a payload arrives with the JSON text null, not with an empty string.
  EXPECT_EQ(f.emitted[1], std::make_pair(std::string("page:main"), std::string("null")));
  // The event name is required, so a call without it fails.
  EXPECT_FALSE(f.call("plugin:event|emit", json::object()).ok);

  // The released program has no developer tools: a clear answer, not a refusal.
  ServiceAnswer devtools = f.call("plugin:webview|toggle_devtools");
  EXPECT_FALSE(devtools.ok);
  EXPECT_NE(devtools.json.find("development build"), std::string::npos) << devtools.json;
  int toggled = 0;
  // Filling in the action is all it takes to make the same key work, because an empty function is
  // what stands for a build without the tools.
  f.actions.toggle_devtools = [&toggled] { ++toggled; };
  EXPECT_TRUE(f.call("plugin:webview|toggle_devtools").ok);
  EXPECT_EQ(toggled, 1);
}

TEST(ServiceCommandsTest, TheLeftOutCommandsAreRefused) {
  // Reading an image from a path would load any picture of the computer into the page; the tray
  // commands could take away the only tray icon, the way back to a hidden window.
  CommandAuthority authority;
  // The window label and page address are the same in all checks, so the key alone decides the
  // outcome. The answer is the reason for a refusal, or nothing when the command may pass.
  for (const char* key : {"plugin:image|from_path", "plugin:tray|new", "plugin:tray|remove_by_id",
                          "plugin:window|set_title", "plugin:app|exit"})
    EXPECT_EQ(authority.check(key, "main", "app://localhost/index.html"),
              "Command " + std::string(key) + " not allowed by ACL");
  // These keys share the menu and image services with others, one of which is refused above, so
  // permission goes by the whole key and not by the service name.
  EXPECT_EQ(authority.check("plugin:menu|popup", "main", "app://localhost/index.html"),
            std::nullopt);
  EXPECT_EQ(authority.check("plugin:image|from_bytes", "main", "app://localhost/index.html"),
            std::nullopt);
}

// A 2x1 RGBA PNG: one opaque red pixel, one half-transparent blue one.
const std::vector<int> kPng2x1 = {
    137, 80,  78,  71,  13,  10,  26,  10, 0,   0,   0,   13,  73, 72,  68,  82, 0,   0,
    0,   2,   0,   0,   0,   1,   8,   6,  0,   0,   0,   244, 34, 127, 138, 0,  0,   0,
    14,  73,  68,  65,  84,  120, 156, 99, 248, 207, 192, 0,   66, 13,  0,   15, 122, 3,
    126, 119, 233, 127, 151, 0,   0,   0,  0,   73,  69,  78,  68, 174, 66,  96, 130};
// A 1x1 RGB PNG (no alpha) of the colour 10, 20, 30.
const std::vector<int> kPngRgb = {137, 80,  78,  71, 13,  10, 26, 10, 0,   0,   0,  13, 73, 72,
                                  68,  82,  0,   0,  0,   1,  0,  0,  0,   1,   8,  2,  0,  0,
                                  0,   144, 119, 83, 222, 0,  0,  0,  12,  73,  68, 65, 84, 120,
                                  156, 99,  224, 18, 145, 3,  0,  0,  104, 0,   61, 84, 8,  163,
                                  247, 0,   0,   0,  0,   73, 69, 78, 68,  174, 66, 96, 130};
// A whole PNG of 9000x1 transparent pixels.
const std::vector<int> kPngTooWide = {
    137, 80,  78,  71,  13,  10, 26, 10, 0, 0,   0,   13,  73,  72,  68,  82, 0,  0,   35,  40,
    0,   0,   0,   1,   8,   6,  0,  0,  0, 179, 35,  5,   69,  0,   0,   0,  58, 73,  68,  65,
    84,  120, 218, 237, 193, 49, 1,  0,  0, 0,   194, 160, 245, 79,  109, 13, 15, 160, 0,   0,
    0,   0,   0,   0,   0,   0,  0,  0,  0, 0,   0,   0,   0,   0,   0,   0,  0,  0,   0,   0,
    0,   0,   0,   0,   0,   0,  0,  0,  0, 0,   0,   0,   0,   0,   128, 27, 3,  140, 161, 0,
    1,   169, 71,  233, 208, 0,  0,  0,  0, 73,  69,  78,  68,  174, 66,  96, 130};

// Makes a JPEG in memory. The fill colour is written as red, green, blue, alpha, so 0x3080c0ff is
// red 0x30, green 0x80, blue 0xc0; the alpha byte has no effect on a pixbuf without alpha. Quality
// 100 keeps the loss small enough for the tolerance of 4 in the test that reads the pixels back.
std::string jpeg_of_one_colour(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3080c0ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "100",
                                        nullptr));
  // The length is passed because JPEG data contains zero bytes, which would end a plain C string
  // early. The string keeps its own copy, so the library's buffer can be freed right after.
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Turns raw bytes into the list of numbers the page would send. Reading them as unsigned matters:
// where char is signed, 0xff would otherwise become -1 instead of 255. Starting from an array
// makes empty input an empty list rather than null.
json bytes_json(std::string_view bytes) {
  json out = json::array();
  for (unsigned char b : bytes) out.push_back(b);
  return out;
}

TEST(ServiceCommandsTest, ImagesAreResourcesThePageHoldsUntilItClosesThem) {
  Fixture f;
  // From RGBA with a size.
  const json rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  json rid = f.value("plugin:image|new", {{"rgba", rgba}, {"width", 3}, {"height", 1}});
  EXPECT_EQ(f.value("plugin:image|size", {{"rid", rid}}), json({{"width", 3}, {"height", 1}}));
  EXPECT_EQ(f.value("plugin:image|rgba", {{"rid", rid}}), rgba);

  // From PNG bytes, with and without alpha.
  json png = f.value("plugin:image|from_bytes", {{"bytes", kPng2x1}});
  EXPECT_NE(png, rid);
  EXPECT_EQ(f.value("plugin:image|size", {{"rid", png}}), json({{"width", 2}, {"height", 1}}));
  // The half-transparent pixel keeps its full blue of 255 beside alpha 128: colours are not
  // multiplied by alpha.
  EXPECT_EQ(f.value("plugin:image|rgba", {{"rid", png}}), json({255, 0, 0, 255, 0, 0, 255, 128}));
  json rgb = f.value("plugin:image|from_bytes", {{"bytes", kPngRgb}});
  // A source without alpha still yields four bytes a pixel, filled up with 255, so 10, 20, 30
  // becomes 10, 20, 30, 255.
  EXPECT_EQ(f.value("plugin:image|rgba", {{"rid", rgb}}), json({10, 20, 30, 255}));

  // From JPEG bytes: lossy, so the colour is only near.
  json jpeg = f.value("plugin:image|from_bytes", {{"bytes", bytes_json(jpeg_of_one_colour(8, 4))}});
  EXPECT_EQ(f.value("plugin:image|size", {{"rid", jpeg}}), json({{"width", 8}, {"height", 4}}));
  json pixels = f.value("plugin:image|rgba", {{"rid", jpeg}});
  // 8 by 4 pixels at 4 bytes each are 128 values; the indexing below relies on them being there.
  ASSERT_EQ(pixels.size(), 8u * 4u * 4u);
  EXPECT_NEAR(pixels[0].get<int>(), 0x30, 4);
  EXPECT_NEAR(pixels[1].get<int>(), 0x80, 4);
  EXPECT_NEAR(pixels[2].get<int>(), 0xc0, 4);
  // Alpha is exact where the colours are only near, because JPEG carries none and it is filled in.
  EXPECT_EQ(pixels[3], 255);

  // Closing drops the image; its id is not handed out again.
  EXPECT_TRUE(f.call("plugin:resources|close", {{"rid", png}}).ok);
  EXPECT_EQ(f.call("plugin:image|size", {{"rid", png}}).json,
            json("there is no image with id " + png.dump()).dump());
  EXPECT_EQ(f.call("plugin:resources|close", {{"rid", png}}).json,
            json("there is no resource with id " + png.dump()).dump());
  // The last id given out was the JPEG's, so a new one must be greater still, even though the
  // PNG's id has been freed in between.
  EXPECT_GT(f.value("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}),
            jpeg);
  f.resources.clear();  // a new page
  // This id was never closed, so only the emptied table can make the call fail.
  EXPECT_FALSE(f.call("plugin:image|size", {{"rid", rid}}).ok);
}

TEST(ServiceCommandsTest, ImagesThatCannotBeMadeAnswerWhy) {
  Fixture f;
  // Forty bytes cover the 8-byte signature, the 25-byte header chunk and 7 bytes of the next
  // chunk. The data therefore begins as a real PNG but has no pixels, and must be refused rather
  // than give a partial image.
  std::vector<int> cut(kPng2x1.begin(), kPng2x1.begin() + 40);
  // Holds only the start of the expected text, so a message may go on with details. An empty 0x0
  // image has a matching byte count and is still refused for its sides. For 65536x65536 the sides
  // are what the answer names, not the byte count, whose product would wrap to 0 in 32 bits.
  struct Case {
    const char* key;
    json args;
    std::string starts;
  } cases[] = {
      {"plugin:image|new",
       {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
       "the image has 3 bytes, 1x1 RGBA needs 4"},
      {"plugin:image|new",
       {{"rgba", json::array()}, {"width", 0}, {"height", 0}},
       "an image is 1 to 8192 pixels on a side"},
      {"plugin:image|new",
       {{"rgba", {1, 2, 3, 4}}, {"width", 65536}, {"height", 65536}},
       "an image is 1 to 8192 pixels on a side"},
      {"plugin:image|new",
       {{"rgba", {1, 2, 3, 400}}, {"width", 1}, {"height", 1}},
       "invalid args for plugin:image|new"},
      {"plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}, "the bytes are not a PNG or JPEG image"},
      {"plugin:image|from_bytes", {{"bytes", cut}}, "the bytes are not a PNG or JPEG image"},
      {"plugin:image|from_bytes",
       {{"bytes", kPngTooWide}},
       "the image is larger than 8192 pixels on a side"},
      {"plugin:image|from_bytes", {{"bytes", "AAAA"}}, "invalid args for plugin:image|from_bytes"},
      {"plugin:image|size", {{"rid", 99}}, "there is no image with id 99"},
      {"plugin:image|rgba", {{"rid", -1}}, "invalid args for plugin:image|rgba"},
      {"plugin:resources|close", {{"rid", 7}}, "there is no resource with id 7"},
  };
  for (const auto& c : cases) {
    ServiceAnswer a = f.call(c.key, c.args);
    EXPECT_FALSE(a.ok) << c.key << " " << c.args.dump().substr(0, 80);
    EXPECT_TRUE(json::parse(a.json).get<std::string>().starts_with(c.starts))
        << c.key << ": " << a.json;
  }
  // None of the failed calls may leave a half-made image behind in the table.
  EXPECT_EQ(f.resources.size(), 0u);
}

TEST(ServiceCommandsTest, MenusAreBuiltEditedAndShownFromThePagesModel) {
  Fixture f;
  std::vector<std::pair<MenuEntry, std::optional<std::pair<double, double>>>> shown;
  // Stands in for the desktop's popup by recording a copy of each menu it is given. Returning
  // nothing reports success.
  f.actions.popup_menu = [&shown](const MenuEntry& m, std::optional<std::pair<double, double>> at) {
    shown.emplace_back(m, at);
    return std::nullopt;
  };
  // A new menu part is answered as a pair: first its resource id, by which later calls address it,
  // then its text id, by which a chosen item is known.
  auto make = [&f](const char* kind, json options) {
    json answer = f.value("plugin:menu|new", {{"kind", kind}, {"options", options}});
    return std::make_pair(answer[0], answer[1]);
  };
  const auto made_cut = make("Predefined", {{"item", "Cut"}});
  const json cut = made_cut.first, cut_id = made_cut.second;
  const auto made_sep = make("Predefined", {{"item", "Separator"}});
  const json sep = made_sep.first, sep_id = made_sep.second;
  const auto made_open = make("MenuItem", {{"id", "open"}, {"text", "Open"}});
  const json open = made_open.first, open_id = made_open.second;
  const auto made_late = make("Check", {{"id", "late"}, {"text", "Late"}, {"checked", true}});
  const json late = made_late.first, late_id = made_late.second;
  json icon_rid =
      f.value("plugin:image|new", {{"rgba", {9, 9, 9, 9}}, {"width", 1}, {"height", 1}});
  const auto made_pic = make("Icon", {{"text", "Pic"}, {"icon", icon_rid}});
  const json pic = made_pic.first, pic_id = made_pic.second;
  // Children are handed over as pairs of resource id and kind. The submenu shares the check item
  // made above, which the closing step further down depends on.
  const auto made_sub = make("Submenu", {{"text", "More"}, {"items", {{late, "Check"}}}});
  const json sub = made_sub.first, sub_id = made_sub.second;
  const auto made_menu = make("Menu", {{"items", {{open, "MenuItem"}}}});
  const json menu = made_menu.first, menu_id = made_menu.second;
  EXPECT_EQ(open_id, "open");
  EXPECT_EQ(cut_id, cut.dump());  // no id given: the resource id's text

  // Adds the menu's id and kind to the arguments of a call that has to succeed.
  auto edit = [&](const char* command, json args) {
    args["rid"] = menu;
    args["kind"] = "Menu";
    return f.value(std::string("plugin:menu|") + command, args);
  };
  edit("append", {{"items", {{sub, "Submenu"}, {pic, "Icon"}}}});
  // A single pair is accepted in place of a list of pairs. The menu grows from open, to open, sub,
  // pic, then to cut, open, sub, pic; the insert at position 1 puts the separator right behind
  // cut.
  edit("prepend", {{"items", {cut, "Predefined"}}});
  edit("insert", {{"items", {{sep, "Predefined"}}}, {"position", 1}});
  EXPECT_EQ(edit("items", json::object()), json({{cut, "Predefined", cut_id},
                                                 {sep, "Predefined", sep_id},
                                                 {open, "MenuItem", "open"},
                                                 {sub, "Submenu", sub_id},
                                                 {pic, "Icon", pic_id}}));
  EXPECT_EQ(edit("get", {{"id", "open"}}), json({open, "MenuItem", "open"}));
  EXPECT_EQ(edit("get", {{"id", "nobody"}}), nullptr);
  // Removing answers with the item taken out, and a position past the end gives null instead of a
  // failure. With cut removed as well, open, sub and pic remain, the three items the popup is
  // checked for.
  EXPECT_EQ(edit("remove_at", {{"position", 1}}), json({sep, "Predefined", sep_id}));
  EXPECT_EQ(edit("remove_at", {{"position", 9}}), nullptr);
  edit("remove", {{"item", {cut, "Predefined"}}});

  // Texts, states and icons, through the item's own id.
  auto item = [&](json rid, const char* command, json args = json::object()) {
    args["rid"] = rid;
    return f.call(std::string("plugin:menu|") + command, args);
  };
  EXPECT_TRUE(item(open, "set_text", {{"text", "Open the till"}}).ok);
  EXPECT_EQ(item(open, "text").json, json("Open the till").dump());
  EXPECT_TRUE(item(open, "set_enabled", {{"enabled", false}}).ok);
  EXPECT_EQ(item(open, "is_enabled").json, "false");
  EXPECT_TRUE(item(open, "set_accelerator", {{"accelerator", "Ctrl+O"}}).ok);
  EXPECT_EQ(item(open, "accelerator").json, json("Ctrl+O").dump());
  EXPECT_EQ(item(late, "is_checked").json, "true");
  EXPECT_TRUE(item(late, "set_checked", {{"checked", false}}).ok);
  // The icon is reported as the id of the image it was set from, and as null once it is taken
  // away.
  EXPECT_EQ(item(pic, "icon").json, icon_rid.dump());
  EXPECT_TRUE(item(pic, "set_icon", {{"icon", nullptr}}).ok);
  EXPECT_EQ(item(pic, "icon").json, "null");
  // The item was taken out of the menu but not closed, so its id still works. No text was given
  // for it, so it answers with its predefined name.
  EXPECT_EQ(item(cut, "text").json, json("Cut").dump());

  // An item closed by the page stays in the menu that holds it.
  EXPECT_TRUE(f.call("plugin:resources|close", {{"rid", late}}).ok);
  edit("popup", {{"at", {{"Logical", {{"x", 12}, {"y", 34.5}}}}}});
  ASSERT_EQ(shown.size(), 1u);
  // This refers into the list of recorded popups. The second popup adds to that list and may move
  // its elements, so m must not be used after it.
  const MenuEntry& m = shown[0].first;
  EXPECT_EQ(shown[0].second, std::make_pair(12.0, 34.5));
  ASSERT_EQ(m.items.size(), 3u);
  EXPECT_EQ(m.items[0].text, "Open the till");
  EXPECT_FALSE(m.items[0].enabled);
  EXPECT_EQ(m.items[0].accelerator, "Ctrl+O");
  ASSERT_EQ(m.items[1].items.size(), 1u);
  EXPECT_EQ(m.items[1].items[0].id, "late");
  EXPECT_FALSE(m.items[1].items[0].checked);
  // Choosing the check item in the popup turns it over in the model.
  EXPECT_TRUE(f.resources.activated("late"));
  EXPECT_FALSE(f.resources.activated("nobody"));
  edit("popup", json::object());
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[1].first.items[1].items[0].checked);
  EXPECT_EQ(shown[1].second, std::nullopt);
}

// The parts are set up so that each call fails for one reason: an image id is held but is no menu
// part, and a menu item's id is held but is no image. No popup action is set, which gives the
// answer about the missing window.
TEST(ServiceCommandsTest, MenuCallsThatCannotWorkAnswerWhy) {
  Fixture f;
  json menu = f.value("plugin:menu|new", {{"kind", "Menu"}})[0];
  json sub = f.value("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "S"}}}})[0];
  json item = f.value("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "I"}}}})[0];
  json image = f.value("plugin:image|new", {{"rgba", {1, 1, 1, 1}}, {"width", 1}, {"height", 1}});
  f.value("plugin:menu|append", {{"rid", menu}, {"items", {{sub, "Submenu"}}}});
  // The failure texts quote ids as plain numbers, so the expected texts are built from the ids
  // handed out here.
  const std::string m = menu.dump(), s = sub.dump(), i = item.dump();
  // Answers must match in full. The menu holds one item, so insert positions 0 and 1 are valid and
  // 5 is not. The later removal case relies on that failed insert having left the menu as it was.
  struct Case {
    const char* key;
    json args;
    std::string answer;
  } cases[] = {
      {"plugin:menu|new",
       {{"kind", "Tray"}},
       "invalid args for plugin:menu|new: kind (Menu, Submenu, MenuItem, Check, Icon or "
       "Predefined)"},
      {"plugin:menu|new",
       {{"kind", "Predefined"}, {"options", {{"item", "Services"}}}},
       "the predefined item Services has no meaning on this desktop"},
      {"plugin:menu|new",
       {{"kind", "Icon"}, {"options", {{"icon", item}}}},
       "the icon is not an image the page holds"},
      {"plugin:menu|append", {{"rid", image}}, "there is no menu part with id " + image.dump()},
      {"plugin:menu|append",
       {{"rid", menu}, {"kind", "Submenu"}},
       "the menu part " + m + " is a Menu, not a Submenu"},
      {"plugin:menu|append",
       {{"rid", item}, {"items", {sub}}},
       "the menu part " + i + " is a MenuItem, it holds no items"},
      {"plugin:menu|append",
       {{"rid", sub}, {"items", {menu}}},
       "a menu cannot be an item; make it a submenu"},
      {"plugin:menu|append",
       {{"rid", sub}, {"items", {sub}}},
       "the menu part " + s + " would hold itself"},
      {"plugin:menu|insert",
       {{"rid", menu}, {"items", {item}}, {"position", 5}},
       "invalid args for plugin:menu|insert: position (0 to the number of items)"},
      {"plugin:menu|remove",
       {{"rid", menu}, {"item", {item, "MenuItem"}}},
       "the menu part " + m + " does not hold the item " + i},
      {"plugin:menu|is_checked", {{"rid", item}}, "the menu part " + i + " is not a check item"},
      {"plugin:menu|text", {{"rid", menu}}, "the menu part " + m + " has no text"},
      {"plugin:menu|set_icon",
       {{"rid", item}, {"icon", image}},
       "the menu part " + i + " is not an icon item"},
      {"plugin:menu|popup", {{"rid", menu}}, "there is no window to show the menu in"},
      {"plugin:menu|set_as_window_menu",
       {{"rid", menu}},
       "Command plugin:menu|set_as_window_menu has no meaning on this desktop"},
      {"plugin:menu|set_as_app_menu",
       {{"rid", menu}},
       "Command plugin:menu|set_as_app_menu has no meaning on this desktop"},
  };
  for (const auto& c : cases) {
    ServiceAnswer a = f.call(c.key, c.args);
    EXPECT_FALSE(a.ok) << c.key << " " << c.args.dump();
    EXPECT_EQ(a.json, json(c.answer).dump()) << c.key << " " << c.args.dump();
  }
  // A submenu nested further down cannot take its own parent either.
  json outer = f.value("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "O"}}}})[0];
  f.value("plugin:menu|append", {{"rid", outer}, {"items", {sub}}});
  EXPECT_FALSE(f.call("plugin:menu|append", {{"rid", sub}, {"items", {outer}}}).ok);
}

}  // namespace
}  // namespace till::shell
