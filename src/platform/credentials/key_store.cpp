/*
 * Loads, saves and removes the device key and puts a prefix on failures to tell an unreachable
 * store from a failed operation. Loading goes through the shared read, which also moves a former
 * entry, while saving and removing run on the caller's thread.
 */
#include "platform/credentials/key_store.h"

#include <string>

#include "platform/credentials/texts.h"

namespace till::credentials {

// The read captures the store itself, not this object, because a read that outlasts its wait may
// still be running after this object is gone.
DeviceKeyStore::DeviceKeyStore(std::shared_ptr<CredentialStore> store,
                               std::chrono::milliseconds wait)
    : store_(store),
      read_(
          [store]() -> ReadOutcome {
            auto read = store->migrate_credential_entry(kDeviceTokenEntry);
            if (!read) return fail(std::string(texts::kDeviceKeyReadFailed) + read.error());
            return read;
          },
          wait, texts::kWaitingForAccess) {}

ReadOutcome DeviceKeyStore::load() { return read_.load(); }

Status DeviceKeyStore::save(const SecretString& text) {
  CredentialBackend& backend = store_->backend();
  // The store's write opens the entry again but returns both kinds of failure without a prefix, so
  // opening here first lets an unreachable store have its own text.
  if (auto opened = backend.open(kTillService, kDeviceTokenEntry); !opened) {
    return fail(std::string(texts::kStoreUnavailable) + opened.error());
  }
  if (auto written = store_->open_till_credential_entry(kDeviceTokenEntry, text); !written) {
    return fail(std::string(texts::kDeviceKeySaveFailed) + written.error());
  }
  return {};
}

Status DeviceKeyStore::remove() {
  (void)store_->delete_former_credential(kDeviceTokenEntry);
  CredentialBackend& backend = store_->backend();
  if (auto opened = backend.open(kTillService, kDeviceTokenEntry); !opened) {
    return fail(std::string(texts::kStoreUnavailable) + opened.error());
  }
  auto removed = backend.remove(kTillService, kDeviceTokenEntry);
  if (!removed) return fail(std::string(texts::kDeviceKeyDeleteFailed) + removed.error());
  return {};
}

}  // namespace till::credentials
