// Test fixture of the wired commands: the headless harness with every row wired, the start-up
// states (AppState, Boot, LiteNow, AttendanceStore, PassKeys, PassPepper over an in-memory
// keyring) and the setup states over a real till.sqlite in a temporary data folder, or over a
// data folder that did not resolve. HOME and the XDG folders point into a temporary home. Tests
// only; one test thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/bridge_commands.h"
#include "app/commands/states.h"
#include "app/commands/wire_all.h"
#include "app/test_support.h"
#include "localdb/testing/temp_dir.h"
#include "offline_pass/testing/memory_keyring.h"
#include "settings/test_env.h"

namespace till::app::testing {

class CommandsFixture : public ::testing::Test {
 protected:
  // Opens till.sqlite in a temporary folder; with `db_missing` the data folder "did not resolve".
  void start(bool db_missing = false) {
    wire_all_commands(h.table);
    manage_bridge_states(h.app);
    manage_pass_states(h.app, keyring);
    manage_print_states(h.app);
    db = open_db_state(db_missing ? Result<std::filesystem::path>(fail(std::string("no home")))
                                  : Result<std::filesystem::path>(dir.path()));
    till = make_till(db->db, false);
    manage_till(h.app, till);
    manage_db_state(h.app, db);
  }
  void SetUp() override { start(); }

  // The call's answer as the page sees it: the JSON text, failures prefixed with "!".
  std::string call(const std::string& command, const std::string& args = "{}") {
    Answer a = h.call(command, args);
    return a.ok ? a.json : "!" + a.json;
  }

  ::till::testing::FakeHome home;
  ::till::testing::TempDir dir;
  std::shared_ptr<pass_keyring::testing::MemoryKeyring> keyring =
      std::make_shared<pass_keyring::testing::MemoryKeyring>();
  Harness h;
  std::shared_ptr<DbState> db;
  std::shared_ptr<Till> till;
};

// The same with the data folder missing: no database.
class NoDbFixture : public CommandsFixture {
 protected:
  void SetUp() override { start(true); }
};

}  // namespace till::app::testing
