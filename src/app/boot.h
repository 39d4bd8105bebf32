// Boot snapshot: the first screen's local data in one answer (settings, cached reference data,
// meta values, offline passes, photo keys, the lite decision, the machine's facts and the device
// key's state). The setup step prepares one on the blocking pool while the window loads and keeps
// it in the managed state Boot; the first boot_snapshot takes it, later calls build a fresh one.
// Boot may be used from any thread; its lock is held only to take or store the snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/bridge_sources.h"
#include "app/lite.h"
#include "app/start_stages.h"
#include "app/system_info.h"
#include "core/poisonable_mutex.h"
#include "json/json.h"

namespace till::app {

// The reference kinds read, in order.
inline constexpr const char* kRefKinds[] = {"menu",   "availability",  "floor",       "staff",
                                            "roster", "current_shift", "shift_report"};

struct BootSnapshot {
  std::uint64_t started_at = 0;
  std::uint64_t read_ms = 0;
  json::OrderedJson config = json::OrderedJson::object();
  // kind -> {"payload","fetchedAt"} or null, in ascending byte order of kinds.
  std::map<std::string, json::OrderedJson> refs;
  std::map<std::string, std::string> meta;
  json::OrderedJson passes = json::OrderedJson::array();
  std::vector<std::string> photo_keys;
  LiteDecision lite;
  SystemInfo system;
  // Always nothing in a prepared snapshot; filled by the command.
  std::optional<json::OrderedJson> device;

  // {"startedAt","readMs","config","refs","meta","passes","photoKeys","lite","system","device"}.
  json::OrderedJson to_json() const;
};

// The managed state "bootState".
class Boot {
 public:
  // Takes the snapshot out (the state is left empty); a poisoned lock counts as empty.
  std::optional<BootSnapshot> take();
  // Stores a snapshot, replacing one already there; false (snapshot dropped) when poisoned.
  bool put(BootSnapshot snapshot);
  PoisonableMutex& mutex() { return mu_; }

 private:
  PoisonableMutex mu_;
  std::optional<BootSnapshot> snapshot_;  // guarded by mu_
};

// Assembles a snapshot from what was read; `store` nullptr means no local store, `passes` nothing
// means no database connection. Logs unreadable kinds and meta through `log`.
BootSnapshot assemble_boot_snapshot(LocalStoreReads* store,
                                    std::optional<Result<json::OrderedJson>> passes,
                                    json::OrderedJson config, std::vector<std::string> photo_keys,
                                    const SystemInfo& system, const AppHandle& app,
                                    const LogFn& log);

// Builds a snapshot from the registered sources and stores its lite decision in LiteNow; with
// `stages`, reports how long the passes, photo keys and system information took. Blocking work:
// runs on the blocking pool.
BootSnapshot build_boot_snapshot(const AppHandle& app, StartStages* stages = nullptr);

// The start-up task (the setup step hands it to the blocking pool): builds a snapshot (its steps
// reported to the process's StartStages), logs the "start" line, puts it into Boot, then starts
// the photo refresh.
void prepare_boot_snapshot_at_start(const AppHandle& app);

}  // namespace till::app
