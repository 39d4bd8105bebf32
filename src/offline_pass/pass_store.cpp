/*
 * Keeps the sealed passes in staff_offline, one row per membership, and the times of wrong PINs in
 * device_login_failures. Sealing encrypts a secret under a key derived from PIN, salt and pepper,
 * then writes the row; opening derives the key again from the row's own parameters and takes a
 * failed decryption as a wrong PIN. Two lockouts rest on these tables: one per person, held in the
 * row, and one for the whole till, computed from the failure times. Functions taking a raw
 * sqlite3* expect the caller to hold the connection; the _locked entry points at the end take the
 * lock themselves.
 */
#include "offline_pass/pass_store.h"

#include <algorithm>

#include "core/utf8.h"
#include "offline_pass/codec.h"
#include "offline_pass/sql.h"
#include "offline_pass/texts.h"

namespace till::offline_pass {

using sql::Stmt;

namespace {

// Grants text that does not parse becomes null instead of an error, so one damaged column fails
// neither a listing nor an opening.
json::Json grants_from_text(const std::string& text) {
  auto v = json::parse(text);
  return v ? std::move(v).value() : json::Json(nullptr);
}

// Locks the shared connection and runs body(raw connection); the poisoned-lock text otherwise.
template <class F>
auto with_lock(SharedDb& db, F body) -> decltype(body(static_cast<sqlite3*>(nullptr))) {
  // The lock lives until body has returned, so everything body does is one step to other users of
  // the connection. The raw pointer must not be kept beyond body.
  auto lock = db.lock();
  if (!lock) return fail(std::move(lock).error());
  return body(lock->conn().raw());
}

}  // namespace

// ---- Listing, roster, forgetting, wiping ----

Result<std::vector<OfflinePassRow>> list_offline_passes(sqlite3* db) {
  // Expired and locked passes are listed too, with the times that tell them apart. The sealed
  // secret, salt and key check are not selected. A column that cannot be read fails the whole
  // listing, so a caller never gets a shortened one.
  Stmt st(db,
          "SELECT membership_id, name, grants, pin_version, issued_at, expires_at, locked_until, "
          "last_online_login_at FROM staff_offline ORDER BY name");
  std::vector<OfflinePassRow> rows;
  for (;;) {
    auto more = st.step();
    if (!more) return fail(std::move(more).error());
    if (!*more) break;
    OfflinePassRow row;
    auto id = st.text(0);
    if (!id) return fail(std::move(id).error());
    auto name = st.text(1);
    if (!name) return fail(std::move(name).error());
    auto grants = st.text(2);
    if (!grants) return fail(std::move(grants).error());
    auto pin_version = st.opt_i64(3);
    if (!pin_version) return fail(std::move(pin_version).error());
    auto issued = st.i64(4);
    if (!issued) return fail(std::move(issued).error());
    auto expires = st.i64(5);
    if (!expires) return fail(std::move(expires).error());
    auto locked = st.opt_i64(6);
    if (!locked) return fail(std::move(locked).error());
    auto last = st.opt_i64(7);
    if (!last) return fail(std::move(last).error());
    row.membership_id = std::move(id).value();
    row.name = std::move(name).value();
    row.grants = grants_from_text(*grants);
    row.pin_version = *pin_version;
    row.issued_at = *issued;
    row.expires_at = *expires;
    row.locked_until = *locked;
    row.last_online_login_at = *last;
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// Brings the stored passes in line with the roster and returns how many were deleted. A pass goes
// when its person is not in the roster or when the PIN version changed; the others get the
// roster's name and grants. People without a stored pass are ignored, as only sealing creates
// rows. It must run inside a transaction, because a failure midway leaves earlier changes for the
// caller to roll back.
Result<std::uint64_t> apply_roster_in_transaction(sqlite3* db,
                                                  const std::vector<RosterEntry>& roster) {
  struct Stored {
    std::string membership_id;
    std::optional<std::int64_t> pin_version;
  };
  // The rows are copied out and the query ends with the block, since SQLite leaves it undefined
  // whether a running SELECT sees rows changed under it.
  std::vector<Stored> stored;
  {
    Stmt st(db, "SELECT membership_id, pin_version FROM staff_offline");
    for (;;) {
      auto more = st.step();
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      auto id = st.text(0);
      if (!id) return fail(std::move(id).error());
      auto version = st.opt_i64(1);
      if (!version) return fail(std::move(version).error());
      stored.push_back({std::move(id).value(), *version});
    }
  }
  std::uint64_t removed = 0;
  for (const Stored& pass : stored) {
    // The first entry wins if the roster names a membership twice. An empty roster matches nobody
    // and so deletes every pass.
    auto match = std::find_if(roster.begin(), roster.end(), [&](const RosterEntry& e) {
      return e.membership_id == pass.membership_id;
    });
    // Only two known, different versions count as a change: stored 3 against 4 deletes the pass,
    // while 3 against none, or none against 4, keeps it. A pass sealed under the former PIN would
    // otherwise go on opening with it.
    const bool pin_changed = match != roster.end() && pass.pin_version && match->pin_version &&
                             *pass.pin_version != *match->pin_version;
    if (match == roster.end() || pin_changed) {
      Stmt del(db, "DELETE FROM staff_offline WHERE membership_id = ?1");
      del.bind_text(1, pass.membership_id);
      if (auto r = del.run(); !r) return fail(std::move(r).error());
      ++removed;
      continue;
    }
    Stmt up(db,
            "UPDATE staff_offline SET name = ?2, grants = COALESCE(?3, grants), "
            "pin_version = COALESCE(pin_version, ?4) WHERE membership_id = ?1");
    // COALESCE works in opposite directions here. Roster grants replace the stored ones unless
    // they are NULL, whereas the roster's PIN version only fills an empty column. A pass stored
    // without a version thus takes on 4 now and is deleted once the roster says 5.
    up.bind_text(1, pass.membership_id).bind_text(2, match->name);
    up.bind_opt_text(3, match->grants
                            ? std::optional<std::string>(json::write_canonical(*match->grants))
                            : std::nullopt);
    up.bind_opt_i64(4, match->pin_version);
    if (auto r = up.run(); !r) return fail(std::move(r).error());
  }
  return removed;
}

}  // namespace

// All or nothing: either the whole roster takes effect or no row changes. The connection must not
// be in a transaction already, since SQLite refuses a nested BEGIN.
Result<std::uint64_t> apply_pass_roster(sqlite3* db, const std::vector<RosterEntry>& roster) {
  if (auto r = sql::exec(db, "BEGIN"); !r) return fail(std::move(r).error());
  auto removed = apply_roster_in_transaction(db, roster);
  // The result of the rollback is dropped so that the caller sees the failure that caused it.
  if (!removed) {
    (void)sql::exec(db, "ROLLBACK");
    return removed;
  }
  if (auto r = sql::exec(db, "COMMIT"); !r) {
    // A commit that failed leaves the transaction open; nothing of the roster may stay.
    if (sqlite3_get_autocommit(db) == 0) (void)sql::exec(db, "ROLLBACK");
    return fail(std::move(r).error());
  }
  return removed;
}

// Forgetting a membership that has no pass succeeds and changes nothing.
Status delete_offline_pass(sqlite3* db, std::string_view membership_id) {
  Stmt st(db, "DELETE FROM staff_offline WHERE membership_id = ?1");
  st.bind_text(1, membership_id);
  return st.run();
}

// The failure times go along with the passes, so a till-wide lockout ends here as well.
Status wipe_offline_passes(sqlite3* db) {
  return sql::exec(db, "DELETE FROM staff_offline; DELETE FROM device_login_failures;");
}

// ---- Sealing ----

namespace {

// What a sealed row holds that depends on neither the database nor the clock: made before the
// connection is locked, so that the costly key derivation keeps no other user of the database
// waiting.
struct SealedParts {
  // Stored in the clear beside the sealed secret: opening needs the same salt to derive the same
  // key.
  SecretBytes salt;
  // Starts with the nonce; xchacha_open() gets no separate one, and opening refuses anything not
  // longer than a nonce.
  std::string sealed;
  // The cost parameters travel with each row, so passes sealed under older settings still open
  // after the settings change.
  std::string kdf;
  // Derived from the pepper alone. It lets opening notice a different pepper before a PIN is
  // tried.
  std::string check;
};

// The cheap checks on PIN, secret and ids come first, so a bad request never pays for a key
// derivation.
Result<SealedParts> seal_parts(const SecretBytes& pepper, const SealInput& input,
                               std::string_view pin, const SecretString& secret,
                               const KdfParams& params) {
  if (!pin_well_formed(pin)) return fail(pass_texts::kBadPin);
  if (secret.empty() || input.pass_id.empty() || input.device_id.empty()) {
    return fail(pass_texts::kSealMissingParts);
  }
  SealedParts parts;
  // Salt and nonce are drawn anew for each sealing, so sealing the same secret with the same PIN
  // twice gives unrelated bytes.
  parts.salt = pass_codec::random_bytes(kSaltBytes);
  const SecretBytes nonce = pass_codec::random_bytes(kNonceBytes);
  auto key = derive_pass_key(pin, parts.salt.data(), parts.salt.size(), pepper, params);
  if (!key) return fail(std::move(key).error());
  // The ids are authenticated but not stored in the sealed bytes. Opening rebuilds this text from
  // its own arguments and the row, so a sealed secret copied to another membership or device does
  // not decrypt.
  const std::string aad = format_pass_aad(input.membership_id, input.pass_id, input.device_id);
  auto sealed = xchacha_seal(*key, nonce.data(), secret.view(), aad);
  if (!sealed) return fail(pass_texts::kEncryptFailed);
  parts.sealed = std::move(*sealed);
  parts.kdf = write_kdf_params(params);
  auto check = compute_key_check(pepper);
  if (!check) return fail(std::move(check).error());
  parts.check = std::move(check).value();
  return parts;
}

// Writes the row, replacing any earlier pass of the same membership completely. Resealing also
// clears the failed attempts and the person's lock, and time ?9 serves both as the issue time and
// as the last online login.
Status store_sealed(sqlite3* db, const SealInput& input, const SealedParts& parts,
                    std::int64_t now) {
  // The requested expiry can shorten a pass but not stretch it past the maximum lifetime. With a
  // maximum of 100 and now at 1000, a request for 1050 stays 1050 and one for 5000 becomes 1100.
  // The comparison is written as a subtraction because now + maximum could overflow.
  const std::int64_t cap =
      now > INT64_MAX - kMaxPassLifetimeMs ? INT64_MAX : now + kMaxPassLifetimeMs;
  const std::int64_t expires_at = std::min(input.expires_at, cap);
  const std::string grants = json::write_canonical(input.grants);

  Stmt st(db,
          "INSERT INTO staff_offline (membership_id, name, grants, pass_id, sealed_secret, salt, "
          "kdf_params, pin_version, issued_at, expires_at,\n"
          "failed_attempts, locked_until, last_online_login_at, device_id, key_check)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0, NULL, ?9, ?11, ?12)\n"
          "ON CONFLICT (membership_id) DO UPDATE SET\n"
          "name = excluded.name, grants = excluded.grants, pass_id = excluded.pass_id, "
          "sealed_secret = excluded.sealed_secret,\n"
          "salt = excluded.salt, kdf_params = excluded.kdf_params, pin_version = "
          "excluded.pin_version, issued_at = excluded.issued_at,\n"
          "expires_at = excluded.expires_at, failed_attempts = 0, locked_until = NULL, "
          "last_online_login_at = excluded.last_online_login_at,\n"
          "device_id = excluded.device_id, key_check = excluded.key_check");
  // The sealed bytes, salt and key check are bound as blobs, since they are raw bytes that may
  // hold zeros or invalid UTF-8.
  st.bind_text(1, input.membership_id)
      .bind_text(2, input.name)
      .bind_text(3, grants)
      .bind_text(4, input.pass_id)
      .bind_blob(5, parts.sealed)
      .bind_blob(6, std::string_view(reinterpret_cast<const char*>(parts.salt.data()),
                                     parts.salt.size()))
      .bind_text(7, parts.kdf)
      .bind_opt_i64(8, input.pin_version)
      .bind_i64(9, now)
      .bind_i64(10, expires_at)
      .bind_text(11, input.device_id)
      .bind_blob(12, parts.check);
  return st.run();
}

}  // namespace

// For callers that already hold the connection; the derivation then runs while they hold it.
// seal_offline_pass_locked() splits the same two halves around the lock.
Status seal_offline_pass(sqlite3* db, const SecretBytes& pepper, const SealInput& input,
                         std::string_view pin, const SecretString& secret, const KdfParams& params,
                         std::int64_t now) {
  auto parts = seal_parts(pepper, input, pin, secret, params);
  if (!parts) return fail(std::move(parts).error());
  return store_sealed(db, input, *parts, now);
}

// ---- PIN check ----

bool device_id_differs(std::string_view device_id, std::string_view stored) {
  // An exact, case-sensitive comparison. Rows without a stored device id skip it, but the device
  // still counts for them through the associated data.
  return device_id != stored;
}

// Returns when the till-wide lockout ends, or nothing when there is none. The query skips the
// newest threshold - 1 failures inside the window; if a row remains, the threshold is reached.
// With a threshold of 3, a window of 100 and failures at 10, 20 and 30, the row is 10 and the
// lockout ends at 110, when only two failures are left in the window.
Result<std::optional<std::int64_t>> device_lockout_until(sqlite3* db, std::int64_t now) {
  Stmt st(db,
          "SELECT at FROM device_login_failures WHERE at > ?1 ORDER BY at DESC LIMIT 1 OFFSET ?2");
  st.bind_i64(1, now - kDeviceWindowMs).bind_i64(2, kDeviceThreshold - 1);
  auto row = st.step();
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<std::int64_t>();
  auto at = st.i64(0);
  if (!at) return fail(std::move(at).error());
  // Later than now whenever a row was found, because the query demands at > now - window.
  return std::optional<std::int64_t>(*at + kDeviceWindowMs);
}

namespace {

struct StoredPass {
  std::string name;
  std::string grants;
  std::string pass_id;
  std::string sealed_secret;
  std::string salt;
  std::string kdf_params;
  std::int64_t expires_at = 0;
  std::int64_t failed_attempts = 0;
  // NULL in this and the two following columns means "no lock" or "nothing to compare", and
  // opening then skips the corresponding step.
  std::optional<std::int64_t> locked_until;
  std::optional<std::string> device_id;
  std::optional<std::string> key_check;
};

// Three outcomes: a failure, a success without a value when the membership has no pass, or the
// complete row.
Result<std::optional<StoredPass>> read_stored_pass(sqlite3* db, std::string_view membership_id) {
  Stmt st(db,
          "SELECT name, grants, pass_id, sealed_secret, salt, kdf_params, expires_at, "
          "failed_attempts, locked_until, device_id, key_check\n"
          "FROM staff_offline WHERE membership_id = ?1");
  st.bind_text(1, membership_id);
  // One step is enough, as the upsert in store_sealed() allows one row per membership.
  auto row = st.step();
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<StoredPass>();
  StoredPass p;
  auto name = st.text(0);
  if (!name) return fail(std::move(name).error());
  auto grants = st.text(1);
  if (!grants) return fail(std::move(grants).error());
  auto pass_id = st.text(2);
  if (!pass_id) return fail(std::move(pass_id).error());
  auto sealed = st.blob(3);
  if (!sealed) return fail(std::move(sealed).error());
  auto salt = st.blob(4);
  if (!salt) return fail(std::move(salt).error());
  auto kdf = st.text(5);
  if (!kdf) return fail(std::move(kdf).error());
  auto expires = st.i64(6);
  if (!expires) return fail(std::move(expires).error());
  auto failed = st.i64(7);
  if (!failed) return fail(std::move(failed).error());
  auto locked = st.opt_i64(8);
  if (!locked) return fail(std::move(locked).error());
  auto device = st.opt_text(9);
  if (!device) return fail(std::move(device).error());
  auto check = st.opt_blob(10);
  if (!check) return fail(std::move(check).error());
  p.name = std::move(name).value();
  p.grants = std::move(grants).value();
  p.pass_id = std::move(pass_id).value();
  p.sealed_secret = std::move(sealed).value();
  p.salt = std::move(salt).value();
  p.kdf_params = std::move(kdf).value();
  p.expires_at = *expires;
  p.failed_attempts = *failed;
  p.locked_until = *locked;
  p.device_id = std::move(device).value();
  p.key_check = std::move(check).value();
  return std::optional<StoredPass>(std::move(p));
}

}  // namespace

// The order of the steps decides what an attempt costs. Only step 13 records a failure; each
// earlier return leaves both counters alone, so a lockout is not prolonged by attempts made during
// it. All times are compared with the one now that was passed in.
Result<PassCheck> open_offline_pass(sqlite3* db, const SecretBytes& pepper,
                                    std::string_view membership_id, std::string_view pin,
                                    std::string_view device_id, std::int64_t now) {
  // 1. The PIN's form, before anything is read or written.
  if (!pin_well_formed(pin)) return fail(pass_texts::kBadPin);

  // 2. Forget failure records older than a day.
  {
    // Runs before the lockout test and for every well-formed PIN, so the table stays small even if
    // nobody opens a pass successfully.
    Stmt prune(db, "DELETE FROM device_login_failures WHERE at < ?1");
    prune.bind_i64(1, now - kFailureRecordsKeptMs);
    if (auto r = prune.run(); !r) return fail(std::move(r).error());
  }

  // 3. Till-wide lockout.
  auto device_lock = device_lockout_until(db, now);
  if (!device_lock) return fail(std::move(device_lock).error());
  // Decided before the pass is looked up, so during a till-wide lockout every membership gets the
  // same answer, whether it has a pass or not.
  if (*device_lock) return PassCheck::locked(**device_lock, "device");

  // 4. The pass.
  auto found = read_stored_pass(db, membership_id);
  if (!found) return fail(std::move(found).error());
  if (!*found) return PassCheck::of(PassCheck::Status::NoPass);
  const StoredPass& pass = **found;

  // 5, 6. Passes that cannot open on this till count nothing.
  if (pass.device_id && device_id_differs(device_id, *pass.device_id)) {
    // The associated data would not match on another device either, and the right PIN would then
    // be counted as a wrong one.
    return PassCheck::stale("device");
  }
  if (pass.key_check && key_check_differs(pepper, *pass.key_check)) {
    // With another pepper even the right PIN derives a different key. Caught here, it is reported
    // as stale instead of using up the person's attempts.
    return PassCheck::stale("key");
  }

  // 7. Person lockout.
  if (pass.locked_until && *pass.locked_until > now) {
    // A lock ending exactly at now is over, since the test is strictly greater.
    return PassCheck::locked(*pass.locked_until, "person");
  }

  // 8. Expiry.
  if (pass.expires_at <= now) return PassCheck::of(PassCheck::Status::Expired);

  // 9, 10. The row's own cost and length, before paying for a derivation.
  auto params = read_kdf_params(pass.kdf_params);
  if (!params) return fail(std::move(params).error());
  // A length equal to the nonce leaves no ciphertext at all. Both failures on this step mean a
  // damaged row and are not counted as wrong PINs.
  if (pass.sealed_secret.size() <= kNonceBytes) return fail(pass_texts::kBadPass);

  // 11, 12. Derive and decrypt.
  auto key = derive_pass_key(pin, reinterpret_cast<const std::uint8_t*>(pass.salt.data()),
                             pass.salt.size(), pepper, *params);
  if (!key) return fail(std::move(key).error());
  const std::string aad = format_pass_aad(membership_id, pass.pass_id, device_id);
  auto plain = xchacha_open(*key, pass.sealed_secret, aad);

  // Authenticated decryption says only that something did not match, so anything that fails here
  // is treated as a wrong PIN.
  if (!plain) {
    // 13. Wrong PIN.
    Stmt record(db, "INSERT INTO device_login_failures (at) VALUES (?1)");
    // The till-wide record is written first and for each wrong PIN, whoever it was tried for, so
    // attempts spread over several people add up.
    record.bind_i64(1, now);
    if (auto r = record.run(); !r) return fail(std::move(r).error());
    // If five attempts were allowed, a stored 3 would give n = 4 and the answer "wrong" with 1
    // left; the next failure gives n = 5 and locks the person.
    const std::int64_t n = pass.failed_attempts + 1;
    if (n >= kPersonAttempts) {
      const std::int64_t until = now + kPersonLockMs;
      Stmt lock(db,
                "UPDATE staff_offline SET failed_attempts = 0, locked_until = ?2 WHERE "
                "membership_id = ?1");
      // The count returns to 0 together with the lock, so the person has the full number of
      // attempts once it ends.
      lock.bind_text(1, membership_id).bind_i64(2, until);
      if (auto r = lock.run(); !r) return fail(std::move(r).error());
      return PassCheck::locked(until, "person");
    }
    Stmt count(db, "UPDATE staff_offline SET failed_attempts = ?2 WHERE membership_id = ?1");
    count.bind_text(1, membership_id).bind_i64(2, n);
    if (auto r = count.run(); !r) return fail(std::move(r).error());
    // Asked again because the failure just recorded may be the one that reaches the till's
    // threshold; the caller then learns of the lockout now and not on the next attempt.
    auto after = device_lockout_until(db, now);
    if (!after) return fail(std::move(after).error());
    if (*after) return PassCheck::locked(**after, "device");
    return PassCheck::wrong(kPersonAttempts - n);
  }

  // 14. Right PIN.
  Stmt reset(db,
             "UPDATE staff_offline SET failed_attempts = 0, locked_until = NULL WHERE "
             "membership_id = ?1");
  // Clears only the person's counters. The till-wide failure times stay, so one right PIN does not
  // wipe out the wrong ones tried for others.
  reset.bind_text(1, membership_id);
  if (auto r = reset.run(); !r) return fail(std::move(r).error());
  // The counters are already reset at this point, since decryption proved the PIN right; a secret
  // that is not UTF-8 text is a fault of the pass, not of the person.
  if (!is_valid_utf8(plain->view())) return fail(pass_texts::kBadPass);
  PassCheck ok = PassCheck::of(PassCheck::Status::Ok);
  ok.secret = std::move(*plain);
  ok.pass_id = pass.pass_id;
  ok.name = pass.name;
  ok.grants = grants_from_text(pass.grants);
  ok.expires_at = pass.expires_at;
  return ok;
}

// ---- Entry points ----

Result<std::vector<OfflinePassRow>> list_offline_passes_locked(SharedDb& db) {
  return with_lock(db, [](sqlite3* c) { return list_offline_passes(c); });
}

Result<std::uint64_t> apply_pass_roster_locked(SharedDb& db,
                                               const std::vector<RosterEntry>& roster) {
  return with_lock(db, [&](sqlite3* c) { return apply_pass_roster(c, roster); });
}

Status delete_offline_pass_locked(SharedDb& db, std::string_view membership_id) {
  return with_lock(db, [&](sqlite3* c) { return delete_offline_pass(c, membership_id); });
}

Status wipe_offline_passes_locked(SharedDb& db) {
  return with_lock(db, [](sqlite3* c) { return wipe_offline_passes(c); });
}

// Expects the pepper to have been fetched beforehand, so a slow credential store does not hold up
// the database either.
Status seal_offline_pass_locked(SharedDb& db, const SecretBytes& pepper, const SealInput& input,
                                std::string_view pin, const SecretString& secret,
                                const PassStoreConfig& config) {
  // The derivation (64 MiB, 3 passes) runs before the lock: a login's seal must not hold the
  // floor's and every other reader's database calls for the seconds it takes on a busy till.
  auto parts = seal_parts(pepper, input, pin, secret, config.seal_params);
  if (!parts) return fail(std::move(parts).error());
  // The clock is read once the lock is held, so time spent on deriving or waiting does not shorten
  // the pass's lifetime.
  return with_lock(db, [&](sqlite3* c) { return store_sealed(c, input, *parts, config.clock->now_millis()); });
}

// Unlike sealing, opening derives the key under the lock. Reading the counters, trying the PIN and
// writing the result have to be one step: two wrong PINs tried at once would otherwise both read
// the same count and be recorded as one.
Result<PassCheck> open_offline_pass_locked(SharedDb& db, const SecretBytes& pepper,
                                           std::string_view membership_id, std::string_view pin,
                                           std::string_view device_id,
                                           const PassStoreConfig& config) {
  return with_lock(db, [&](sqlite3* c) {
    return open_offline_pass(c, pepper, membership_id, pin, device_id, config.clock->now_millis());
  });
}

}  // namespace till::offline_pass
