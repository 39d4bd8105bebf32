// zone_rules: the system's compiled rules of a time zone for the page, whose engine may carry
// older ones. A short file read on the window's thread.
#include <string>

#include "app/commands/areas.h"
#include "json/json.h"
#include "zoneinfo/zone_files.h"

namespace till::app {

void wire_zone_commands(CommandTable& table) {
  table.wire("zone_rules", [](Invocation& inv) {
    const auto sources = zoneinfo::system_zone_sources();
    const std::string zone = inv.in.opt<std::string>("zone").value_or(zoneinfo::system_zone_name(sources));
    auto bytes = zoneinfo::read_zone_file(sources, zone);
    if (!bytes) {
      inv.reply.fail(bytes.error());
      return;
    }
    json::OrderedJson answer = json::OrderedJson::object();
    answer["zone"] = zone;
    answer["data"] = zoneinfo::base64(*bytes);
    inv.reply.ok(answer);
  });
}

}  // namespace till::app
