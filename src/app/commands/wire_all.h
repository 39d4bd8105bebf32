// The one place where start-up wires every command row into the command table. Each area's bodies
// live in this folder, in a file of their own with a function `wire_<area>_commands(table)` (see
// areas.h) that reads the inputs and calls the subsystem's plain functions; subsystems know
// nothing of the bridge. Adding an area means its file here, one call below and its subsystem's
// library in this folder's CMakeLists.txt. Called once at start-up on the main thread, before the
// dispatcher takes its first call.
#pragma once

#include "app/command_table.h"

namespace till::app {

void wire_all_commands(CommandTable& table);

}  // namespace till::app
