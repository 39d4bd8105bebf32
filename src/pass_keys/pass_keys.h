// PassKeys: the managed map of opened offline passes (command key "keys"). A member's pass secret
// (32 bytes, carried as 43 base64url characters) never reaches the page: it is held here under an
// opaque handle of 32 lower-case hexadecimal characters, and the page signs, seals and releases
// through the handle. At most 32 passes are open; the 33rd install evicts the oldest. Secrets live
// in wiping buffers and are wiped whenever an entry leaves the map.
//
// One poisonable mutex guards the map and the install counter; every operation holds it for its
// whole body (sealing included, so the lock order is PassKeys first, the local store second). Any
// thread may call: pass_sign and pass_release from the window's thread, pass_open and pass_seal
// from the blocking pool, the login hook from the request proxy's task. After a holder failed
// abnormally the map is broken for the rest of the run: install, sign and seal answer
// "Пропуска недоступны"; release and clear do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "core/secret.h"
#include "offline_pass/pass_db.h"
#include "offline_pass/pass_store.h"

namespace till::pass_keys {

inline constexpr std::size_t kMaxOpenPasses = 32;
inline constexpr std::size_t kPassSecretBytes = 32;

struct PassKeyEntry {
  std::string pass_id;       // may be empty (a login answer without a text passId)
  SecretString secret_text;  // exactly as handed in, trailing "=" included
  SecretBytes secret_key;    // the decoded 32 bytes: the HMAC key of every signature
  std::uint64_t seq = 0;     // install order
};

class PassKeys {
 public:
  // `seal_config` is what sealing through a handle uses (clock and Argon2id cost); production
  // values by default.
  explicit PassKeys(offline_pass::PassStoreConfig seal_config = {}) : seal_config_(seal_config) {}
  PassKeys(const PassKeys&) = delete;
  PassKeys& operator=(const PassKeys&) = delete;

  // Number of open passes and the install counter; 0 and 0 when the map is broken. For tests and
  // diagnostics.
  std::size_t size();
  std::uint64_t counter();

  // Marks the map broken, as an abnormal failure of a holder would. For tests.
  void poison() { mu_.poison(); }

 private:
  friend struct PassKeysAccess;  // the operations below

  PoisonableMutex mu_;
  std::unordered_map<std::string, PassKeyEntry> entries_;
  std::uint64_t counter_ = 0;
  offline_pass::PassStoreConfig seal_config_;
};

// Keeps the secret under a new handle and answers the handle. A secret that is not strict
// base64url (trailing "=" allowed) of exactly 32 bytes fails with "Секрет пропуска повреждён".
Result<std::string> install_pass_secret(PassKeys& keys, std::string_view pass_id,
                                        std::string_view secret);

// HMAC-SHA-256 of the message's bytes keyed with the pass's key, as 43 base64url characters.
// "Пропуск закрыт: войдите по PIN ещё раз" when the handle is not open.
Result<std::string> sign_with_pass(PassKeys& keys, std::string_view handle,
                                   std::string_view message);

// The pass id a handle holds and its signature of the message, taken under one lock, so that a
// caller can refuse a signer whose pass id differs from the one it names. Failures as
// sign_with_pass.
struct PassSignature {
  std::string pass_id;
  std::string signature;
};
Result<PassSignature> sign_as_pass(PassKeys& keys, std::string_view handle,
                                   std::string_view message);
// The pass id a handle holds; failures as sign_with_pass.
Result<std::string> pass_id_of_handle(PassKeys& keys, std::string_view handle);

// Removes the handle's pass and wipes it; an unknown handle or a broken map is no failure.
void release_pass_handle(PassKeys& keys, std::string_view handle);
// Removes and wipes every open pass; the counter keeps its value. Broken map: nothing happens.
void clear_pass_handles(PassKeys& keys);

// Seals the handle's secret under the PIN into the store (with the pepper), after checking that
// the handle's pass id equals input.pass_id ("Пропуск не тот, что выдан при входе"). The handle
// stays open. Holds the PassKeys lock for the whole seal.
Status seal_pass_with_handle(PassKeys& keys, std::string_view handle,
                             const offline_pass::SealInput& input, std::string_view pin,
                             const SecretBytes& pepper, offline_pass::SharedDb& db);

// The request proxy's hook for a 2xx answer to POST /device-auth/login: takes the `secret` out of
// the answer's `offlinePass` object, installs it, puts the new `handle` in its place and answers
// the whole document as compact JSON with members in byte order. The failure is the message of an
// AppError of kind "other": "Неверный ответ сервера на вход", or the install's failure text.
Result<std::string> hold_login_pass_secret(PassKeys& keys, std::string_view body);

}  // namespace till::pass_keys
