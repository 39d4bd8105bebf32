// Offline passes and attendance rows. The pass store's rows (state "db") fail with the database's
// open failure when till.sqlite did not open, and otherwise run their body as one unit on the
// blocking pool; pass_open and pass_seal also reach PassKeys and the PassPepper through the
// application handle. pass_sign and pass_release answer at once on the window's thread. The
// attendance rows need no database: their units work on AttendanceStore.
#include "app/commands/passes.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/blocking.h"
#include "app/commands/areas.h"
#include "app/commands/states.h"
#include "app/texts.h"
#include "pass_keys/pin_passes.h"

namespace till::app {

// The handle must stand for the same pass as the input: sealing pass-2 with a handle installed for
// pass-1 is refused and stores nothing. A malformed PIN or a released handle is refused too.
// Sealing does not use the handle up, so the caller can go on signing with it and remains the one
// to release it.
JsonAnswer pass_seal(offline_pass::SharedDb& db, pass_keys::PassKeys& keys,
                     offline_pass::PassPepper& pepper, const offline_pass::SealInput& input,
                     std::string_view pin, std::string_view handle) {
  auto sealed = pass_keys::seal_pass_with_pin(db, keys, pepper, input, pin, handle);
  if (!sealed) return fail(std::move(sealed).error());
  return json::OrderedJson(nullptr);
}

// A check that ran is an answer even when it refuses: a wrong PIN gives status "wrong" with the
// attempts left. A failure means there is no verdict to give, for example a malformed PIN, an
// unreadable pepper, or a right PIN whose secret could not be installed in the keys.
JsonAnswer pass_open(offline_pass::SharedDb& db, pass_keys::PassKeys& keys,
                     offline_pass::PassPepper& pepper, std::string_view membership_id,
                     std::string_view pin, std::string_view device_id,
                     const offline_pass::PassStoreConfig& config) {
  auto opened =
      pass_keys::open_pass_with_pin(db, keys, pepper, membership_id, pin, device_id, config);
  if (!opened) return fail(std::move(opened).error());
  // Only an Ok check has a handle to pass on. The other statuses, such as noPass, wrong, stale or
  // locked, are written from the check alone.
  if (opened->check.status != offline_pass::PassCheck::Status::Ok) {
    return offline_pass::write_pass_check(opened->check);
  }
  return offline_pass::write_pass_opened(opened->check, opened->handle);
}

// An empty store gives an empty array, not null.
JsonAnswer pass_list(offline_pass::SharedDb& db) {
  auto rows = offline_pass::list_offline_passes_locked(db);
  if (!rows) return fail(std::move(rows).error());
  return offline_pass::write_offline_pass_rows(*rows);
}

// A membership without a pass also answers null, so the page may repeat the call.
JsonAnswer pass_forget(offline_pass::SharedDb& db, std::string_view membership_id) {
  auto r = offline_pass::delete_offline_pass_locked(db, membership_id);
  if (!r) return fail(std::move(r).error());
  return json::OrderedJson(nullptr);
}

// Wiping also empties the device's record of failed logins, so a device locked by too many wrong
// PINs answers noPass afterwards instead of locked.
JsonAnswer pass_clear(offline_pass::SharedDb& db) {
  auto r = offline_pass::wipe_offline_passes_locked(db);
  if (!r) return fail(std::move(r).error());
  return json::OrderedJson(nullptr);
}

// An empty roster is not a no-op: with one pass stored for m1 it removes that pass and answers 1.
// A caller that failed to fetch the roster must not pass an empty list in its place.
JsonAnswer pass_apply_roster(offline_pass::SharedDb& db,
                             const std::vector<offline_pass::RosterEntry>& roster) {
  auto removed = offline_pass::apply_pass_roster_locked(db, roster);
  if (!removed) return fail(std::move(removed).error());
  return json::OrderedJson(*removed);
}

// Only a failed load is a failure. No stored key and a key that yields no code both answer null,
// so the page cannot tell these two apart.
JsonAnswer attendance_code(attendance::AttendanceStore& store, std::uint64_t step) {
  auto key = attendance::load_attendance_key(store);
  if (!key) return fail(std::move(key).error());
  if (!*key) return json::OrderedJson(nullptr);
  // The first dereference unwraps the load result, the second the key inside it; both were checked
  // above.
  auto code = attendance::attendance_code_for_step(**key, step);
  if (!code) return json::OrderedJson(nullptr);
  return json::OrderedJson(*code);
}

// Picks out two members by name instead of writing the whole key, which keeps the secret out of
// the answer. A member added here goes to the page.
JsonAnswer attendance_secret_info(attendance::AttendanceStore& store) {
  auto key = attendance::load_attendance_key(store);
  if (!key) return fail(std::move(key).error());
  if (!*key) return json::OrderedJson(nullptr);
  json::OrderedJson info = json::OrderedJson::object();
  info["publicId"] = (*key)->p;
  info["version"] = (*key)->v;
  return info;
}

// Answers null as well when there was no key to clear.
JsonAnswer attendance_secret_clear(attendance::AttendanceStore& store) {
  auto r = attendance::clear_attendance_key(store);
  if (!r) return fail(std::move(r).error());
  return json::OrderedJson(nullptr);
}

namespace {

// Carries a body's own outcome to the dispatcher. The not-completed texts do not pass through
// here: they belong to the wiring and are used when a unit gives no outcome at all.
Answer to_answer(const JsonAnswer& a) {
  if (!a) return answer_failure(a.error());
  return answer_value(a.value());
}

// Wires a pass-store row: `make_unit(inv)` reads the arguments and returns the unit that runs with
// the database on the blocking pool.
template <class MakeUnit>
void wire_db(CommandTable& table, std::string_view name, const char* not_completed,
             MakeUnit make_unit) {
  // The handler outlives this call, so it copies make_unit and the pointer. The text behind
  // not_completed must therefore live as long as the table, as the constants in texts do.
  table.wire(name, [make_unit, not_completed](Invocation& inv) {
    auto db = inv.in.state<DbState>("db");
    // make_unit runs before db_state_command is entered, so the arguments are read even when the
    // database did not open. The unit it returns runs later on another thread and must own its
    // data, without referring to inv.
    db_state_command(inv, db->db, not_completed, make_unit(inv));
  });
}

template <class Unit>
void wire_attendance(CommandTable& table, std::string_view name, const char* not_completed,
                     Unit unit) {
  table.wire(name, [unit, not_completed](Invocation& inv) {
    auto store = required_state<attendance::AttendanceStore>(inv.app);
    // The three attendance rows share this wiring but only attendance_code uses a step; the others
    // are called without one and ignore the 0.
    std::uint64_t step = inv.in.has("step") ? inv.in.get<std::uint64_t>("step") : 0;
    // The unit holds its own copy of the store handle and the step, so nothing in it depends on
    // inv once it is queued.
    answer_from_unit(inv, NotCompleted::fixed(not_completed),
                     [store, step, unit] { return to_answer(unit(*store, step)); });
  });
}

}  // namespace

void wire_pass_commands(CommandTable& table) {
  // Readers for the record types that rows below take as arguments: pass_seal takes one SealInput,
  // pass_apply_roster a vector of RosterEntry.
  table.record_type<offline_pass::SealInput>(
      "SealInput", [](const json::Json& v) { return offline_pass::read_seal_input(v); });
  table.record_type<offline_pass::RosterEntry>(
      "RosterEntry", [](const json::Json& v) { return offline_pass::read_roster_entry(v); });

  wire_db(table, "pass_list", texts::kPassListNotRead, [](Invocation&) {
    return [](localdb::SharedDb& db) { return to_answer(pass_list(db)); };
  });
  wire_db(table, "pass_clear", texts::kPassesNotDeleted, [](Invocation&) {
    return [](localdb::SharedDb& db) { return to_answer(pass_clear(db)); };
  });
  // take moves the id into the unit, which keeps the string alive for the string_view that
  // pass_forget receives.
  wire_db(table, "pass_forget", texts::kPassNotDeleted, [](Invocation& inv) {
    return [id = inv.in.take<std::string>("membershipId")](localdb::SharedDb& db) {
      return to_answer(pass_forget(db, id));
    };
  });
  wire_db(table, "pass_apply_roster", texts::kRosterNotApplied, [](Invocation& inv) {
    return [roster = inv.in.take<std::vector<offline_pass::RosterEntry>>("roster")](
               localdb::SharedDb& db) { return to_answer(pass_apply_roster(db, roster)); };
  });
  // Both states are looked up here, while inv is at hand, and the unit keeps the handles until it
  // runs. No configuration is passed on, so the check runs with the default PassStoreConfig; only
  // direct callers such as the tests supply a clock or other KDF parameters.
  wire_db(table, "pass_open", texts::kPinCheckInterrupted, [](Invocation& inv) {
    return [keys = required_state<pass_keys::PassKeys>(inv.app),
            pepper = required_state<offline_pass::PassPepper>(inv.app),
            id = inv.in.take<std::string>("membershipId"), pin = inv.in.take<std::string>("pin"),
            device = inv.in.take<std::string>("deviceId")](localdb::SharedDb& db) {
      return to_answer(pass_open(db, *keys, *pepper, id, pin, device));
    };
  });
  wire_db(table, "pass_seal", texts::kPassNotSaved, [](Invocation& inv) {
    return [keys = required_state<pass_keys::PassKeys>(inv.app),
            pepper = required_state<offline_pass::PassPepper>(inv.app),
            input = inv.in.take<offline_pass::SealInput>("input"),
            pin = inv.in.take<std::string>("pin"),
            handle = inv.in.take<std::string>("handle")](localdb::SharedDb& db) {
      return to_answer(pass_seal(db, *keys, *pepper, input, pin, handle));
    };
  });
  // Wired without wire_db, so signing keeps working when the local database did not open or the
  // blocking pool has stopped. The arguments are used before the handler returns, so nothing has
  // to be moved out of inv.
  table.wire("pass_sign", [](Invocation& inv) {
    auto keys = inv.in.state<pass_keys::PassKeys>("keys");
    auto sig = pass_keys::sign_with_pass(*keys, inv.in.get<std::string>("handle"),
                                         inv.in.get<std::string>("message"));
    if (!sig) {
      inv.reply.fail(sig.error());
      return;
    }
    inv.reply.ok(json::OrderedJson(sig.value()));
  });
  // Releasing reports no outcome: an unknown, already released or empty handle is answered with
  // null too. After this, pass_sign with the handle fails with the closed-pass text.
  table.wire("pass_release", [](Invocation& inv) {
    pass_keys::release_pass_handle(*inv.in.state<pass_keys::PassKeys>("keys"),
                                   inv.in.get<std::string>("handle"));
    inv.reply.ok_null();
  });

  wire_attendance(
      table, "attendance_code", texts::kAttendanceCodeFailed,
      [](attendance::AttendanceStore& s, std::uint64_t step) { return attendance_code(s, step); });
  wire_attendance(
      table, "attendance_secret_info", texts::kAttendanceKeyNotRead,
      [](attendance::AttendanceStore& s, std::uint64_t) { return attendance_secret_info(s); });
  wire_attendance(
      table, "attendance_secret_clear", texts::kAttendanceKeyNotDeleted,
      [](attendance::AttendanceStore& s, std::uint64_t) { return attendance_secret_clear(s); });
}

}  // namespace till::app
