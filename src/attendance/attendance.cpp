/*
 * Keeps one attendance key in a three-state cache in front of the credential store and derives the
 * screen's codes from it. A key from the server goes through make_attendance_key and then
 * save_attendance_key; a key read from the store goes through parse_stored_json and the same
 * make_attendance_key, so both sources meet the same checks. Load, save and clear each take the
 * store's lock themselves, which is why take_attendance_key holds none while it calls them.
 */
#include "attendance/attendance.h"

#include <sodium.h>

#include <string>

#include "core/utf8.h"
#include "json/json.h"
#include "offline_pass/codec.h"
#include "offline_pass/labels.h"
#include "offline_pass/texts.h"

namespace till::attendance {

namespace texts = pass_texts;
namespace labels = pass_labels;

// Lets the free functions below reach the store's private members. The references to the cache and
// the key are to be used only while mu is held.
struct AttendanceStoreAccess {
  using Cache = AttendanceStore::Cache;
  static PoisonableMutex& mu(AttendanceStore& s) { return s.mu_; }
  static Cache& cache(AttendanceStore& s) { return s.cache_; }
  static Stored& key(AttendanceStore& s) { return s.key_; }
  static pass_keyring::KeyringAccess& keyring(AttendanceStore& s) { return *s.keyring_; }
};

namespace {

using A = AttendanceStoreAccess;

// Compares bytes by range, so the locale plays no part and upper case is refused: K7x2m9q4p1 fails
// at its first character.
bool public_id_well_formed(std::string_view id) {
  if (id.size() != 10) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

Result<Stored> make_attendance_key(std::string_view public_id, std::string_view secret,
                                   std::uint32_t version) {
  SecretString normal(trim_white_space(secret));
  std::string lowered = normal.reveal();
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  SecretString s(std::move(lowered));
  auto bytes = pass_codec::decode_hex(s.view());
  // Two digits make a byte, so 64 digits give the 32 bytes asked for; 62 digits would give 31 and
  // are refused.
  if (!bytes || bytes->size() != 32) return fail(texts::kAttendanceBadSecret);
  if (!public_id_well_formed(public_id)) return fail(texts::kAttendanceBadPublicId);
  return Stored{std::string(public_id), version, std::move(s)};
}

Result<Stored> parse_stored_json(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(std::move(doc).error());
  const json::Json *p = nullptr, *v = nullptr, *s = nullptr;
  if (doc->is_object()) {
    p = json::find_key(*doc, "p");
    v = json::find_key(*doc, "v");
    s = json::find_key(*doc, "s");
  } else if (doc->is_array() && doc->size() == 3) {
    p = &(*doc)[0];
    v = &(*doc)[1];
    s = &(*doc)[2];
  } else {
    return fail(json::invalid_type(*doc, "struct Stored"));
  }
  if (!p) return fail(json::missing_field("p"));
  if (!v) return fail(json::missing_field("v"));
  if (!s) return fail(json::missing_field("s"));
  if (!p->is_string()) return fail(json::invalid_type(*p, "a string"));
  if (!s->is_string()) return fail(json::invalid_type(*s, "a string"));
  auto version = json::unsigned_number(*v);
  // The range is checked before the cast, which would otherwise turn 4294967296 into version 0.
  if (!version || *version > 0xffffffffu) return fail(json::invalid_value(*v, "u32"));
  Stored out{p->get<std::string>(), static_cast<std::uint32_t>(*version),
             SecretString(s->get_ref<const std::string&>())};
  // The parsed document held the secret too: wipe it before it goes.
  auto& held = (doc->is_object() ? (*doc)["s"] : (*doc)[2]).get_ref<std::string&>();
  if (!held.empty()) wipe_memory(held.data(), held.size());
  return out;
}

SecretString write_stored_json(const Stored& key) {
  std::string text = "{\"p\":" + json::quote(key.p) + ",\"v\":" + std::to_string(key.v) +
                     ",\"s\":" + json::quote(key.s.view()) + "}";
  return SecretString(std::move(text));
}

Result<std::optional<Stored>> load_attendance_key(AttendanceStore& store) {
  auto guard = A::mu(store).lock();
  if (!guard) return fail(texts::kAttendanceUnavailable);
  auto& cache = A::cache(store);
  if (cache == A::Cache::Present) return std::optional<Stored>(A::key(store));
  if (cache == A::Cache::Absent) return std::optional<Stored>();

  auto& keyring = A::keyring(store);
  const auto service = labels::kTillService;
  const auto entry = labels::kAttendanceEntry;
  // A store failure returns with the cache still not loaded, so the next call tries the store
  // again.
  if (auto opened = keyring.open_entry(service, entry); !opened) {
    return fail(std::string(texts::kStoreUnavailablePrefix) + opened.error());
  }
  auto text = keyring.read_entry(service, entry);
  if (!text) return fail(std::string(texts::kAttendanceReadFailedPrefix) + text.error());

  std::optional<Stored> key;
  // A missing entry, a blank one and one that fails either check all leave key empty; the reason
  // for a refusal is dropped here.
  if (*text) {
    const SecretString trimmed(trim_white_space((*text)->view()));
    if (!trimmed.empty()) {
      if (auto parsed = parse_stored_json(trimmed.view())) {
        if (auto made = make_attendance_key(parsed->p, parsed->s.view(), parsed->v)) {
          key = std::move(made).value();
        }
      }
    }
  }
  if (key) {
    A::key(store) = *key;
    cache = A::Cache::Present;
  } else {
    // Absence is remembered too: later loads answer from the cache without opening the credential
    // store, until a save caches a key.
    cache = A::Cache::Absent;
  }
  return key;
}

Status save_attendance_key(AttendanceStore& store, const Stored& key) {
  auto guard = A::mu(store).lock();
  if (!guard) return fail(texts::kAttendanceUnavailable);
  const SecretString text = write_stored_json(key);
  auto& keyring = A::keyring(store);
  // If opening or writing fails, the cache is left as it was, so a key held before goes on being
  // used.
  if (auto opened = keyring.open_entry(labels::kTillService, labels::kAttendanceEntry); !opened) {
    return fail(std::string(texts::kStoreUnavailablePrefix) + opened.error());
  }
  if (auto w = keyring.write_entry(labels::kTillService, labels::kAttendanceEntry, text); !w) {
    return fail(std::string(texts::kAttendanceSaveFailedPrefix) + w.error());
  }
  A::key(store) = key;
  A::cache(store) = A::Cache::Present;
  return {};
}

Status clear_attendance_key(AttendanceStore& store) {
  auto guard = A::mu(store).lock();
  if (!guard) return fail(texts::kAttendanceUnavailable);
  // Done before the credential store is touched, so a failure there still leaves this cache
  // without a key, and later loads do not read the entry back.
  A::cache(store) = A::Cache::Absent;
  A::key(store) = Stored{};
  auto& keyring = A::keyring(store);
  if (auto opened = keyring.open_entry(labels::kTillService, labels::kAttendanceEntry); !opened) {
    return fail(std::string(texts::kStoreUnavailablePrefix) + opened.error());
  }
  if (auto removed = keyring.delete_entry(labels::kTillService, labels::kAttendanceEntry);
      !removed) {
    return fail(std::string(texts::kAttendanceDeleteFailedPrefix) + removed.error());
  }
  return {};
}

Status take_attendance_key(AttendanceStore& store, std::string_view public_id,
                           std::string_view secret, std::uint32_t version) {
  auto held = load_attendance_key(store);
  if (!held) return fail(std::move(held).error());
  // The secret is neither compared nor validated here: a different secret under the held id and
  // version is ignored, and takes effect only with a new id or version.
  if (*held && (*held)->p == public_id && (*held)->v == version) return {};
  auto made = make_attendance_key(public_id, secret, version);
  if (!made) return fail(std::move(made).error());
  return save_attendance_key(store, *made);
}

std::string attendance_hmac_code(const SecretBytes& key, std::string_view public_id,
                                 std::uint64_t step) {
  pass_codec::ensure_sodium();
  // For id k7x2m9q4p1 and step 7 the message ends in k7x2m9q4p1|7; the step is plain decimal text
  // without padding.
  std::string message(labels::kAttendanceLabel);
  message.append(public_id);
  message.push_back('|');
  message.append(std::to_string(step));
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  crypto_auth_hmacsha256_final(&state, mac);
  std::string code = pass_codec::hex_lower(mac, 6);
  // The state holds data derived from the key. A plain memset of buffers about to go out of scope
  // may be optimised away; sodium_memzero is not.
  sodium_memzero(mac, sizeof mac);
  sodium_memzero(&state, sizeof state);
  return code;
}

std::optional<std::string> attendance_code_for_step(const Stored& key, std::uint64_t step) {
  auto bytes = pass_codec::decode_hex(key.s.view());
  if (!bytes) return std::nullopt;
  return attendance_hmac_code(*bytes, key.p, step);
}

}  // namespace till::attendance
