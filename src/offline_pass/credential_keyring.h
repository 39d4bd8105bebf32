// CredentialKeyring: KeyringAccess over the program's credential-store layer (the Secret Service
// through libsecret in production, its in-memory backend in tests). Shared for the whole run by
// the pass pepper and the attendance store; any thread may call, every call blocks on the store.
#pragma once

#include <memory>

#include "offline_pass/keyring_access.h"
#include "platform/credentials/credential_store.h"

namespace till::pass_keyring {

class CredentialKeyring : public KeyringAccess {
 public:
  explicit CredentialKeyring(std::shared_ptr<credentials::CredentialStore> store)
      : store_(std::move(store)) {}

  Result<EntryText> open_credential_entry(std::string_view service,
                                          std::string_view entry) override;
  Status open_till_credential_entry(std::string_view entry, const SecretString& text) override;
  Result<EntryText> migrate_credential_entry(std::string_view entry) override;
  Status open_entry(std::string_view service, std::string_view entry) override;
  Result<EntryText> read_entry(std::string_view service, std::string_view entry) override;
  Status write_entry(std::string_view service, std::string_view entry,
                     const SecretString& text) override;
  Result<bool> delete_entry(std::string_view service, std::string_view entry) override;

 private:
  std::shared_ptr<credentials::CredentialStore> store_;
};

}  // namespace till::pass_keyring
