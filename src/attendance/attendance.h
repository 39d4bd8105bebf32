// The attendance key and codes. The server issues the till an attendance key (a public id, a
// version and a 32-byte secret); the request proxy takes it out of the answer to
// GET /attendance/device and hands it to take_attendance_key, which keeps it in the credential
// store (entry "attendance-secret" under the till's service, compact JSON {p, v, s}) and in the
// managed state AttendanceStore. The attendance screen's codes are made from it: the first 6 bytes
// of an HMAC-SHA-256 over the attendance label, the public id, "|" and the time step.
//
// AttendanceStore: one poisonable mutex over the cache (not loaded, absent, present); load, save
// and clear hold it for their whole run, credential-store calls included. Callers run on the
// blocking pool (the attendance commands, device_pair and device_forget, the request proxy's
// adoption). The secret lives in wiping buffers and never reaches an answer or the log.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "core/secret.h"
#include "offline_pass/keyring_access.h"

namespace till::attendance {

// The key record: public id (10 characters a-z, 0-9), version, secret (64 lower-case hexadecimal
// digits).
struct Stored {
  std::string p;
  std::uint32_t v = 0;
  SecretString s;
};

class AttendanceStore {
 public:
  explicit AttendanceStore(std::shared_ptr<pass_keyring::KeyringAccess> keyring)
      : keyring_(std::move(keyring)) {}
  AttendanceStore(const AttendanceStore&) = delete;
  AttendanceStore& operator=(const AttendanceStore&) = delete;

  // Marks the cache's lock broken, as an abnormal failure of a holder would. For tests.
  void poison() { mu_.poison(); }

 private:
  friend struct AttendanceStoreAccess;
  enum class Cache { NotLoaded, Absent, Present };
  std::shared_ptr<pass_keyring::KeyringAccess> keyring_;
  PoisonableMutex mu_;
  Cache cache_ = Cache::NotLoaded;
  Stored key_;  // meaningful while cache_ is Present
};

// Validates and normalises a key from the server: the secret is trimmed of white space and
// lower-cased and must be 64 hexadecimal digits ("Ключ отметок неверного вида", checked first);
// the public id must be exactly 10 characters of a-z and 0-9 ("Номер кассы для отметок неверного
// вида").
Result<Stored> make_attendance_key(std::string_view public_id, std::string_view secret,
                                   std::uint32_t version);

// Reads a stored entry's text: {"p":..,"v":..,"s":..} or [p, v, s]. Not yet validated.
Result<Stored> parse_stored_json(std::string_view text);
// The compact JSON the entry holds, members p, v, s in that order.
SecretString write_stored_json(const Stored& key);

// The held key (from the cache, or once from the store), absent, or a failure text. A damaged
// entry counts as absent and is left in the store.
Result<std::optional<Stored>> load_attendance_key(AttendanceStore& store);
// Writes the entry and, only after that succeeded, caches the key.
Status save_attendance_key(AttendanceStore& store, const Stored& key);
// Forgets the key at once, then deletes the entry (a missing entry is no failure).
Status clear_attendance_key(AttendanceStore& store);
// The request proxy's adoption of the server's key: nothing is written when the same public id
// and version are held; otherwise the key is validated and saved.
Status take_attendance_key(AttendanceStore& store, std::string_view public_id,
                           std::string_view secret, std::uint32_t version);
// The same operation under the name the network layer knows it by.
inline Status apply_attendance_key(AttendanceStore& store, std::string_view public_id,
                                   std::string_view secret, std::uint32_t version) {
  return take_attendance_key(store, public_id, secret, version);
}

// 12 lower-case hexadecimal characters, or nothing when the held secret is not hexadecimal.
std::optional<std::string> attendance_code_for_step(const Stored& key, std::uint64_t step);
std::string attendance_hmac_code(const SecretBytes& key, std::string_view public_id,
                                 std::uint64_t step);

}  // namespace till::attendance
