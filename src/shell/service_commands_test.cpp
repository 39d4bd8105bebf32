#include "shell/service_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_config.h"

namespace till::shell {
namespace {

using nlohmann::json;

struct Fixture {
  AppFacts app{"Velmor Касса", "1.0.0", "kz.velmor.revor", "3.24.38"};
  WindowFacts window;
  ServiceActions actions;
  int maximize_toggles = 0;
  std::vector<std::pair<std::string, std::string>> emitted;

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
  ServiceAnswer call(std::string_view key, json args = json::object()) {
    return answer_service_command(key, args, app, window, actions);
  }
};

TEST(ServiceCommandsTest, EveryAllowedKeyIsAnsweredByItsOwnCommand) {
  Fixture f;
  const json args = {
      {"event", "e"}, {"path", "/a/b.txt"}, {"paths", {"/a", "b"}}, {"directory", "home"}, {"x", 1},
      {"y", 1}};
  CommandAuthority authority;
  EXPECT_EQ(authority.keys().size(), service_commands().size());
  for (const auto& c : service_commands()) {
    EXPECT_EQ(authority.keys().count(c.key), 1u) << c.key;
    ServiceAnswer a = f.call(c.key, args);
    EXPECT_EQ(a.json.find("not found"), std::string::npos) << c.key << ": " << a.json;
    if (c.kind == ServiceKind::no_meaning) {
      EXPECT_FALSE(a.ok) << c.key;
      EXPECT_EQ(a.json, json("Command " + c.key + " has no meaning on this desktop").dump());
    }
  }
}

TEST(ServiceCommandsTest, WindowReadersAnswerTheWindowAsItIs) {
  Fixture f;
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
    EXPECT_EQ(json::parse(a.json), c.answer) << c.key;
  }
  f.window.maximized = false;
  EXPECT_EQ(f.call("plugin:window|is_maximized").json, "false");
  EXPECT_EQ(f.call("plugin:window|available_monitors").json.find("DP-1") != std::string::npos,
            true);
  EXPECT_FALSE(f.call("plugin:window|cursor_position").ok);  // not known in the fixture
}

TEST(ServiceCommandsTest, PathsAreComputedWithoutTouchingTheDisk) {
  Fixture f;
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
    EXPECT_EQ(json::parse(a.json), c.answer) << c.key << " " << c.args.dump();
  }
}

TEST(ServiceCommandsTest, ActionsReachTheWindowAndThePage) {
  Fixture f;
  EXPECT_TRUE(f.call("plugin:window|toggle_maximize").ok);
  EXPECT_EQ(f.maximize_toggles, 1);

  EXPECT_TRUE(f.call("plugin:event|emit", {{"event", "page:note"}, {"payload", {{"a", 1}}}}).ok);
  EXPECT_TRUE(f.call("plugin:event|emit_to",
                     {{"event", "page:other"}, {"target", {{"kind", "AnyLabel"}, {"label", "x"}}}})
                  .ok);
  EXPECT_TRUE(f.call("plugin:event|emit_to", {{"event", "page:main"}, {"target", "main"}}).ok);
  ASSERT_EQ(f.emitted.size(), 2u);  // nothing for a window that does not exist
  EXPECT_EQ(f.emitted[0], std::make_pair(std::string("page:note"), std::string(R"({"a":1})")));
  EXPECT_EQ(f.emitted[1], std::make_pair(std::string("page:main"), std::string("null")));
  EXPECT_FALSE(f.call("plugin:event|emit", json::object()).ok);

  // The released program has no developer tools: a clear answer, not a refusal.
  ServiceAnswer devtools = f.call("plugin:webview|toggle_devtools");
  EXPECT_FALSE(devtools.ok);
  EXPECT_NE(devtools.json.find("development build"), std::string::npos) << devtools.json;
  int toggled = 0;
  f.actions.toggle_devtools = [&toggled] { ++toggled; };
  EXPECT_TRUE(f.call("plugin:webview|toggle_devtools").ok);
  EXPECT_EQ(toggled, 1);
}

}  // namespace
}  // namespace till::shell
