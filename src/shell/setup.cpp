#include "shell/setup.h"

#include <fmt/format.h>
#include <pthread.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "app/boot.h"
#include "app/commands/photos.h"
#include "app/commands/printing_state.h"
#include "app/commands/sources.h"
#include "app/commands/states.h"
#include "app/start_stages.h"
#include "applog/applog.h"
#include "json/json.h"
#include "net/device.h"
#include "net/net_state.h"
#include "platform/credentials/credential_store.h"
#include "platform/credentials/key_store.h"
#include "settings/config_file.h"
#include "settings/folders.h"
#include "shell/texts.h"
#include "sync/connection.h"
#include "sync/sync_engine.h"

namespace till::shell {

std::optional<std::optional<bool>> read_fullscreen_setting() {
  auto folder = settings_folder();
  if (!folder) return std::nullopt;
  return load_config(*folder).fullscreen;
}

void reapply_fullscreen_on_focus(app::ShellHost& shell, const FullscreenSetting& setting) {
  auto minimized = shell.is_minimized();
  if (!minimized || *minimized) return;
  auto fullscreen = shell.is_fullscreen();
  if (!fullscreen || *fullscreen) return;
  auto value = setting();
  if (!value) return;
  if (!value->has_value() || **value) {
    if (auto s = shell.set_fullscreen(true); !s) log_warn("full screen", s.error());
  }
}

namespace {

// Runs `step` and reports it as that start stage.
template <class F>
auto timed(app::StartStage stage, F step) {
  const std::int64_t begin = app::stage_clock_ms();
  auto out = step();
  app::start_stages().record(stage, begin, app::stage_clock_ms());
  return out;
}

// The value of a unit run on the blocking pool; when the unit did not complete, the step runs
// here instead.
template <class T, class F>
T awaited(std::future<std::optional<T>>& unit, F step) {
  std::optional<T> out = unit.get();
  if (out) return std::move(*out);
  return step();
}

// Setup's steps that wait on the disk, the keyring and the trust store, run off the window's
// thread so that the window and its web process start meanwhile. The database's first open, the
// photo cache and the network state (both clients load the trust store) run at once on the
// blocking pool while the settings are read here. Registers the states in their order and starts
// the boot snapshot; a failure of the network state is setup's failure.
Status prepare_services(Shell& shell, app::AppHandle& app) {
  // 1. The data folder.
  auto folder = ensure_data_folder();

  // 2. The local database; setup goes on without it (the failure is logged and kept).
  // 4. DbState: the data folder (empty when missing) and the connection or its failure text.
  auto open_db = [folder] {
    return timed(app::StartStage::Store, [&folder] { return app::open_db_state(folder); });
  };
  auto db_unit = app.blocking().submit(open_db);

  // 3. The photo cache when the data folder exists; "photos" is registered either way, so the
  //    photo commands answer that the cache is unavailable rather than that it is not managed.
  auto make_photos = [&shell, &app, folder]() -> std::shared_ptr<photos::PhotoCache> {
    if (!folder) return nullptr;
    return app::make_photo_cache(app, *folder, shell.automation(), shell.demo_server(),
                                 [&shell](const photos::PhotosChange& change) {
                                   shell.emit("photos:changed", change.to_json());
                                 });
  };
  auto photos_unit = app.blocking().submit(make_photos);

  // 6. The network state over the credential store, the server address setting and the
  //    revoked-key hook; its failure ends setup.
  auto make_net = [&shell, &app] {
    auto key_store = std::make_shared<credentials::DeviceKeyStore>(
        std::make_shared<credentials::CredentialStore>(credentials::make_secret_service_backend()));
    net::NetOptions net_options;
    net_options.blocking = &app.blocking();
    return net::new_net_state(
        key_store,
        []() -> std::optional<std::string> {
          auto folder = settings_folder();
          if (!folder) return std::nullopt;
          return load_config(*folder).server_url;
        },
        shell.context().version,
        [&shell](const std::string& reason) {
          log_warn("device key", "refused by the server: " + reason);
          json::OrderedJson payload = json::OrderedJson::object();
          payload["reason"] = reason;
          shell.emit("device:revoked", json::write_record(payload));
        },
        net_options);
  };
  auto net_unit = app.blocking().submit(make_net);

  // 7. The settings (the defaults when the settings folder does not resolve).
  AppConfig config = timed(app::StartStage::Settings, [] { return load_settings(); });

  auto db_state = awaited(db_unit, open_db);
  std::shared_ptr<photos::PhotoCache> photo_cache = awaited(photos_unit, make_photos);
  app::manage_photos_state(app, photo_cache);
  auto net_state = awaited(net_unit, make_net);
  if (!net_state) return fail(net_state.error());
  // The device key is read from the keyring now, while the page loads: the boot snapshot and
  // the first requests then find it read.
  app.blocking().post([net = net_state.value()] {
    timed(app::StartStage::Keyring, [&net] { return net::device_status(*net).ok(); });
  });

  // 8. With a database, the local store's state with the order reducer and the message-language
  //    flag. The sync engine (not started when syncInWindow, logging texts::kWindowRunsSync).
  auto till = app::make_till(db_state->db, config.kazakh_messages());
  if (till->store) {
    till->sync = sync::new_sync_engine(
        net_state.value(), till->store,
        app::make_sync_emit(app), shell.context().version, sync::SyncConfig{},
        sync::SyncDeps{&app.blocking(), &app.tasks(), nullptr, {}});
    if (config.sync_in_window) {
      log_info("sync", texts::kWindowRunsSync);
    } else {
      sync::start_sync_engine(till->sync);
    }
  }
  // The bridge's sources over the store and the passes, before the boot snapshot reads them.
  auto sources = app::make_bridge_sources(till->store, db_state->db);
  app::add_device_read(*sources, net_state.value());
  app::add_photo_sources(app, *sources);
  app.states().manage(std::move(sources));
  // The print loop, whenever till.sqlite opened (printLoopInWindow only changes what the claim
  // loop does). It reads the sync engine's state for the heartbeat and hands it the server time
  // of each heartbeat answer; without an engine it counts as not syncing, with no backlog.
  app::PrintSyncHooks print_sync;
  if (auto engine = till->sync) {
    print_sync.is_syncing = [engine] { return sync::sync_is_syncing(*engine); };
    print_sync.outbox_backlog = [engine]() -> std::optional<print_loop::OutboxBacklog> {
      auto backlog = sync::read_outbox_backlog(*engine);
      if (!backlog) return std::nullopt;
      return print_loop::OutboxBacklog{backlog->first, backlog->second};
    };
    print_sync.note_server_time = [engine](const json::Json& answer) {
      sync::note_server_time(*engine, answer);
    };
  }
  std::shared_ptr<print_loop::Printing> printing;
  if (db_state->db) {
    printing = app::build_app_printing(app, net_state.value(), db_state->db.value(),
                                       shell.context().version, print_sync);
  }
  // 9. Register Till, Printing, NetState and DbState, in that order; Printing starts its loop.
  app::manage_till(app, till);
  app::manage_printing(app, printing);
  app.states().manage(std::move(net_state).value(), app::state_key::kNet);
  app::manage_db_state(app, db_state);

  // 10. The boot snapshot, prepared on the blocking pool while the page loads.
  app.blocking().post([&app] { app::prepare_boot_snapshot_at_start(app); });
  return {};
}

}  // namespace

Result<void> setup_app(Shell& shell, app::AppHandle& app) {
  // Steps 1 to 10 on a thread of their own; the page's commands and photo requests wait for them
  // (they name the states those steps register), the window does not.
  shell.hold_commands();
  std::thread([&shell, &app] {
    pthread_setname_np(pthread_self(), "setup");
    Status prepared;
    try {
      prepared = prepare_services(shell, app);
    } catch (const std::exception& e) {
      prepared = fail(std::string(e.what()));
    } catch (...) {
      prepared = fail("unknown failure");
    }
    if (prepared) {
      shell.release_commands();
    } else {
      shell.fail_setup(prepared.error());
    }
  }).detach();

  // 11. The late-show safety net.
  shell.start_late_show();

  // 12. The tray. A missing tray host is no failure: a second start still shows the window.
  if (auto tray = shell.build_tray(); !tray) return tray;

  // 13. Full screen from the settings; nothing when the settings folder does not resolve.
  if (auto setting = read_fullscreen_setting()) {
    bool on = !setting->has_value() || **setting;
    if (auto s = shell.set_fullscreen(on); !s) log_warn("full screen", s.error());
  }
  shell.set_on_focus([&shell] { reapply_fullscreen_on_focus(shell, read_fullscreen_setting); });
  return {};
}

}  // namespace till::shell
