// The wiring of each area's command rows, one function per area, each in a file of its own in this
// folder; wire_all_commands calls them. Called once at start-up on the main thread, before the
// dispatcher takes its first call.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "app/command_table.h"

namespace till::app {

// A state that start-up always registers; its absence is a wiring fault, which the dispatcher
// answers as a command that did not complete.
template <class T>
std::shared_ptr<T> required_state(const AppHandle& app) {
  auto s = app.state<T>();
  if (!s) throw std::logic_error("a start-up state is not registered");
  return s;
}

// config_get, config_set, log_write, log_save, file_save, folder_open.
void wire_settings_commands(CommandTable& table);
// The local store's rows (ldb_*, table_drafts_*, journal_*, numbers_take, outbox_*).
void wire_store_commands(CommandTable& table);
// The reader of the PrintEntry record (journal_put, outbox_enqueue, op_submit): checked by the
// store's reader, held as the JSON the window sent.
void register_print_entry_record(CommandTable& table);
// op_submit.
void wire_ops_commands(CommandTable& table);
// pass_* and attendance_*.
void wire_pass_commands(CommandTable& table);
// device_pair, device_status, device_forget, net_request, net_stream_open, net_stream_close.
void wire_net_commands(CommandTable& table);
// sync_state, sync_wake, sync_session, numbers_refill.
void wire_sync_commands(CommandTable& table);
// print_document, print_test, printer_health, system_printers and the stub printer's stub_*.
void wire_print_commands(CommandTable& table);
// photo_put, photo_keys, photo_want.
void wire_photo_commands(CommandTable& table);
// The unawaited unit after ldb_ref_put stored a menu, staff or roster: queues its photos.
void want_photos_after_ref_put(AppHandle& app, std::string kind, std::string payload);
// The print loop's rows (print_status, print_render_answer, print_loop_wake, heartbeat_extras,
// print_kitchen_local, print_guest_local, print_reprint).
void wire_print_loop_commands(CommandTable& table);
// zone_rules.
void wire_zone_commands(CommandTable& table);

}  // namespace till::app
