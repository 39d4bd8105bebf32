/*
 * Reads, writes, deletes and moves text secrets through a backend, and lets concurrent callers
 * share one slow read. Each entry operation opens the store before it acts, so an unreachable
 * store is reported before anything changes. SharedRead keeps the running read in pending_ and
 * passes its outcome through a slot that the callers and the reader thread own together.
 */
#include "platform/credentials/credential_store.h"

#include <string>
#include <thread>

#include "applog/applog.h"
#include "core/utf8.h"
#include "platform/credentials/texts.h"

namespace till::credentials {

CredentialStore::CredentialStore(std::shared_ptr<CredentialBackend> backend)
    : backend_(std::move(backend)) {}

ReadOutcome CredentialStore::open_credential_entry(std::string_view service,
                                                   std::string_view entry) {
  if (auto opened = backend_->open(service, entry); !opened) {
    return fail(std::string(texts::kStoreUnavailable) + opened.error());
  }
  auto read = backend_->read(service, entry);
  if (!read) return fail(std::move(read).error());
  if (!read->has_value()) return EntryText{};
  const SecretBytes& bytes = **read;
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(view)) return fail(texts::kNotUtf8);
  return EntryText{SecretString(view)};
}

Status CredentialStore::open_till_credential_entry(std::string_view entry,
                                                   const SecretString& text) {
  if (auto opened = backend_->open(kTillService, entry); !opened) return opened;
  // The limit counts bytes and a UTF-16 unit takes two: 1280 units give 2560 and pass, 1281 give
  // 2562 and are refused before the write, so a stored entry stays as it was.
  if (utf16_unit_count(text.view()) * 2 > kMaxSecretUtf16Bytes) return fail(texts::kTooLong);
  return backend_->write(kTillService, entry, text);
}

static Status delete_entry(CredentialBackend& backend, std::string_view service,
                           std::string_view entry) {
  if (auto opened = backend.open(service, entry); !opened) return opened;
  auto removed = backend.remove(service, entry);
  // Only a failure matters here: the false that remove() gives for an absent entry is dropped and
  // becomes success.
  if (!removed) return fail(std::move(removed).error());
  return {};
}

Status CredentialStore::delete_till_credential(std::string_view entry) {
  return delete_entry(*backend_, kTillService, entry);
}

Status CredentialStore::delete_former_credential(std::string_view entry) {
  return delete_entry(*backend_, kFormerService, entry);
}

ReadOutcome CredentialStore::migrate_credential_entry(std::string_view entry) {
  auto current = open_credential_entry(kTillService, entry);
  // A failure ends the move as well, because it does not show that the current entry is absent,
  // and going on could overwrite it with the former text.
  if (!current || current->has_value()) return current;
  auto former = open_credential_entry(kFormerService, entry);
  if (!former) {
    log_warn(texts::kLogSource, std::string(texts::kFormerUnreadable) + former.error());
    return EntryText{};
  }
  if (!former->has_value()) return EntryText{};
  // The copy is written before the source is deleted, so a failed write leaves the former entry in
  // place for the next call to try again.
  if (auto written = open_till_credential_entry(entry, **former); !written) {
    return fail(std::move(written).error());
  }
  // A former entry that stays behind does not change later reads, since they find the current
  // entry first.
  if (auto removed = delete_former_credential(entry); !removed) {
    log_warn(texts::kLogSource, std::string(texts::kFormerNotRemoved) + removed.error());
  }
  return former;
}

SharedRead::SharedRead(std::function<ReadOutcome()> read, std::chrono::milliseconds wait,
                       std::string wait_text)
    : read_(std::make_shared<std::function<ReadOutcome()>>(std::move(read))),
      wait_(wait),
      wait_text_(std::move(wait_text)) {}

ReadOutcome SharedRead::load() {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> l(pending_mu_);
    if (pending_) {
      slot = pending_;
    } else {
      slot = std::make_shared<Slot>();
      pending_ = slot;
      // The reader owns what it uses, so a store that never answers only keeps this thread.
      std::thread([slot, read = read_] {
        // This failure stands if the read throws, so the slot is filled either way; an empty slot
        // would keep pending_ set and make every later caller time out.
        ReadOutcome outcome = fail(std::string("the read did not complete"));
        try {
          outcome = (*read)();
        } catch (...) {
        }
        {
          std::lock_guard<std::mutex> sl(slot->mu);
          slot->outcome.emplace(std::move(outcome));
        }
        slot->cv.notify_all();
      }).detach();
    }
  }
  std::optional<ReadOutcome> copy;
  {
    std::unique_lock<std::mutex> sl(slot->mu);
    // The predicate also covers an outcome stored before the wait began. On a timeout pending_
    // stays set, so the next caller joins this read.
    if (!slot->cv.wait_for(sl, wait_, [&] { return slot->outcome.has_value(); })) {
      return fail(wait_text_);
    }
    // Copied, not moved, because other callers may still be waiting to take the outcome from the
    // same slot.
    copy = *slot->outcome;
  }
  {
    std::lock_guard<std::mutex> l(pending_mu_);
    // Another caller may already have cleared this slot and a newer read may be pending; resetting
    // without the comparison would drop that read and let two run at once.
    if (pending_ == slot) pending_.reset();
  }
  return std::move(*copy);
}

}  // namespace till::credentials
