// The managed states that the wired commands name and that start-up and the setup step create:
// Till ("till": the local store, empty when till.sqlite did not open), DbState ("db": the data
// folder and the database connection or why it is missing), and the offline-pass states
// (AttendanceStore, PassKeys under "keys", and the PassPepper, found by type). Registered once on
// the main thread; shared for the whole run and safe to use from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_handle.h"
#include "app/shell_host.h"
#include "applog/applog.h"
#include "core/result.h"
#include "localdb/shared_db.h"
#include "offline_pass/keyring_access.h"
#include "store/till_store.h"
#include "sync/sync_engine.h"

namespace till::app {

// The local store's state; `store` is nullptr when the database did not open, and so is `sync`,
// the native sync engine (built whenever the store is; started unless the window runs the sync).
struct Till {
  std::shared_ptr<store::TillStore> store;
  std::shared_ptr<sync::SyncEngine> sync;
};

// The native sync engine's event hook: each event goes to the window; one that cannot reach it
// leaves one WARN line with source "sync" and the reason.
sync::SyncEventHook make_sync_emit(const AppHandle& app, WarnLine warn = &log_warn);

// True when the native sync runs, so the window must not send the outbox itself.
inline bool native_sync_runs(const Till& till) { return till.sync && till.sync->started.load(); }

// The data folder (empty when it cannot be resolved) and the one connection to till.sqlite, or the
// text of why it is missing.
struct DbState {
  std::filesystem::path data_folder;
  Result<std::shared_ptr<localdb::SharedDb>> db = fail(std::string("not opened"));
};

// Setup: the data folder (or why it cannot be resolved) and till.sqlite opened in it; a database
// that does not open is logged (ERROR, "local database") and its failure text kept.
std::shared_ptr<DbState> open_db_state(const Result<std::filesystem::path>& folder);

// Start-up: AttendanceStore, PassKeys ("keys") and PassPepper over one keyring.
void manage_pass_states(AppHandle& app, std::shared_ptr<pass_keyring::KeyringAccess> keyring);

// Start-up: the window streams (Streams, "streams").
void manage_net_states(AppHandle& app);

// Start-up: the stub printer's state (StubState, found by type; its rows name "state").
void manage_print_states(AppHandle& app);

// The local store's state over an opened database (the order reducer's adapter behind it and the
// message-language flag), or an empty one when `db` is a failure.
std::shared_ptr<Till> make_till(const Result<std::shared_ptr<localdb::SharedDb>>& db, bool kazakh);

// Setup: registers Till ("till") and DbState ("db").
void manage_till(AppHandle& app, std::shared_ptr<Till> till);
void manage_db_state(AppHandle& app, std::shared_ptr<DbState> db);

// The Till's store, or nullptr when there is no Till or its database did not open.
std::shared_ptr<store::TillStore> till_store(const AppHandle& app);

}  // namespace till::app
