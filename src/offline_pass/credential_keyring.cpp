/*
 * Routes each call to one shared store at two levels: the three credential-entry operations run in
 * the store itself, while the single steps go straight to its backend. Results and failures come
 * back unchanged, except in read_entry, which turns raw bytes into text and can add a failure of
 * its own.
 */
#include "offline_pass/credential_keyring.h"

#include "core/utf8.h"
#include "platform/credentials/texts.h"

namespace till::pass_keyring {

Result<EntryText> CredentialKeyring::open_credential_entry(std::string_view service,
                                                           std::string_view entry) {
  return store_->open_credential_entry(service, entry);
}

Status CredentialKeyring::open_till_credential_entry(std::string_view entry,
                                                     const SecretString& text) {
  return store_->open_till_credential_entry(entry, text);
}

Result<EntryText> CredentialKeyring::migrate_credential_entry(std::string_view entry) {
  return store_->migrate_credential_entry(entry);
}

Status CredentialKeyring::open_entry(std::string_view service, std::string_view entry) {
  return store_->backend().open(service, entry);
}

Result<EntryText> CredentialKeyring::read_entry(std::string_view service, std::string_view entry) {
  auto read = store_->backend().read(service, entry);
  if (!read) return fail(std::move(read).error());
  // A missing entry is a success that holds nothing, so a caller can tell it apart from a read
  // that failed.
  if (!*read) return EntryText();
  const SecretBytes& bytes = **read;
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Bytes that are not UTF-8, FF FE for example, end in a failure instead of a broken text; the
  // entry itself stays in the store.
  if (!is_valid_utf8(view)) return fail(credentials::texts::kNotUtf8);
  return EntryText(SecretString(view));
}

Status CredentialKeyring::write_entry(std::string_view service, std::string_view entry,
                                      const SecretString& text) {
  return store_->backend().write(service, entry, text);
}

Result<bool> CredentialKeyring::delete_entry(std::string_view service, std::string_view entry) {
  return store_->backend().remove(service, entry);
}

}  // namespace till::pass_keyring
