// The offline login's two steps over the pass store (till.sqlite), PassKeys and the till's pass
// pepper: sealing the secret of an opened pass under a member's PIN, and opening a sealed pass with
// that PIN into a new handle. Both read the pepper first and wait on the database connection, so
// callers run them on the blocking pool. The secret of an opened pass never leaves PassKeys.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "offline_pass/pass_db.h"
#include "offline_pass/pass_pepper.h"
#include "offline_pass/pass_store.h"
#include "pass_keys/pass_keys.h"

namespace till::pass_keys {

// Seals the handle's secret under the PIN (seal_pass_with_handle); the handle stays open. A pepper
// that cannot be read is the failure, and nothing is written.
Status seal_pass_with_pin(offline_pass::SharedDb& db, PassKeys& keys,
                          offline_pass::PassPepper& pepper, const offline_pass::SealInput& input,
                          std::string_view pin, std::string_view handle);

// The outcome of a PIN check: the check with its secret wiped and, for an Ok check only, the
// handle the opened secret is now held under (empty otherwise).
struct PinOpening {
  offline_pass::PassCheck check;
  std::string handle;
};

// Checks the PIN against the member's sealed pass and installs the opened secret in PassKeys.
// Without the pepper no PIN is checked, so nothing is counted against the member. The connection's
// lock is released before the secret is installed (keys first, store second). The failure is the
// pepper's, the store's or the install's text; a check that is not Ok is no failure.
Result<PinOpening> open_pass_with_pin(offline_pass::SharedDb& db, PassKeys& keys,
                                      offline_pass::PassPepper& pepper,
                                      std::string_view membership_id, std::string_view pin,
                                      std::string_view device_id,
                                      const offline_pass::PassStoreConfig& config = {});

}  // namespace till::pass_keys
