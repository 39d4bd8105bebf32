/*
 * Decides which engine variables to add and then sets them for this process. The decision takes
 * its lookup and the render node answer as arguments, so it can run without touching the real
 * environment.
 */
#include "shell/engine_env.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace till::shell {

namespace {

constexpr const char* kHeapRamVariable = "JSC_forceRAMSize";
constexpr const char* kHeapRamBytes = "1073741824";
constexpr const char* kProcessorPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kRenderNodes = "/dev/dri";

}  // namespace

std::vector<std::pair<std::string, std::string>> web_engine_environment(const EnvLookup& env,
                                                                        bool has_render_node) {
  std::vector<std::pair<std::string, std::string>> out;
  // Only null means unset; an empty value is kept as the person's choice.
  if (env(kHeapRamVariable) == nullptr) out.emplace_back(kHeapRamVariable, kHeapRamBytes);
  if (!has_render_node && env(kProcessorPaintingVariable) == nullptr)
    out.emplace_back(kProcessorPaintingVariable, "1");
  return out;
}

bool has_render_node(const std::string& dir) {
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop without throwing, which reads as no
  // render node.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The prefix has 7 characters, so "renderD128" passes and a bare "renderD" does not.
    if (name.size() > 7 && name.starts_with("renderD")) return true;
  }
  return false;
}

void apply_web_engine_environment() {
  for (const auto& [name, value] :
       web_engine_environment([](const char* n) { return std::getenv(n); },
                              has_render_node(kRenderNodes))) {
    // The final 0 forbids overwriting a variable that already exists.
    setenv(name.c_str(), value.c_str(), 0);
  }
}

}  // namespace till::shell
