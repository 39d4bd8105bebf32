// The native sync's rows: sync_state, sync_wake and sync_session on the window's thread (they only
// copy state, wake the push loop or hand a token over), and numbers_refill, whose body sends the
// block request on its task thread and counts on the blocking pool.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/blocking.h"
#include "app/commands/areas.h"
#include "app/commands/states.h"
#include "store/numbers.h"
#include "sync/numbers.h"
#include "sync/order_stream.h"
#include "sync/sync_engine.h"

namespace till::app {

void wire_sync_commands(CommandTable& table) {
  table.wire("sync_state", [](Invocation& inv) {
    auto till = inv.in.state<Till>("till");
    if (!till->sync) return inv.reply.fail(texts::kLocalDbNotOpen);
    inv.reply.ok_json(sync::sync_status_to_json(sync::read_sync_status(*till->sync)));
  });
  table.wire("sync_wake", [](Invocation& inv) {
    auto till = inv.in.state<Till>("till");
    if (!till->sync) return inv.reply.fail(texts::kLocalDbNotOpen);
    sync::sync_wake(*till->sync);
    inv.reply.ok_null();
  });
  table.wire("sync_session", [](Invocation& inv) {
    auto till = inv.in.state<Till>("till");
    auto token = inv.in.opt<std::string>("token");
    if (!till->sync) return inv.reply.fail(texts::kLocalDbNotOpen);
    sync::set_sync_session(till->sync, std::move(token));
    inv.reply.ok_null();
  });
  table.wire("numbers_refill", [](Invocation& inv) {
    auto till = inv.in.state<Till>("till");
    auto day = inv.in.take<std::string>("day");
    if (!till->sync) return inv.reply.fail(texts::kLocalDbNotOpen);
    sync::refill_and_log(*till->sync);
    local_store_command(inv, till->store, [day = std::move(day)](store::TillStore& t) {
      auto n = store::count_number_block(t.db(), day);
      if (!n) return answer_failure(n.error());
      return answer_value(json::OrderedJson(*n));
    });
  });
}

}  // namespace till::app
