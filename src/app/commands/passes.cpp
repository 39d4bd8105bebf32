// Offline passes and attendance rows. The pass store's rows (state "db") fail with the database's
// open failure when till.sqlite did not open, and otherwise run their body as one unit on the
// blocking pool; pass_open and pass_seal also reach PassKeys and the PassPepper through the
// application handle. pass_sign and pass_release answer at once on the window's thread. The
// attendance rows need no database: their units work on AttendanceStore.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/blocking.h"
#include "app/commands/areas.h"
#include "app/commands/states.h"
#include "attendance/attendance.h"
#include "attendance/attendance_commands.h"
#include "offline_pass/pass_pepper.h"
#include "offline_pass/pass_store.h"
#include "pass_keys/pass_commands.h"
#include "pass_keys/pass_keys.h"

namespace till::app {

namespace {

Answer to_answer(const pass_commands::Answer& a) {
  if (!a) return answer_failure(a.error());
  return answer_value(a.value());
}

// Wires a pass-store row: `make_unit(inv)` reads the arguments and returns the unit that runs with
// the database on the blocking pool.
template <class MakeUnit>
void wire_db(CommandTable& table, std::string_view name, const char* not_completed,
             MakeUnit make_unit) {
  table.wire(name, [make_unit, not_completed](Invocation& inv) {
    auto db = inv.in.state<DbState>("db");
    db_state_command(inv, db->db, not_completed, make_unit(inv));
  });
}

template <class Unit>
void wire_attendance(CommandTable& table, std::string_view name, const char* not_completed,
                     Unit unit) {
  table.wire(name, [unit, not_completed](Invocation& inv) {
    auto store = required_state<attendance::AttendanceStore>(inv.app);
    std::uint64_t step = inv.in.has("step") ? inv.in.get<std::uint64_t>("step") : 0;
    answer_from_unit(inv, NotCompleted::fixed(not_completed),
                     [store, step, unit] { return to_answer(unit(*store, step)); });
  });
}

}  // namespace

void wire_pass_commands(CommandTable& table) {
  table.record_type<offline_pass::SealInput>(
      "SealInput", [](const json::Json& v) { return offline_pass::read_seal_input(v); });
  table.record_type<offline_pass::RosterEntry>(
      "RosterEntry", [](const json::Json& v) { return offline_pass::read_roster_entry(v); });

  wire_db(table, "pass_list", pass_commands::kPassListNotCompleted, [](Invocation&) {
    return [](localdb::SharedDb& db) { return to_answer(pass_commands::pass_list(db)); };
  });
  wire_db(table, "pass_clear", pass_commands::kPassClearNotCompleted, [](Invocation&) {
    return [](localdb::SharedDb& db) { return to_answer(pass_commands::pass_clear(db)); };
  });
  wire_db(table, "pass_forget", pass_commands::kPassForgetNotCompleted, [](Invocation& inv) {
    return [id = inv.in.take<std::string>("membershipId")](localdb::SharedDb& db) {
      return to_answer(pass_commands::pass_forget(db, id));
    };
  });
  wire_db(table, "pass_apply_roster", pass_commands::kPassApplyRosterNotCompleted,
          [](Invocation& inv) {
            return [roster = inv.in.take<std::vector<offline_pass::RosterEntry>>("roster")](
                       localdb::SharedDb& db) {
              return to_answer(pass_commands::pass_apply_roster(db, roster));
            };
          });
  wire_db(table, "pass_open", pass_commands::kPassOpenNotCompleted, [](Invocation& inv) {
    return [keys = required_state<pass_keys::PassKeys>(inv.app),
            pepper = required_state<offline_pass::PassPepper>(inv.app),
            id = inv.in.take<std::string>("membershipId"), pin = inv.in.take<std::string>("pin"),
            device = inv.in.take<std::string>("deviceId")](localdb::SharedDb& db) {
      return to_answer(pass_commands::pass_open(db, *keys, *pepper, id, pin, device));
    };
  });
  wire_db(table, "pass_seal", pass_commands::kPassSealNotCompleted, [](Invocation& inv) {
    return [keys = required_state<pass_keys::PassKeys>(inv.app),
            pepper = required_state<offline_pass::PassPepper>(inv.app),
            input = inv.in.take<offline_pass::SealInput>("input"),
            pin = inv.in.take<std::string>("pin"),
            handle = inv.in.take<std::string>("handle")](localdb::SharedDb& db) {
      return to_answer(pass_commands::pass_seal(db, *keys, *pepper, input, pin, handle));
    };
  });
  table.wire("pass_sign", [](Invocation& inv) {
    auto keys = inv.in.state<pass_keys::PassKeys>("keys");
    auto sig = pass_commands::pass_sign(*keys, inv.in.get<std::string>("handle"),
                                        inv.in.get<std::string>("message"));
    if (!sig) {
      inv.reply.fail(sig.error());
      return;
    }
    inv.reply.ok(json::OrderedJson(sig.value()));
  });
  table.wire("pass_release", [](Invocation& inv) {
    pass_commands::pass_release(*inv.in.state<pass_keys::PassKeys>("keys"),
                                inv.in.get<std::string>("handle"));
    inv.reply.ok_null();
  });

  wire_attendance(table, "attendance_code", attendance_commands::kAttendanceCodeNotCompleted,
                  [](attendance::AttendanceStore& s, std::uint64_t step) {
                    return attendance_commands::attendance_code(s, step);
                  });
  wire_attendance(table, "attendance_secret_info",
                  attendance_commands::kAttendanceSecretInfoNotCompleted,
                  [](attendance::AttendanceStore& s, std::uint64_t) {
                    return attendance_commands::attendance_secret_info(s);
                  });
  wire_attendance(table, "attendance_secret_clear",
                  attendance_commands::kAttendanceSecretClearNotCompleted,
                  [](attendance::AttendanceStore& s, std::uint64_t) {
                    return attendance_commands::attendance_secret_clear(s);
                  });
}

}  // namespace till::app
