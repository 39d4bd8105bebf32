// The offline pass store: one sealed pass per member in `staff_offline` and the till-wide list of
// wrong offline PINs in `device_login_failures`, with the records that cross the command bridge
// (SealInput, RosterEntry, OfflinePassRow), sealing, the PIN check with its lockouts, listing,
// roster application, forgetting and wiping.
//
// Every operation comes as a body that works on the raw connection of a lock its caller holds, and
// an entry point named like the body with "_locked" that locks the shared connection for the whole
// operation. Entry points run on the blocking pool; the bodies are for callers that already hold
// the lock (and for tests). The "_locked" seal is entered while the opened-pass keys are locked:
// the order is always opened-pass keys first, connection second.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/secret.h"
#include "json/json.h"
#include "offline_pass/pass_crypto.h"
#include "offline_pass/pass_db.h"

namespace till::offline_pass {

// Argument of sealing (`pass_seal`'s `input`).
struct SealInput {
  std::string membership_id;
  std::string name;
  json::Json grants;  // any value, null allowed
  std::string pass_id;
  std::optional<std::int64_t> pin_version;
  std::int64_t expires_at = 0;
  std::string device_id;
};

// One element of the server's roster.
struct RosterEntry {
  std::string membership_id;
  std::string name;
  std::optional<json::Json> grants;  // absent and null both mean "none given"
  std::optional<std::int64_t> pin_version;
};

// One element of the pass list.
struct OfflinePassRow {
  std::string membership_id;
  std::string name;
  json::Json grants;
  std::optional<std::int64_t> pin_version;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
  std::optional<std::int64_t> locked_until;
  std::optional<std::int64_t> last_online_login_at;
};

// Readers of the records: a JSON object by member name (other members ignored), or an array in
// member order. The failure is the reader's reason ("missing field `passId`", "invalid type: ...").
Result<SealInput> read_seal_input(const json::Json& v);
Result<RosterEntry> read_roster_entry(const json::Json& v);
// A JSON array of RosterEntry; the reason names the first bad element's fault.
Result<std::vector<RosterEntry>> read_roster(const json::Json& v);

// {membershipId, name, grants, pinVersion, issuedAt, expiresAt, lockedUntil, lastOnlineLoginAt}.
json::OrderedJson write_offline_pass_row(const OfflinePassRow& row);
json::OrderedJson write_offline_pass_rows(const std::vector<OfflinePassRow>& rows);

// Result of a PIN check.
struct PassCheck {
  enum class Status { Ok, Wrong, Locked, Expired, NoPass, Stale };
  Status status = Status::NoPass;
  // Ok: the opened secret and the row's pass id, name, grants and expiry.
  SecretString secret;
  std::string pass_id;
  std::string name;
  json::Json grants;
  std::int64_t expires_at = 0;
  // Wrong.
  std::int64_t attempts_left = 0;
  // Locked: until, and scope "person" or "device".
  std::int64_t until = 0;
  std::string scope;
  // Stale: "device" or "key".
  std::string reason;

  static PassCheck wrong(std::int64_t left);
  static PassCheck locked(std::int64_t until, std::string scope);
  static PassCheck of(Status s);
  static PassCheck stale(std::string reason);
};

// The answer the page receives for every status but Ok, in the record's member order. An Ok
// check is written with its handle in place of the secret:
// {status "ok", handle, passId, name, grants, expiresAt}. The secret is never written.
json::OrderedJson write_pass_check(const PassCheck& check);
json::OrderedJson write_pass_opened(const PassCheck& check, std::string_view handle);

// Constants of the PIN check, in milliseconds.
inline constexpr std::int64_t kFailureRecordsKeptMs = 86400000;
inline constexpr std::int64_t kDeviceWindowMs = 900000;
inline constexpr std::int64_t kDeviceThreshold = 20;
inline constexpr std::int64_t kPersonAttempts = 5;
inline constexpr std::int64_t kPersonLockMs = 900000;
inline constexpr std::int64_t kMaxPassLifetimeMs = 1209600000;

// What the "_locked" entry points use: the wall clock they read after taking the lock, and the
// Argon2id cost of new seals (64 MiB, 3 passes, 1 lane; tests make it cheaper).
struct PassStoreConfig {
  const Clock* clock = &system_clock();
  KdfParams seal_params{};
};

// Bodies (on a locked connection).
Result<std::vector<OfflinePassRow>> list_offline_passes(sqlite3* db);
Result<std::uint64_t> apply_pass_roster(sqlite3* db, const std::vector<RosterEntry>& roster);
Status delete_offline_pass(sqlite3* db, std::string_view membership_id);
Status wipe_offline_passes(sqlite3* db);
Status seal_offline_pass(sqlite3* db, const SecretBytes& pepper, const SealInput& input,
                         std::string_view pin, const SecretString& secret, const KdfParams& params,
                         std::int64_t now);
Result<PassCheck> open_offline_pass(sqlite3* db, const SecretBytes& pepper,
                                    std::string_view membership_id, std::string_view pin,
                                    std::string_view device_id, std::int64_t now);
// The end of a till-wide lockout in force at `now`, or nothing.
Result<std::optional<std::int64_t>> device_lockout_until(sqlite3* db, std::int64_t now);
// True unless the two are byte-identical.
bool device_id_differs(std::string_view device_id, std::string_view stored);

// Entry points (lock the shared connection for the whole operation).
Result<std::vector<OfflinePassRow>> list_offline_passes_locked(SharedDb& db);
Result<std::uint64_t> apply_pass_roster_locked(SharedDb& db,
                                               const std::vector<RosterEntry>& roster);
Status delete_offline_pass_locked(SharedDb& db, std::string_view membership_id);
Status wipe_offline_passes_locked(SharedDb& db);
Status seal_offline_pass_locked(SharedDb& db, const SecretBytes& pepper, const SealInput& input,
                                std::string_view pin, const SecretString& secret,
                                const PassStoreConfig& config = {});
Result<PassCheck> open_offline_pass_locked(SharedDb& db, const SecretBytes& pepper,
                                           std::string_view membership_id, std::string_view pin,
                                           std::string_view device_id,
                                           const PassStoreConfig& config = {});

}  // namespace till::offline_pass
