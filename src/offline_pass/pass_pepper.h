// PassPepper: the till's pass pepper, 32 secret bytes kept in the credential store as entry
// "offline-pass-pepper" (64 lower-case hexadecimal characters) under the till's service, created
// the first time it is needed and never replaced. Sealing and opening passes fetch it through
// get_pass_pepper_with_timeout().
//
// A read of the store can hang while the system waits for the user to allow access, so the read
// runs on a thread of its own and callers wait for it at most 15 s (injectable). One reading runs
// at a time: callers that arrive while it runs wait on the same slot. A success is kept for the
// rest of the run; a failure is reported once and the next call starts a fresh reading.
//
// One per process, shared for the whole run. Any thread may call; the callers are the blocking-pool
// units of pass_seal and pass_open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "core/secret.h"
#include "offline_pass/keyring_access.h"

namespace till::offline_pass {

inline constexpr std::chrono::milliseconds kPepperWait{15000};

// Reads the entry's text: absent stays absent; 64 hexadecimal digits (either case) give the 32
// bytes; anything else fails with "Ключ пропусков в хранилище повреждён".
Result<std::optional<SecretBytes>> decode_pass_pepper(const std::optional<SecretString>& text);

// The reading itself (runs on the reading thread): reads the entry (moving it from the former
// service), creates it when absent everywhere and reads it back.
Result<SecretBytes> load_or_create_pass_pepper(pass_keyring::KeyringAccess& keyring);

// The time-out text for a wait of that length, in whole seconds rounded up.
std::string pepper_timeout_text(std::chrono::milliseconds wait);

class PassPepper {
 public:
  explicit PassPepper(std::shared_ptr<pass_keyring::KeyringAccess> keyring,
                      std::chrono::milliseconds wait = kPepperWait);
  PassPepper(const PassPepper&) = delete;
  PassPepper& operator=(const PassPepper&) = delete;

  // The 32 pepper bytes, or a failure text: the store's failures, the time-out text, or
  // "Ключ пропусков недоступен" when a lock is broken.
  Result<SecretBytes> get_pass_pepper_with_timeout();

  // Marks the slot holder broken, as an abnormal failure of a holder would. For tests.
  void poison() { holder_mu_.poison(); }

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool broken = false;  // set when a holder of mu failed abnormally
    bool pending = true;
    std::optional<SecretBytes> ready;
    std::optional<std::string> failed;
  };

  std::shared_ptr<pass_keyring::KeyringAccess> keyring_;
  std::chrono::milliseconds wait_;
  PoisonableMutex holder_mu_;
  std::shared_ptr<Slot> slot_;  // guarded by holder_mu_
};

}  // namespace till::offline_pass
