/*
 * Carries out the pass commands by chaining calls on the pepper, the pass database and the opened
 * secrets, then turning the outcome into JSON or a failure text. In each chain the first failure
 * ends the command with that step's own text. Sealing and opening need the pepper; listing,
 * forgetting, clearing and the roster use only the database; signing and releasing use only
 * PassKeys. The handle answered by pass_open is what later calls to pass_sign and pass_release
 * take.
 */
#include "pass_keys/pass_commands.h"

namespace till::pass_commands {

Answer pass_seal(offline_pass::SharedDb& db, pass_keys::PassKeys& keys,
                 offline_pass::PassPepper& pepper, const offline_pass::SealInput& input,
                 std::string_view pin, std::string_view handle) {
  // Fetched first, so that without a pepper the command ends before the keys or the database are
  // touched.
  auto p = pepper.get_pass_pepper_with_timeout();
  if (!p) return fail(std::move(p).error());
  auto sealed = pass_keys::seal_pass_with_handle(keys, handle, input, pin, *p, db);
  if (!sealed) return fail(std::move(sealed).error());
  // Success has nothing to report, so the answer is a JSON null; a failure is the error side of
  // the result, never a null.
  return json::OrderedJson(nullptr);
}

Answer pass_open(offline_pass::SharedDb& db, pass_keys::PassKeys& keys,
                 offline_pass::PassPepper& pepper, std::string_view membership_id,
                 std::string_view pin, std::string_view device_id,
                 const offline_pass::PassStoreConfig& config) {
  // Without the pepper no PIN is checked, so nothing is counted against the member.
  auto p = pepper.get_pass_pepper_with_timeout();
  if (!p) return fail(std::move(p).error());
  auto check =
      offline_pass::open_offline_pass_locked(db, *p, membership_id, pin, device_id, config);
  if (!check) return fail(std::move(check).error());
  // A check that completed with a status other than Ok is still an ordinary answer and not a
  // failure. It returns here, before a secret is installed or a handle exists.
  if (check->status != offline_pass::PassCheck::Status::Ok) {
    return offline_pass::write_pass_check(*check);
  }
  // The connection lock is released before the secret is installed (keys first, store second).
  auto handle = pass_keys::install_pass_secret(keys, check->pass_id, check->secret.view());
  // Wiped before the handle is tested, so this copy is cleared whether or not the installation
  // succeeded. The view passed above must not be used after this point.
  check->secret.wipe();
  if (!handle) return fail(std::move(handle).error());
  // Needs the rest of the check after the wipe; the caller receives the handle in place of the
  // secret.
  return offline_pass::write_pass_opened(*check, *handle);
}

Answer pass_list(offline_pass::SharedDb& db) {
  auto rows = offline_pass::list_offline_passes_locked(db);
  if (!rows) return fail(std::move(rows).error());
  return offline_pass::write_offline_pass_rows(*rows);
}

// Works on the database alone. Opened secrets live in PassKeys, which this command does not
// receive, and a handle is given up through pass_release.
Answer pass_forget(offline_pass::SharedDb& db, std::string_view membership_id) {
  auto r = offline_pass::delete_offline_pass_locked(db, membership_id);
  if (!r) return fail(std::move(r).error());
  return json::OrderedJson(nullptr);
}

Answer pass_clear(offline_pass::SharedDb& db) {
  auto r = offline_pass::wipe_offline_passes_locked(db);
  if (!r) return fail(std::move(r).error());
  return json::OrderedJson(nullptr);
}

// Unlike forgetting and clearing, which answer null, this passes on the value the store returned
// for the roster.
Answer pass_apply_roster(offline_pass::SharedDb& db,
                         const std::vector<offline_pass::RosterEntry>& roster) {
  auto removed = offline_pass::apply_pass_roster_locked(db, roster);
  if (!removed) return fail(std::move(removed).error());
  return json::OrderedJson(*removed);
}

// The result goes through unchanged: the bare text of the proof or the failure text, without a
// JSON wrapping.
Result<std::string> pass_sign(pass_keys::PassKeys& keys, std::string_view handle,
                              std::string_view message) {
  return pass_keys::sign_with_pass(keys, handle, message);
}

// Has no result, so a caller learns nothing about whether the handle was open.
void pass_release(pass_keys::PassKeys& keys, std::string_view handle) {
  pass_keys::release_pass_handle(keys, handle);
}

}  // namespace till::pass_commands
