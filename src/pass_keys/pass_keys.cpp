/*
 * Turns each pass secret into an HMAC key, files it in one map under a random handle and
 * afterwards finds it by that handle to sign, seal or release. The free functions reach the
 * private members of PassKeys through an accessor struct and take the mutex before touching the
 * map; a lock that comes back empty means the map is broken. sign_with_pass and
 * hold_login_pass_secret take no lock themselves but go through sign_as_pass and
 * install_pass_secret. Every removal from the map goes through erase_wiped.
 */
#include "pass_keys/pass_keys.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "json/json.h"
#include "offline_pass/codec.h"
#include "offline_pass/texts.h"

namespace till::pass_keys {

namespace texts = pass_texts;

// The references come back without any locking, so a caller must hold a guard from mu for as long
// as it uses entries or counter.
struct PassKeysAccess {
  static PoisonableMutex& mu(PassKeys& k) { return k.mu_; }
  static std::unordered_map<std::string, PassKeyEntry>& entries(PassKeys& k) { return k.entries_; }
  static std::uint64_t& counter(PassKeys& k) { return k.counter_; }
  static const offline_pass::PassStoreConfig& seal_config(PassKeys& k) { return k.seal_config_; }
};

namespace {

using A = PassKeysAccess;

// Removes an entry and wipes its secrets before their memory goes.
void erase_wiped(std::unordered_map<std::string, PassKeyEntry>& entries,
                 std::unordered_map<std::string, PassKeyEntry>::iterator it) {
  it->second.secret_text.wipe();
  it->second.secret_key.wipe();
  entries.erase(it);
}

// The entry lives in the map, so the caller must hold the lock. libsodium takes the key as a bare
// pointer and reads 32 bytes from it; the size check in install_pass_secret ensures that many are
// there.
std::string sign(const PassKeyEntry& entry, std::string_view message) {
  pass_codec::ensure_sodium();
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), entry.secret_key.data());
  std::string text = pass_codec::base64url(mac, sizeof mac);
  sodium_memzero(mac, sizeof mac);
  return text;
}

}  // namespace

std::size_t PassKeys::size() {
  auto g = mu_.lock();
  return g ? entries_.size() : 0;
}

std::uint64_t PassKeys::counter() {
  auto g = mu_.lock();
  return g ? counter_ : 0;
}

Result<std::string> install_pass_secret(PassKeys& keys, std::string_view pass_id,
                                        std::string_view secret) {
  // Decoding happens before the lock is taken.
  std::string_view stripped = secret;
  while (!stripped.empty() && stripped.back() == '=') stripped.remove_suffix(1);
  auto key = pass_codec::decode_base64url(stripped);
  // A text of 44 characters ending in one "=" arrives here as 43, which carry exactly 32 bytes.
  // Failing at this point leaves the counter and the map untouched.
  if (!key || key->size() != kPassSecretBytes) return fail(texts::kBadSecret);

  auto guard = A::mu(keys).lock();
  if (!guard) return fail(texts::kKeysUnavailable);
  auto& entries = A::entries(keys);
  // Starts at 1 and grows under the lock, so the smallest number in the map marks the oldest
  // entry.
  const std::uint64_t seq = ++A::counter(keys);
  // One removal is enough, because the map never holds more than 32: with numbers 1 to 32 present,
  // install 33 drops number 1.
  if (entries.size() >= kMaxOpenPasses) {
    auto oldest =
        std::min_element(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
    erase_wiped(entries, oldest);
  }
  const SecretBytes raw = pass_codec::random_bytes(16);
  std::string handle = pass_codec::hex_lower(raw);
  // emplace keeps an existing entry, so a repeated handle would otherwise go on naming the old
  // secret.
  if (auto same = entries.find(handle); same != entries.end()) erase_wiped(entries, same);
  PassKeyEntry entry;
  entry.pass_id = std::string(pass_id);
  entry.secret_text = SecretString(secret);
  entry.secret_key = std::move(*key);
  entry.seq = seq;
  entries.emplace(handle, std::move(entry));
  return handle;
}

Result<PassSignature> sign_as_pass(PassKeys& keys, std::string_view handle,
                                   std::string_view message) {
  auto guard = A::mu(keys).lock();
  if (!guard) return fail(texts::kKeysUnavailable);
  auto& entries = A::entries(keys);
  auto it = entries.find(std::string(handle));
  if (it == entries.end()) return fail(texts::kPassClosed);
  return PassSignature{it->second.pass_id, sign(it->second, message)};
}

Result<std::string> sign_with_pass(PassKeys& keys, std::string_view handle,
                                   std::string_view message) {
  auto signed_ = sign_as_pass(keys, handle, message);
  if (!signed_) return fail(std::move(signed_).error());
  return std::move(signed_->signature);
}

Result<std::string> pass_id_of_handle(PassKeys& keys, std::string_view handle) {
  auto guard = A::mu(keys).lock();
  if (!guard) return fail(texts::kKeysUnavailable);
  auto& entries = A::entries(keys);
  auto it = entries.find(std::string(handle));
  if (it == entries.end()) return fail(texts::kPassClosed);
  return it->second.pass_id;
}

void release_pass_handle(PassKeys& keys, std::string_view handle) {
  auto guard = A::mu(keys).lock();
  if (!guard) return;
  auto& entries = A::entries(keys);
  auto it = entries.find(std::string(handle));
  if (it != entries.end()) erase_wiped(entries, it);
}

void clear_pass_handles(PassKeys& keys) {
  auto guard = A::mu(keys).lock();
  if (!guard) return;
  // erase_wiped invalidates the iterator it is given, hence begin() is taken afresh each round.
  auto& entries = A::entries(keys);
  while (!entries.empty()) erase_wiped(entries, entries.begin());
}

Status seal_pass_with_handle(PassKeys& keys, std::string_view handle,
                             const offline_pass::SealInput& input, std::string_view pin,
                             const SecretBytes& pepper, offline_pass::SharedDb& db) {
  auto guard = A::mu(keys).lock();
  if (!guard) return fail(texts::kKeysUnavailable);
  auto& entries = A::entries(keys);
  auto it = entries.find(std::string(handle));
  if (it == entries.end()) return fail(texts::kPassClosed);
  // Compared before the store is called, so a mismatch writes nothing. An entry with an empty id
  // matches only an empty input.pass_id.
  if (it->second.pass_id != input.pass_id) return fail(texts::kWrongPass);
  return offline_pass::seal_offline_pass_locked(db, pepper, input, pin, it->second.secret_text,
                                                A::seal_config(keys));
}

Result<std::string> hold_login_pass_secret(PassKeys& keys, std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return fail(texts::kBadLoginAnswer);
  json::Json& root = *doc;
  if (root.is_object()) {
    auto pass = root.find("offlinePass");
    if (pass != root.end() && pass->is_object()) {
      auto secret_it = pass->find("secret");
      if (secret_it == pass->end() || !secret_it->is_string()) return fail(texts::kBadLoginAnswer);
      // Moved out of the document at once, so that the text is wiped when this scope ends.
      SecretString secret(std::move(secret_it->get_ref<std::string&>()));
      // The moved-from string would still be written out as a member, so it is erased before the
      // document is serialised.
      pass->erase(secret_it);
      std::string pass_id;
      if (auto id = pass->find("passId"); id != pass->end() && id->is_string()) {
        pass_id = id->get<std::string>();
      }
      auto handle = install_pass_secret(keys, pass_id, secret.view());
      if (!handle) return fail(std::move(handle).error());
      (*pass)["handle"] = std::move(handle).value();
    }
  }
  return json::write_canonical(root);
}

}  // namespace till::pass_keys
