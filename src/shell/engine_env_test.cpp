/*
 * Checks the choice of engine variables against made-up environments, and the render node search
 * against a real temporary folder. Neither test changes the process's own environment.
 */
#include "shell/engine_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace till::shell {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(EngineEnvTest, SetsOnlyWhatThePersonDidNotChoose) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool render_node;
    Vars expected;
  };
  // Expected lists are in the order the function adds them, heap size first, because the vectors
  // are compared element by element.
  const Case cases[] = {
      {"no graphics device",
       {},
       false,
       {{"JSC_forceRAMSize", "1073741824"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}},
      {"a graphics device paints as the engine chooses", {}, true, {{"JSC_forceRAMSize", "1073741824"}}},
      {"both already set, even to other values",
       {{"JSC_forceRAMSize", "0"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}},
       false,
       {}},
      {"an empty value counts as set", {{"JSC_forceRAMSize", ""}}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Mimics getenv: null for an absent name, otherwise a pointer into the case's map, which
    // outlives the call.
    auto lookup = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(web_engine_environment(lookup, c.render_node), c.expected);
  }
}

TEST(EngineEnvTest, ARenderNodeIsARenderDEntry) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("engine-env-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same id may have left, so the first check meets a missing
  // folder.
  fs::remove_all(dir);
  EXPECT_FALSE(has_render_node(dir.string())) << "a missing folder";
  fs::create_directories(dir / "by-path");
  std::ofstream(dir / "card0").put('\n');
  std::ofstream(dir / "renderD").put('\n');
  EXPECT_FALSE(has_render_node(dir.string())) << "a card and a bare prefix only";
  // The only change since the previous check, so this name alone turns the answer to true.
  std::ofstream(dir / "renderD128").put('\n');
  EXPECT_TRUE(has_render_node(dir.string()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace till::shell
