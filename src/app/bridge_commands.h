// The command bodies that live in the command bridge itself: boot_snapshot, lite_state,
// system_info and the window commands app_quit, window_show, window_minimize and
// window_fullscreen_default (through the shell). Wired once at start-up, before the first call.
#pragma once

#include "app/app_handle.h"
#include "app/command_table.h"

namespace till::app {

// Wires the bridge's own rows into the table.
void wire_bridge_commands(CommandTable& table);

// Registers the bridge's managed states with their initial values: AppState ("state"), Boot
// ("bootState") and LiteNow. Called once at start-up, before the shell runs.
void manage_bridge_states(AppHandle& app);

}  // namespace till::app
