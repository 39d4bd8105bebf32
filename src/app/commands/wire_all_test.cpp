/*
 * Pins the set of commands the page can call: it wires a fresh table the way start-up does and
 * compares the names that got a body with a hand-kept list. A second case sends an unknown name
 * through the dispatcher. Adding, renaming or dropping a command needs the same change in the
 * list.
 */
#include "app/commands/wire_all.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/commands/commands_fixture.h"

namespace till::app {
namespace {

// The rows wired in this build: every row of the table.
const std::set<std::string> kWired = {
    // bridge
    "app_quit", "boot_snapshot", "lite_state", "system_info", "window_fullscreen_default",
    "window_minimize", "window_show",
    // settings and log
    "config_get", "config_set", "file_save", "folder_open", "log_save", "log_write",
    // local store
    "journal_printed", "journal_put", "ldb_counter_next", "ldb_meta_get", "ldb_meta_set",
    "ldb_order_get", "ldb_order_put", "ldb_order_stream_put", "ldb_orders_get", "ldb_orders_put",
    "ldb_ref_get", "ldb_ref_put", "numbers_take", "outbox_apply", "outbox_claim", "outbox_counts",
    "outbox_dismiss", "outbox_enqueue", "outbox_issues", "outbox_list", "outbox_of_shift",
    "outbox_purge", "outbox_release", "outbox_reset_sending", "outbox_retry",
    "outbox_unsent_orders", "outbox_view", "table_drafts_load", "table_drafts_put",
    // operations
    "op_submit",
    // offline passes and attendance
    "attendance_code", "attendance_secret_clear", "attendance_secret_info", "pass_apply_roster",
    "pass_clear", "pass_forget", "pass_list", "pass_open", "pass_release", "pass_seal", "pass_sign",
    // printer output and the stub printer
    "print_document", "print_test", "printer_health", "system_printers", "stub_clear",
    "stub_receipts", "stub_start", "stub_status", "stub_stop",
    // print loop
    "heartbeat_extras", "print_guest_local", "print_kitchen_local", "print_loop_wake",
    "print_render_answer", "print_render_listening", "print_reprint", "print_status",
    // server connection
    "device_forget", "device_pair", "device_status", "net_request", "net_stream_close",
    "net_stream_open",
    // photo cache
    "photo_keys", "photo_put", "photo_want",
    // native sync
    "numbers_refill", "sync_session", "sync_state", "sync_wake",
    // the system's zone rules for the page
    "zone_rules"};

// Set equality works both ways: a listed name without a body fails, and so does a wired name
// absent from the list.
TEST(WireAllCommands, WiresExactlyTheRowsOfTheBuiltSubsystems) {
  CommandTable table;
  wire_all_commands(table);
  std::set<std::string> wired;
  for (const auto& row : table.rows()) {
    // A row may stand in the table without a body, and the dispatcher answers such a row as not
    // found, so only rows with a body count as wired.
    if (table.body(row.name)) wired.insert(row.name);
  }
  EXPECT_EQ(wired, kWired);
  // The dispatcher looks a call up with find before it asks for the body, so each listed name has
  // to be reachable that way too.
  for (const auto& name : kWired) EXPECT_NE(table.find(name), nullptr) << name;
}

class UnknownRows : public testing::CommandsFixture {};

// The refusal repeats the name the page sent, which shows a mistyped command at once.
TEST_F(UnknownRows, AnswerCommandNotFound) {
  EXPECT_EQ(call("print_everything"), "!\"Command print_everything not found\"");
}

}  // namespace
}  // namespace till::app
