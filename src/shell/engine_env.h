// The web engine's environment, chosen by the till before its web process starts (the web process
// inherits the till's environment; nothing in the engine's programming interface sets these).
//   - The JavaScript heap is sized as for a computer with 1 GiB of memory. The engine lets a page's
//     garbage pile up in proportion to the computer's memory before it collects in full: on a till
//     with 16 GiB or more the web process grew by about 1 MiB per order for hundreds of orders
//     before a full collection gave it back. The page's live heap is about 25 MB, far below what
//     that size allows; the heap still grows past it when a page needs more.
//   - Painting on the processor when the computer has no graphics device (no render node under
//     /dev/dri): the engine's default paints through OpenGL, which without a device is the
//     processor emulating a graphics card, slower and about 100 MiB larger than painting directly.
// A variable already set in the environment is left as it is, so a person can choose otherwise.
// Pure apart from web_engine_environment_here; call apply_web_engine_environment once, before any
// thread starts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace till::shell {

// Reads a variable of the environment; nullptr when unset.
using EnvLookup = std::function<const char*(const char* name)>;

// The variables to set, in order, given the environment and whether a render node exists.
std::vector<std::pair<std::string, std::string>> web_engine_environment(const EnvLookup& env,
                                                                        bool has_render_node);

// Whether `dir` (normally /dev/dri) holds a render node ("renderD" followed by its number).
bool has_render_node(const std::string& dir);

// Sets web_engine_environment for this process's environment and /dev/dri. Not thread-safe
// (setenv): call at the start of the program.
void apply_web_engine_environment();

}  // namespace till::shell
