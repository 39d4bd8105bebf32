#include "offline_pass/pass_pepper.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "offline_pass/codec.h"
#include "offline_pass/labels.h"
#include "offline_pass/pass_crypto.h"
#include "offline_pass/texts.h"

namespace till::offline_pass {

namespace texts = pass_texts;

Result<std::optional<SecretBytes>> decode_pass_pepper(const std::optional<SecretString>& text) {
  if (!text) return std::optional<SecretBytes>();
  auto bytes = pass_codec::decode_hex(text->view());
  if (!bytes || bytes->size() != kPepperBytes) return fail(texts::kPepperDamaged);
  return std::optional<SecretBytes>(std::move(*bytes));
}

Result<SecretBytes> load_or_create_pass_pepper(pass_keyring::KeyringAccess& keyring) {
  auto first = keyring.migrate_credential_entry(pass_labels::kPepperEntry);
  if (!first) return fail(std::string(texts::kPepperReadFailedPrefix) + first.error());
  if (*first) {
    // A damaged entry is reported and kept: replacing it would make every sealed pass stale.
    auto decoded = decode_pass_pepper(*first);
    if (!decoded) return fail(std::move(decoded).error());
    return std::move(**decoded);
  }
  const SecretBytes fresh = pass_codec::random_bytes(kPepperBytes);
  const SecretString text(pass_codec::hex_lower(fresh));
  if (auto w = keyring.open_till_credential_entry(pass_labels::kPepperEntry, text); !w) {
    return fail(std::string(texts::kPepperSaveFailedPrefix) + w.error());
  }
  // The value read back, not the bytes drawn, is the pepper: it is what later runs will read.
  auto back = keyring.open_credential_entry(pass_labels::kTillService, pass_labels::kPepperEntry);
  if (!back) return fail(std::string(texts::kPepperReadFailedPrefix) + back.error());
  if (!*back) return fail(texts::kPepperNotSaved);
  auto decoded = decode_pass_pepper(*back);
  if (!decoded) return fail(std::move(decoded).error());
  return std::move(**decoded);
}

std::string pepper_timeout_text(std::chrono::milliseconds wait) {
  return fmt::format(fmt::runtime(texts::kPepperTimeout),
                     std::chrono::ceil<std::chrono::seconds>(wait).count());
}

PassPepper::PassPepper(std::shared_ptr<pass_keyring::KeyringAccess> keyring,
                       std::chrono::milliseconds wait)
    : keyring_(std::move(keyring)), wait_(wait) {}

namespace {

// Marks a slot broken when its holder leaves the lock by an exception.
template <class S>
struct SlotGuard {
  S& slot;
  int exceptions = std::uncaught_exceptions();
  ~SlotGuard() {
    if (std::uncaught_exceptions() > exceptions) slot.broken = true;
  }
};

}  // namespace

Result<SecretBytes> PassPepper::get_pass_pepper_with_timeout() {
  std::shared_ptr<Slot> slot;
  {
    auto holder = holder_mu_.lock();
    if (!holder) return fail(texts::kPepperUnavailable);
    if (!slot_) {
      auto fresh = std::make_shared<Slot>();
      // The reading thread keeps the slot and the store alive on its own: it may outlive every
      // caller that waited for it.
      std::thread reader([fresh, keyring = keyring_] {
        std::optional<Result<SecretBytes>> outcome;
        try {
          outcome.emplace(load_or_create_pass_pepper(*keyring));
        } catch (const std::exception& e) {
          outcome.emplace(fail(std::string(texts::kPepperReadFailedPrefix) + e.what()));
        } catch (...) {
          outcome.emplace(fail(std::string(texts::kPepperUnavailable)));
        }
        {
          std::lock_guard<std::mutex> l(fresh->mu);
          if (!fresh->broken) {
            SlotGuard<Slot> g{*fresh};
            if (*outcome) {
              fresh->ready.emplace(std::move(**outcome));
            } else {
              fresh->failed.emplace(std::move(*outcome).error());
            }
            fresh->pending = false;
          }
        }
        fresh->cv.notify_all();
      });
      reader.detach();
      slot_ = fresh;
    }
    slot = slot_;
  }

  std::unique_lock<std::mutex> l(slot->mu);
  if (slot->broken) return fail(texts::kPepperUnavailable);
  slot->cv.wait_for(l, wait_, [&] { return !slot->pending || slot->broken; });
  if (slot->broken) return fail(texts::kPepperUnavailable);
  if (slot->pending) return fail(pepper_timeout_text(wait_));
  if (slot->ready) {
    SecretBytes copy = *slot->ready;
    return copy;
  }
  std::string failure = slot->failed.value_or(texts::kPepperUnavailable);
  l.unlock();
  // A failed reading is reported once; the next call starts a fresh one.
  auto holder = holder_mu_.lock();
  if (holder && slot_ == slot) slot_.reset();
  return fail(std::move(failure));
}

}  // namespace till::offline_pass
