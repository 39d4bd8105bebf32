/*
 * Creates states that start-up and the setup step put into the registry, and the hook that carries
 * sync events to the window. open_db_state yields the database result from which make_till decides
 * whether the Till gets a store; manage_db_state and manage_till then register the two. A database
 * that did not open stops none of these functions: it travels on as a failure text in DbState and
 * a null store in Till, which till_store hands to its callers.
 */
#include "app/commands/states.h"

#include <utility>

#include "app/shell_host.h"
#include "applog/applog.h"
#include "attendance/attendance.h"
#include "offline_pass/pass_pepper.h"
#include "pass_keys/pass_keys.h"
#include "reducer/store_reducer.h"
#include "stub/stub_printer.h"
#include "sync/texts.h"

namespace till::app {

namespace {
constexpr std::string_view kDataFolderMissing = "Папка данных недоступна: ";
}  // namespace

sync::SyncEventHook make_sync_emit(const AppHandle& app, WarnLine warn) {
  // Holds app by reference, so the AppHandle must outlive the hook; the shell is looked up anew
  // for each event, since it may be absent.
  return [&app, warn = std::move(warn)](const sync::SyncEvent& event) {
    auto lost = [warn](const std::string& reason) {
      warn(sync::texts::kLogSync, std::string(sync::texts::kEventNotSent) + reason);
    };
    ShellHost* shell = app.shell();
    if (shell == nullptr) return lost("the window is not open");
    auto [name, payload] = sync::sync_event_to_window(event);
    shell->emit_reporting(name, std::move(payload), lost);
  };
}

std::shared_ptr<DbState> open_db_state(const Result<std::filesystem::path>& folder) {
  auto state = std::make_shared<DbState>();
  if (folder) {
    state->data_folder = folder.value();
    state->db = localdb::open_local_db(folder.value() / "till.sqlite");
  } else {
    state->db = fail(std::string(kDataFolderMissing) + folder.error());
  }
  if (!state->db) log_error("local database", state->db.error());
  return state;
}

// The keyring is copied for AttendanceStore and moved only into PassPepper, its last user; a state
// added after that line would get an empty pointer.
void manage_pass_states(AppHandle& app, std::shared_ptr<pass_keyring::KeyringAccess> keyring) {
  app.states().manage(std::make_shared<attendance::AttendanceStore>(keyring));
  app.states().manage(std::make_shared<pass_keys::PassKeys>(), state_key::kKeys);
  app.states().manage(std::make_shared<offline_pass::PassPepper>(std::move(keyring)));
}

void manage_print_states(AppHandle& app) { app.states().manage(std::make_shared<StubState>()); }

std::shared_ptr<Till> make_till(const Result<std::shared_ptr<localdb::SharedDb>>& db, bool kazakh) {
  auto till = std::make_shared<Till>();
  if (db) {
    till->store =
        std::make_shared<store::TillStore>(db.value(), reducer::make_store_reducer(), kazakh);
  }
  return till;
}

void manage_till(AppHandle& app, std::shared_ptr<Till> till) {
  app.states().manage(std::move(till), state_key::kTill);
}

void manage_db_state(AppHandle& app, std::shared_ptr<DbState> db) {
  app.states().manage(std::move(db), state_key::kDb);
}

std::shared_ptr<store::TillStore> till_store(const AppHandle& app) {
  auto till = app.state<Till>();
  return till ? till->store : nullptr;
}

}  // namespace till::app
