// The print loop's managed state "printing": registered in every run, holding the Printing built
// by the setup step, or nothing when till.sqlite did not open (every print-loop command then
// answers the text for a missing database). Also the setup step's builder of Printing with its
// context and emit callables. Registered once on the main thread; any thread may read it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "app/shell_host.h"
#include "applog/applog.h"
#include "json/json.h"
#include "print_loop/printing.h"

namespace till::app {

struct PrintingState {
  std::shared_ptr<print_loop::Printing> printing;  // nullptr: the database did not open
};

// What the print loop takes from the native sync engine; each member may be empty (no engine:
// not syncing, no backlog, the server time noted nowhere).
struct PrintSyncHooks {
  std::function<bool()> is_syncing;
  std::function<std::optional<print_loop::OutboxBacklog>()> outbox_backlog;
  std::function<void(const json::Json& heartbeat_answer)> note_server_time;
};

// The context callable: config.json of the settings folder read afresh on every call (no
// printers when the folder does not resolve) and the sync engine's two readings.
print_loop::ContextFn make_print_context(PrintSyncHooks sync);
// The emit callable: a heartbeat answer goes to note_server_time first; every event goes to the
// window, a failed send leaving one WARN line (through warn).
print_loop::EmitFn make_print_emit(const AppHandle& app, PrintSyncHooks sync,
                                   WarnLine warn = &log_warn);

// Builds Printing over the network state and the database with the production timings.
std::shared_ptr<print_loop::Printing> build_app_printing(AppHandle& app,
                                                         std::shared_ptr<net::NetState> net,
                                                         std::shared_ptr<localdb::SharedDb> db,
                                                         const std::string& version,
                                                         PrintSyncHooks sync);

// Registers "printing" (with or without a Printing) and, when there is one, starts its loop once.
void manage_printing(AppHandle& app, std::shared_ptr<print_loop::Printing> printing);

// The registered Printing, or nullptr.
std::shared_ptr<print_loop::Printing> app_printing(const AppHandle& app);

}  // namespace till::app
