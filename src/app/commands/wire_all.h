// The one place where start-up wires every subsystem's command rows into the command table. Each
// subsystem keeps its bodies in a file of its own with a function `wire_<area>_commands(table)`;
// adding a subsystem means one call below and its library in this folder's CMakeLists.txt. Called
// once at start-up on the main thread, before the dispatcher takes its first call.
#pragma once

#include "app/command_table.h"

namespace till::app {

void wire_all_commands(CommandTable& table);

}  // namespace till::app
