/*
 * Joins the print loop to the app: it gives the loop its settings, its way to the page and its
 * threads, and keeps the resulting Printing where commands find it. build_app_printing makes the
 * object from a context function and an emit function, and manage_printing then registers it and
 * starts its tasks. The context is read afresh on each call, so saved settings reach the loop
 * without a rebuild. The app is held by reference throughout and must outlive the Printing.
 */
#include "app/commands/printing_state.h"

#include "app/shell_host.h"
#include "print_loop/print_loop.h"
#include "print_loop/texts.h"
#include "settings/config_file.h"
#include "settings/folders.h"

namespace till::app {

print_loop::ContextFn make_print_context(PrintSyncHooks sync) {
  return [sync = std::move(sync)] {
    print_loop::PrintContext ctx;
    // Without a settings folder the printer fields keep their defaults; the sync hooks below are
    // asked all the same, each only if set.
    if (auto folder = settings_folder()) {
      AppConfig config = load_config(*folder);
      ctx.printers = std::move(config.printers);
      ctx.receipt_printer_id = std::move(config.receipts.printer_id);
      ctx.print_loop_in_window = config.print_loop_in_window;
    }
    if (sync.is_syncing) ctx.syncing = sync.is_syncing();
    if (sync.outbox_backlog) ctx.outbox_backlog = sync.outbox_backlog();
    return ctx;
  };
}

print_loop::EmitFn make_print_emit(const AppHandle& app, PrintSyncHooks sync, WarnLine warn) {
  return [&app, note = std::move(sync.note_server_time),
          warn = std::move(warn)](const print_loop::PrintEvent& event) {
    // Comes before the shell check, so the server's time is noted even with no window open.
    if (note) {
      if (auto* hb = std::get_if<print_loop::HeartbeatAnswer>(&event)) note(hb->answer);
    }
    ShellHost* shell = app.shell();
    auto lost = [warn](const std::string& reason) {
      warn(print_loop::texts::kLogSource, std::string(print_loop::texts::kEventNotSent) + reason);
    };
    if (!shell) return lost("the window is not open");
    shell->emit_reporting(print_loop::print_event_name(event),
                          print_loop::print_event_payload(event), lost);
  };
}

std::shared_ptr<print_loop::Printing> build_app_printing(AppHandle& app,
                                                         std::shared_ptr<net::NetState> net,
                                                         std::shared_ptr<localdb::SharedDb> db,
                                                         const std::string& version,
                                                         PrintSyncHooks sync) {
  print_loop::PrintEnv env;
  env.clock = &app.clock();
  env.tasks = &app.tasks();
  env.blocking = &app.blocking();
  return print_loop::build_printing_state(std::move(net), std::move(db), make_print_context(sync),
                                          make_print_emit(app, sync), version,
                                          print_loop::PrintLoopConfig{}, std::move(env));
}

// Registers the state even for a nullptr Printing, which is how the print rows come to answer
// their missing-database text.
void manage_printing(AppHandle& app, std::shared_ptr<print_loop::Printing> printing) {
  auto state = std::make_shared<PrintingState>();
  state->printing = printing;
  app.states().manage(state, state_key::kPrinting);
  // A Printing already marked as started is registered but not started again.
  if (printing && !printing->started.load()) {
    app.tasks().post([printing] { print_loop::start_print_loop_tasks(*printing); });
  }
}

std::shared_ptr<print_loop::Printing> app_printing(const AppHandle& app) {
  auto state = app.state<PrintingState>();
  return state ? state->printing : nullptr;
}

}  // namespace till::app
