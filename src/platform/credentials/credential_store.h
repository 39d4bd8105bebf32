// The credential-store access layer: named entries (a service and an entry name) holding one text
// secret each, over a backend (the Secret Service through libsecret, or memory for tests). It
// reads, writes and deletes entries, moves an entry from the former service to the current one, and
// gives the failure texts the device key, the offline-pass pepper and the attendance secret report.
// Every call blocks on the backend: run them on the blocking pool. Any thread may call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secret.h"

namespace till::credentials {

inline constexpr const char* kTillService = "kz.velmor.revor";
inline constexpr const char* kFormerService = "kz.plenix.desktop";
inline constexpr const char* kDeviceTokenEntry = "device-token";
inline constexpr const char* kOfflinePassPepperEntry = "offline-pass-pepper";
inline constexpr const char* kAttendanceSecretEntry = "attendance-secret";

// A secret as big as the store accepts: its UTF-16 form may hold at most 2560 bytes.
inline constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

// An entry's text; nullopt when the entry does not exist.
using EntryText = std::optional<SecretString>;
// The text, absent, or the failure text.
using ReadOutcome = Result<EntryText>;

// One backend of the store. Failure texts are the store's own details ("Platform secure storage
// failure: ..."); the layer adds its prefixes. Implementations must accept calls from any thread.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // Reaches the store for one entry; a failure means the entry cannot be opened at all.
  virtual Status open(std::string_view service, std::string_view entry) = 0;
  // The stored bytes, nullopt when not found.
  virtual Result<std::optional<SecretBytes>> read(std::string_view service,
                                                  std::string_view entry) = 0;
  // Creates or replaces the entry.
  virtual Status write(std::string_view service, std::string_view entry,
                       const SecretString& text) = 0;
  // True when something was deleted, false when the entry did not exist.
  virtual Result<bool> remove(std::string_view service, std::string_view entry) = 0;
};

// The access layer. Shared by reference (std::shared_ptr) for the whole run.
class CredentialStore {
 public:
  explicit CredentialStore(std::shared_ptr<CredentialBackend> backend);

  // Opens the entry and reads its text: the text, absent, or a failure ("Хранилище ключей
  // недоступно: " + detail when it cannot be opened, the detail alone otherwise).
  ReadOutcome open_credential_entry(std::string_view service, std::string_view entry);
  // Writes the text under the till's service, creating or replacing the entry; failure: the detail.
  Status open_till_credential_entry(std::string_view entry, const SecretString& text);
  // Deletes the entry under the till's service; absent is success; failure: the detail.
  Status delete_till_credential(std::string_view entry);
  // Deletes the entry under the former service; absent is success; failure: the detail.
  Status delete_former_credential(std::string_view entry);
  // Reads the entry under the till's service; when it is absent there, moves it from the former
  // service (logging WARN "key store" lines for the former entry's own failures).
  ReadOutcome migrate_credential_entry(std::string_view entry);

  CredentialBackend& backend() { return *backend_; }

 private:
  std::shared_ptr<CredentialBackend> backend_;
};

// One read of an entry shared by every caller that asks while it runs. The read runs on a thread
// of its own; a caller waits for it at most `wait` and then fails with `wait_text`, while the read
// goes on. A late outcome is kept for the next caller, who clears it so that the caller after
// starts a fresh read. At most one read runs at a time. Any thread may call load().
class SharedRead {
 public:
  SharedRead(std::function<ReadOutcome()> read, std::chrono::milliseconds wait,
             std::string wait_text);
  ReadOutcome load();

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<ReadOutcome> outcome;
  };
  std::shared_ptr<std::function<ReadOutcome()>> read_;
  std::chrono::milliseconds wait_;
  std::string wait_text_;
  std::mutex pending_mu_;
  std::shared_ptr<Slot> pending_;
};

// Builds the production backend: the Secret Service through libsecret.
std::shared_ptr<CredentialBackend> make_secret_service_backend();

}  // namespace till::credentials
