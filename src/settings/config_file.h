// The settings file config.json in the settings folder and the bodies of the settings commands.
// load_config never fails: a missing or unreadable file gives the defaults, a file that is not
// valid settings is set aside as config.broken.json. save_config writes config.json.tmp, forces
// it to disk, renames it over config.json and forces the folder, so a reader without the lock
// sees the old file or the new one, and a power cut never leaves an empty file. Settings are
// never cached: every reader calls load_config (or load_settings) when it needs a value.
// config_get and config_set run on the blocking pool under the settings lock; any thread may
// call the rest.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "settings/app_config.h"

namespace till {

// The settings lock: held for config_get's read, for config_set's read, save and side effects,
// and for print_document's printer lookup. The shell's AppState owns the one instance.
using SettingsLock = PoisonableMutex;

// Reads folder/config.json; the default record when it is missing, unreadable or set aside.
AppConfig load_config(const std::filesystem::path& folder);

// load_config of the settings folder; the default record when the folder cannot be resolved.
AppConfig load_settings();

// Writes the record (pretty form) through config.json.tmp and a rename. Fails with
// "Не удалось создать папку настроек: " or "Не удалось сохранить настройки: " and the system's
// reason; on failure config.json is left as it was.
Status save_config(const std::filesystem::path& folder, const AppConfig& config);

// What config_set changes at once beyond the file, in this order, after a successful save. An
// empty function is skipped (for instance set_kazakh_flag when the local store did not open,
// wake_print_loop when there is no native print loop).
struct ConfigEffects {
  // The main window's full screen, called only when the effective value changed.
  std::function<void(bool fullscreen)> set_fullscreen;
  // The local store's message-language flag (true: Kazakh), called on every successful save.
  std::function<void(bool kazakh)> set_kazakh_flag;
  // Both wake-ups of the native print loop.
  std::function<void()> wake_print_loop;
  // The background refresh of the photo queue (it reads the settings anew).
  std::function<void()> refresh_photos;
};

// Body of config_get: the record as compact JSON, or the lock's or the folder's failure text.
Result<std::string> config_get(SettingsLock& lock);

// Body of config_set: saves config whole, then applies effects; answers nothing or the failure
// text (poisoned lock, settings folder, save). Nothing of effects runs when the save fails.
Status config_set(SettingsLock& lock, const AppConfig& config, const ConfigEffects& effects);

}  // namespace till
