#include "app/commands/wire_all.h"

#include "app/bridge_commands.h"
#include "app/commands/areas.h"

namespace till::app {

void wire_all_commands(CommandTable& table) {
  // Boot snapshot, lite mode, system information and the window commands.
  wire_bridge_commands(table);
  wire_settings_commands(table);
  // Registers the PrintEntry reader that op_submit's print list also uses.
  wire_store_commands(table);
  wire_ops_commands(table);
  wire_pass_commands(table);
  wire_print_commands(table);
  wire_print_loop_commands(table);
  wire_net_commands(table);
  wire_photo_commands(table);
  wire_sync_commands(table);
  wire_zone_commands(table);
}

}  // namespace till::app
