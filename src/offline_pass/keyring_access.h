// KeyringAccess: the credential-store operations the pass pepper and the attendance key use
// (entries named by a service and an entry name, one text each). The production implementation
// goes through the program's credential-store layer (the Secret Service); tests use an in-memory
// double. Every call may block for as long as the store takes: call from the blocking pool or a
// thread of one's own. Implementations accept calls from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.h"
#include "core/secret.h"

namespace till::pass_keyring {

// An entry's text, or nothing when the entry does not exist.
using EntryText = std::optional<SecretString>;

class KeyringAccess {
 public:
  virtual ~KeyringAccess() = default;

  // Opens the entry and reads it: the text, absent, or a failure ("Хранилище ключей недоступно: "
  // + the store's text when it cannot be opened, the store's own text for another failure).
  virtual Result<EntryText> open_credential_entry(std::string_view service,
                                                  std::string_view entry) = 0;
  // Writes the text under the till's service (creating or replacing); failure: the store's text.
  virtual Status open_till_credential_entry(std::string_view entry, const SecretString& text) = 0;
  // Reads the entry under the till's service; when absent there, moves it from the former
  // service. Failure: the store's text.
  virtual Result<EntryText> migrate_credential_entry(std::string_view entry) = 0;

  // The steps one by one, for callers that word each step's failure themselves. Failures are the
  // store's own text.
  virtual Status open_entry(std::string_view service, std::string_view entry) = 0;
  virtual Result<EntryText> read_entry(std::string_view service, std::string_view entry) = 0;
  virtual Status write_entry(std::string_view service, std::string_view entry,
                             const SecretString& text) = 0;
  // True when something was deleted, false when there was no entry.
  virtual Result<bool> delete_entry(std::string_view service, std::string_view entry) = 0;
};

}  // namespace till::pass_keyring
