/*
 * Gathers the first screen's data from the registered sources, derives the lite decision from it
 * and hands it over as JSON. build_boot_snapshot reads the sources and passes the results to
 * assemble_boot_snapshot, which tolerates failed store and pass reads by leaving those parts out
 * or empty. The start-up task keeps one built snapshot in Boot, where take and put exchange it
 * under the lock; the device field stays unset throughout, for the command to fill.
 */
#include "app/boot.h"

#include <fmt/format.h>

#include "app/start_stages.h"
#include "app/texts.h"

namespace till::app {

json::OrderedJson BootSnapshot::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["startedAt"] = started_at;
  o["readMs"] = read_ms;
  o["config"] = config;
  json::OrderedJson r = json::OrderedJson::object();
  for (const auto& [kind, entry] : refs) r[kind] = entry;
  o["refs"] = std::move(r);
  json::OrderedJson m = json::OrderedJson::object();
  for (const auto& [key, value] : meta) m[key] = value;
  o["meta"] = std::move(m);
  o["passes"] = passes;
  o["photoKeys"] = photo_keys;
  o["lite"] = lite.to_json();
  o["system"] = system.to_json();
  // Without a value the member is still written, as null.
  o["device"] = device ? *device : json::OrderedJson();
  return o;
}

std::optional<BootSnapshot> Boot::take() {
  auto g = mu_.lock();
  if (!g) return std::nullopt;
  std::optional<BootSnapshot> out = std::move(snapshot_);
  // Moving from an optional leaves it engaged, so without the reset a second take would return a
  // hollow snapshot instead of nothing.
  snapshot_.reset();
  return out;
}

bool Boot::put(BootSnapshot snapshot) {
  auto g = mu_.lock();
  if (!g) return false;
  snapshot_ = std::move(snapshot);
  return true;
}

BootSnapshot assemble_boot_snapshot(LocalStoreReads* store,
                                    std::optional<Result<json::OrderedJson>> passes,
                                    json::OrderedJson config, std::vector<std::string> photo_keys,
                                    const SystemInfo& system, const AppHandle& app,
                                    const LogFn& log) {
  BootSnapshot s;
  if (store) {
    for (const char* kind : kRefKinds) {
      auto entry = store->load_ref_entry(kind);
      if (!entry) {
        log(LogLevel::Warn, texts::kBootLogSource,
            fmt::format(texts::kRefNotRead, kind, entry.error()));
        // A kind that failed to read is absent from refs, whereas one read without an entry is
        // present as null.
        continue;
      }
      s.refs[kind] = entry->has_value() ? **entry : json::OrderedJson();
    }
    auto meta = store->load_all_meta();
    if (meta) {
      s.meta = std::move(meta).value();
    } else {
      log(LogLevel::Warn, texts::kBootLogSource, fmt::format(texts::kMetaNotRead, meta.error()));
    }
  }
  if (passes && passes->ok() && passes->value().is_array()) s.passes = std::move(*passes).value();
  s.system = system;

  // mode_text and lite_perf are views into config and s.meta, so the decision must be made before
  // config is moved into the snapshot below.
  std::optional<std::string_view> mode_text;
  if (auto it = config.find("liteMode"); it != config.end() && it->is_string())
    mode_text = it->get_ref<const std::string&>();
  std::optional<std::string_view> lite_perf;
  if (auto it = s.meta.find("lite_perf"); it != s.meta.end()) lite_perf = it->second;
  s.lite = decide_lite_mode(lite_mode_from_text(mode_text), s.system, lite_perf,
                            app.clock().now_millis());

  const StartStamp& start = app.start_stamp();
  s.started_at = start.started_at_ms;
  // Counts from the application's start, not from the start of this build: a rebuild 1120 ms after
  // the start reports 1120. A negative difference becomes 0 before the unsigned cast.
  std::int64_t elapsed = app.clock().monotonic_millis() - start.instant_mono_ms;
  s.read_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;

  s.config = std::move(config);
  s.photo_keys = std::move(photo_keys);
  return s;
}

BootSnapshot build_boot_snapshot(const AppHandle& app, StartStages* stages) {
  auto sources = bridge_sources(app);
  json::OrderedJson config =
      sources->load_config ? sources->load_config() : json::OrderedJson::object();
  std::shared_ptr<LocalStoreReads> store = sources->local_store ? sources->local_store() : nullptr;
  // Runs the step either way; the times are recorded only when stages is given. A step that throws
  // records nothing.
  auto timed = [stages](StartStage stage, auto step) {
    const std::int64_t begin = stage_clock_ms();
    auto out = step();
    if (stages) stages->record(stage, begin, stage_clock_ms());
    return out;
  };
  std::optional<Result<json::OrderedJson>> passes = timed(StartStage::Passes, [&] {
    std::optional<Result<json::OrderedJson>> read;
    if (sources->pass_list) read = sources->pass_list();
    return read;
  });
  std::vector<std::string> photo_keys = timed(StartStage::PhotoKeys, [&] {
    return sources->photo_keys ? sources->photo_keys() : std::vector<std::string>{};
  });
  SystemInfo system = timed(StartStage::SystemInfo, [&] { return system_info(app); });
  BootSnapshot s = assemble_boot_snapshot(store.get(), std::move(passes), std::move(config),
                                          std::move(photo_keys), system, app, sources->log);
  if (auto lite = app.state<LiteNow>()) lite->store(s.lite);
  return s;
}

void prepare_boot_snapshot_at_start(const AppHandle& app) {
  auto sources = bridge_sources(app);
  BootSnapshot s = build_boot_snapshot(app, &start_stages());
  // Reads s before it is moved into Boot; the photo refresh comes last, after the build has stored
  // the lite decision in LiteNow.
  sources->log(LogLevel::Info, texts::kStartLogSource,
               fmt::format(texts::kFirstScreenRead, s.read_ms, s.lite.on ? "on" : "off"));
  if (auto boot = app.state<Boot>()) boot->put(std::move(s));
  if (sources->refresh_photos) sources->refresh_photos();
}

}  // namespace till::app
