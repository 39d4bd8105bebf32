/*
 * Looks up the registered source set and, for system information, uses its probe or builds one
 * around the shell.
 */
#include "app/bridge_sources.h"

#include "app/app_handle.h"
#include "app/shell_host.h"

namespace till::app {

std::shared_ptr<const BridgeSources> bridge_sources(const AppHandle& app) {
  if (auto s = app.state<BridgeSources>()) return s;
  // One shared empty set stands in when nothing is registered, so system_info can dereference the
  // result unchecked.
  static const auto empty = std::make_shared<const BridgeSources>();
  return empty;
}

SystemInfo system_info(const AppHandle& app) {
  auto sources = bridge_sources(app);
  if (sources->system_probe) return gather_system_info(*sources->system_probe);
  ShellHost* shell = app.shell();
  return gather_system_info(linux_system_probe([shell]() -> std::optional<std::string> {
    if (!shell) return std::nullopt;
    return shell->webview_version();
  }));
}

}  // namespace till::app
