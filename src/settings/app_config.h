// AppConfig: the settings record of one till, kept in config.json (server address, printers,
// stub printer, guest receipts, idle lock, message language, window and lite-mode switches, and
// which side runs the sync and the printing). Read from a JSON object or array; written with
// every field in declared order, compact (config_get, boot snapshot) or pretty (the file).
// There is no shared in-memory copy: readers load the file each time (config_file.h). A plain
// value; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "settings/printer_config.h"

namespace till {

struct StubConfig {
  bool enabled = false;
  std::uint16_t port = 9100;
  bool operator==(const StubConfig&) const = default;
};

struct ReceiptsConfig {
  bool auto_print = true;
  std::optional<std::string> printer_id;
  bool operator==(const ReceiptsConfig&) const = default;
};

struct LockConfig {
  std::uint32_t auto_lock_seconds = 90;
  bool operator==(const LockConfig&) const = default;
};

enum class LiteMode { Auto, On, Off };

struct AppConfig {
  std::optional<std::string> server_url;
  std::vector<PrinterConfig> printers;
  bool autostart_offered = false;
  StubConfig stub;
  ReceiptsConfig receipts;
  LockConfig lock;
  std::optional<std::string> language;
  std::optional<bool> fullscreen;
  bool menu_photos = false;
  bool floor_orders = false;
  bool print_loop_in_window = false;
  bool sync_in_window = false;
  std::optional<std::string> lite_mode;
  bool lite_no_photos = false;

  bool operator==(const AppConfig&) const = default;

  // Full screen unless fullscreen is exactly false.
  bool effective_fullscreen() const { return fullscreen.value_or(true); }
  // Native messages in Kazakh: language is exactly "kk".
  bool kazakh_messages() const;
  // "on" and "off" exactly; everything else (null, "auto", "ON") is automatic.
  LiteMode lite() const;
  // menuPhotos, unless lite mode is on and liteNoPhotos is set.
  bool menu_photos_wanted() const;
};

// "auto", "on", "off".
std::string_view lite_mode_text(LiteMode mode);

// From an already parsed value (the argument of config_set): object or array form. Fails with
// the reader's message; never a partial record.
Result<AppConfig> app_config_from_json(const json::Json& v);

// From a JSON text (the settings file): a byte-order mark, a key given twice, invalid UTF-8 or
// anything but white space after the value fail as well.
Result<AppConfig> app_config_from_text(std::string_view text);

// Every field in declared order; nested records as objects.
json::OrderedJson app_config_to_json(const AppConfig& config);

// Compact text (config_get's answer, the boot snapshot).
std::string config_to_json(const AppConfig& config);

// Pretty text (config.json): two spaces per level, no line break after the last brace.
std::string config_to_pretty_json(const AppConfig& config);

}  // namespace till
