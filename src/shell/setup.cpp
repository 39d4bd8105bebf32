#include "shell/setup.h"

#include <fmt/format.h>
#include <glib.h>

#include "applog/applog.h"
#include "shell/texts.h"

namespace till::shell {

namespace fs = std::filesystem;

Result<fs::path> resolve_data_folder(std::string_view identifier) {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return fail("the user data folder is not known");
  fs::path folder = fs::path(base) / std::string(identifier);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return fail(fmt::format("cannot create {}: {}", folder.string(), g_strerror(errno)));
  return folder;
}

namespace {

// The settings folder and config.json belong to the settings subsystem; until its load_config is
// wired here, the shell reads no settings and the full-screen step is skipped.
std::optional<std::optional<bool>> read_fullscreen_setting() { return std::nullopt; }

}  // namespace

void reapply_fullscreen_on_focus(Shell& shell, const FullscreenSetting& setting) {
  if (shell.window_minimized() || shell.window_fullscreen()) return;
  auto value = setting();
  if (!value) return;
  if (!value->has_value() || **value) shell.set_fullscreen(true);
}

Result<void> setup_app(Shell& shell) {
  // 1. Data folder.
  auto folder = resolve_data_folder(shell.context().identifier);
  std::string folder_error =
      folder ? std::string() : std::string(texts::kDataFolderMissing) + folder.error();

  // 2. Local database: SEAM(open_local_db). When the store lands: open folder/"till.sqlite",
  //    on failure write_log(ERROR, "local database", text) and go on without a database; with
  //    no folder the failure text is folder_error.
  (void)folder_error;

  // 3. Photo cache: SEAM(new_photo_cache) over folder/"photos" (200 MiB); the "photo" scheme
  //    answers 404 until then.
  // 4-7. DbState, settings folder, network state (SEAM(new_net_state); its failure ends setup),
  //    settings (SEAM(load_config)).
  // 8. With a database: Till, the sync engine (SEAM(new_sync_engine) / start unless
  //    syncInWindow, logging texts::kWindowRunsSync), the printing state and the print loop's
  //    start task (SEAM(build_printing_state)).
  // 9. Register Till, Printing, NetState, DbState.
  // 10. SEAM(prepare_boot_snapshot_at_start) on the blocking pool.

  // 11. The late-show safety net.
  shell.start_late_show();

  // 12. The tray. A missing tray host is no failure: the window stays reachable by a second start.
  if (auto tray = shell.build_tray(); !tray) return tray;

  // 13. Full screen from the settings (skipped while there is no settings folder).
  if (auto setting = read_fullscreen_setting()) {
    shell.set_fullscreen(!setting->has_value() || **setting);
  }
  shell.set_on_focus([&shell] { reapply_fullscreen_on_focus(shell, read_fullscreen_setting); });
  return {};
}

}  // namespace till::shell
