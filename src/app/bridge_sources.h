// BridgeSources: what the boot snapshot, lite_state and system_info take from other subsystems
// (the local store, the offline passes, the settings, the photo cache, the device key, the photo
// refresh), as small functions that the code building those subsystems fills in at start-up. It is
// registered once in the state registry (found by type, no command key). Every member may be left
// empty; its data then count as absent, as for a database that did not open. Any thread may call
// the functions; each may block (they run on the blocking pool).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/system_info.h"
#include "applog/applog.h"
#include "core/result.h"
#include "json/json.h"

namespace till::app {

class AppHandle;

// Reads of the local store (till.sqlite through the Till's store).
class LocalStoreReads {
 public:
  virtual ~LocalStoreReads() = default;
  // The cached reference data of a kind as {"payload": JSON text as stored, "fetchedAt": ms},
  // nothing when the kind has no row, or the failure text.
  virtual Result<std::optional<json::OrderedJson>> load_ref_entry(std::string_view kind) = 0;
  // Every meta key with a text value but "orders_stream_cursor", or the failure text.
  virtual Result<std::map<std::string, std::string>> load_all_meta() = 0;
  // One meta value; nothing when absent or NULL; or the failure text.
  virtual Result<std::optional<std::string>> read_meta_value(std::string_view key) = 0;
};

using LogFn = std::function<void(LogLevel, std::string_view source, std::string_view message)>;

struct BridgeSources {
  // The local store, or nullptr when the database did not open.
  std::function<std::shared_ptr<LocalStoreReads>()> local_store;
  // The offline passes (OfflinePassRow list as JSON) or its failure text; nothing when there is no
  // database connection (DbState holds no SharedDb).
  std::function<std::optional<Result<json::OrderedJson>>()> pass_list;
  // The settings as read (the AppConfig record's JSON; the defaults when the settings folder does
  // not resolve).
  std::function<json::OrderedJson()> load_config;
  // The keys of the cached photos; empty without a photo cache.
  std::function<std::vector<std::string>()> photo_keys;
  // The device key's state (DeviceStatus JSON) read through the network state, or its failure
  // text. Called on the blocking pool; the boot snapshot waits for it at most device_limit.
  std::function<Result<json::OrderedJson>()> read_boot_device_key;
  // Starts the background photo refresh (it returns at once).
  std::function<void()> refresh_photos;

  std::chrono::milliseconds device_limit{1500};
  // Where the boot snapshot's log lines go.
  LogFn log = [](LogLevel level, std::string_view source, std::string_view message) {
    write_log(level, source, message);
  };
  // The machine probe; nothing means the real machine with the shell's web view version.
  std::optional<SystemProbe> system_probe;
};

// The registered sources, or an empty set when none were registered.
std::shared_ptr<const BridgeSources> bridge_sources(const AppHandle& app);

// The system information as the bridge gathers it: the registered probe, else this machine with
// the shell's web view version.
SystemInfo system_info(const AppHandle& app);

}  // namespace till::app
