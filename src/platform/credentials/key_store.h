// KeyStore: the three operations through which the network state reaches the device-key entry
// ("device-token" under the till's service). load() waits at most 3 s for the credential store
// (the read itself goes on on a thread of its own); save() and remove() block for as long as the
// store takes. Callers run all three on the blocking pool. Shared for the whole run; any thread.
#pragma once

#include <chrono>
#include <memory>

#include "core/result.h"
#include "core/secret.h"
#include "platform/credentials/credential_store.h"

namespace till::credentials {

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored device-key text, absent, or a failure text.
  virtual ReadOutcome load() = 0;
  virtual Status save(const SecretString& text) = 0;
  // Deletes the entry (also under the former service); absent is success.
  virtual Status remove() = 0;
};

// The KeyStore over the credential-store layer.
class DeviceKeyStore : public KeyStore {
 public:
  explicit DeviceKeyStore(std::shared_ptr<CredentialStore> store,
                          std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  ReadOutcome load() override;                     // load_device_key_text
  Status save(const SecretString& text) override;  // save_device_key_text
  Status remove() override;                        // delete_device_key_text

 private:
  std::shared_ptr<CredentialStore> store_;
  SharedRead read_;
};

}  // namespace till::credentials
