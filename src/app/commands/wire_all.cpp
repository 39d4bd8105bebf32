#include "app/commands/wire_all.h"

#include "app/bridge_commands.h"

namespace till::app {

void wire_all_commands(CommandTable& table) {
  // Boot snapshot, lite mode, system information and the window commands.
  wire_bridge_commands(table);
}

}  // namespace till::app
