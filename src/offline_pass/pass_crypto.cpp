/*
 * Turns a PIN and the till's pepper into a pass key, computes a check value that tells one pepper
 * from another, and seals or opens texts with authenticated encryption. A cost read from a stored
 * row is bounded by read_kdf_params before it is handed on; derive_pass_key then runs argon2id
 * with it and returns the 32 bytes that xchacha_seal and xchacha_open require. A sealed text
 * carries its own nonce, so opening needs just the same key and associated data. No state is kept
 * between calls, and failures come back as values.
 */
#include "offline_pass/pass_crypto.h"

#include <argon2.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <limits>

#include "json/json.h"
#include "offline_pass/codec.h"
#include "offline_pass/labels.h"
#include "offline_pass/texts.h"

namespace till::offline_pass {

std::string write_kdf_params(const KdfParams& params) {
  // Doubled braces are literal ones to the formatter. Writing the text by hand fixes the member
  // order and leaves out spaces, which a general JSON writer might not do.
  return fmt::format(R"({{"m":{},"t":{},"p":{}}})", params.m, params.t, params.p);
}

Result<KdfParams> read_kdf_params(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return fail(pass_texts::kBadKdfParams);
  // Gives nothing for a missing member, for a value that is not an unsigned integer (-1, 3.0,
  // "65536") and for one beyond 32 bits. Without the range check 4294967296 would be narrowed to 0
  // and slip under the upper bounds below.
  auto member = [&](const char* name) -> std::optional<std::uint32_t> {
    const json::Json* v = json::find_key(*doc, name);
    if (!v) return std::nullopt;
    auto n = json::unsigned_number(*v);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
  };
  auto m = member("m");
  auto t = member("t");
  auto p = member("p");
  if (!m || !t || !p) return fail(pass_texts::kBadKdfParams);
  // A row may only have been written by a seal with the production cost; far larger numbers mean
  // a damaged or tampered row that would pin gigabytes while the database lock is held.
  if (*m > kMaxKdfMemoryKib || *t > kMaxKdfPasses || *p > kMaxKdfLanes) {
    return fail(pass_texts::kBadKdfParams);
  }
  // Only upper bounds have been checked at this point: a cost with m, t or p of 0 still reads
  // successfully and is refused later by argon2id.
  return KdfParams{*m, *t, *p};
}

namespace {

std::string params_failure(int code) {
  return std::string(pass_texts::kKdfParamsPrefix) + argon2_error_message(code);
}

// Decides which prefix a library failure gets. An output length below Argon2's minimum of 4 counts
// as a parameter error, while a salt that is too short is not listed and is reported as a failed
// hashing.
bool is_parameter_error(int code) {
  switch (code) {
    case ARGON2_OUTPUT_TOO_SHORT:
    case ARGON2_OUTPUT_TOO_LONG:
    case ARGON2_TIME_TOO_SMALL:
    case ARGON2_TIME_TOO_LARGE:
    case ARGON2_MEMORY_TOO_LITTLE:
    case ARGON2_MEMORY_TOO_MUCH:
    case ARGON2_LANES_TOO_FEW:
    case ARGON2_LANES_TOO_MANY:
    case ARGON2_THREADS_TOO_FEW:
    case ARGON2_THREADS_TOO_MANY:
    case ARGON2_INCORRECT_TYPE:
    case ARGON2_INCORRECT_PARAMETER:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<SecretBytes> argon2id(const SecretBytes& password, const std::uint8_t* salt,
                             std::size_t salt_len, const SecretBytes& secret, std::string_view ad,
                             const KdfParams& params, std::size_t out_len) {
  // These checks fix which rule is named when a cost breaks several: with m = 7, t = 0 and p = 0
  // the memory rule answers. They also return before any memory is taken for the hashing.
  if (params.m < 8) return fail(params_failure(ARGON2_MEMORY_TOO_LITTLE));
  if (params.p == 0) return fail(params_failure(ARGON2_LANES_TOO_FEW));
  if (params.p > 16777215) return fail(params_failure(ARGON2_LANES_TOO_MANY));
  // Whole division gives the same answer as comparing m with 8p: for p = 2, m = 15 gives 1 and is
  // refused, m = 16 gives 2 and passes.
  if (params.m / 8 < params.p) return fail(params_failure(ARGON2_MEMORY_TOO_LITTLE));
  if (params.t == 0) return fail(params_failure(ARGON2_TIME_TOO_SMALL));

  SecretBytes out(out_len);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out_len);
  // The library only reads these inputs: with no clear flags it never writes to them.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt);
  ctx.saltlen = static_cast<std::uint32_t>(salt_len);
  // Argon2 accepts a null pointer only together with length 0, so an empty secret is passed as
  // exactly that pair; the associated data below follows the same rule.
  ctx.secret = secret.empty() ? nullptr : const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = ad.empty() ? nullptr
                      : const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(ad.data()));
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = params.t;
  ctx.m_cost = params.m;
  ctx.lanes = params.p;
  ctx.threads = 1;  // the output does not depend on it; one thread keeps the cost on this caller
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = nullptr;
  ctx.free_cbk = nullptr;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    if (is_parameter_error(rc)) return fail(params_failure(rc));
    return fail(std::string(pass_texts::kKdfFailedPrefix) + argon2_error_message(rc));
  }
  return out;
}

Result<SecretBytes> derive_pass_key(std::string_view pin, const std::uint8_t* salt,
                                    std::size_t salt_len, const SecretBytes& pepper,
                                    const KdfParams& params) {
  // The PIN is copied into a wiping buffer for the hashing. Its form is not checked here; that is
  // the job of pin_well_formed, which this function does not call.
  SecretBytes password(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
  return argon2id(password, salt, salt_len, pepper, {}, params, kPassKeyBytes);
}

std::string format_pass_aad(std::string_view membership_id, std::string_view pass_id,
                            std::string_view device_id) {
  std::string aad;
  aad.reserve(membership_id.size() + pass_id.size() + device_id.size() + 2);
  aad.append(membership_id);
  // The separator keeps the borders between ids visible: without it "ab" + "c" and "a" + "bc"
  // would give the same bytes. This holds as long as no id contains 0x1F itself.
  aad.push_back('\x1f');
  aad.append(pass_id);
  aad.push_back('\x1f');
  aad.append(device_id);
  return aad;
}

Result<std::string> compute_key_check(const SecretBytes& pepper) {
  // The cipher takes a bare pointer and reads 32 key bytes from it, so a shorter pepper has to be
  // stopped before the call.
  if (pepper.size() != kPepperBytes) return fail(pass_texts::kPepperWrongLength);
  pass_codec::ensure_sodium();
  // The nonce is fixed so that one pepper gives the same value on every run and can be compared
  // with a stored one. The message is empty, so the output is the tag alone and 16 bytes are
  // enough.
  std::array<std::uint8_t, kNonceBytes> nonce{};
  std::array<std::uint8_t, kTagBytes> tag{};
  unsigned long long tag_len = 0;
  const auto* label = reinterpret_cast<const std::uint8_t*>(pass_labels::kKeyCheckLabel.data());
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(tag.data(), &tag_len, nullptr, 0, label,
                                                 pass_labels::kKeyCheckLabel.size(), nullptr,
                                                 nonce.data(), pepper.data()) != 0 ||
      tag_len != kTagBytes) {
    return fail(pass_texts::kKeyCheckFailed);
  }
  return std::string(reinterpret_cast<const char*>(tag.data()), tag.size());
}

bool key_check_differs(const SecretBytes& pepper, std::string_view stored) {
  auto mine = compute_key_check(pepper);
  std::string_view value = mine ? std::string_view(*mine) : std::string_view();
  return value != stored;
}

bool pin_well_formed(std::string_view pin) {
  // The length is counted in bytes, not characters. The digit test compares byte values, so it
  // does not depend on the locale.
  if (pin.size() < 4 || pin.size() > 8) return false;
  for (char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> xchacha_seal(const SecretBytes& key, const std::uint8_t* nonce,
                                        std::string_view plaintext, std::string_view ad) {
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return std::nullopt;
  pass_codec::ensure_sodium();
  // Room for nonce, ciphertext and tag: an 11-byte text takes 24 + 11 + 16 = 51 bytes.
  std::string sealed(kNonceBytes + plaintext.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
  // The nonce is stored in front because xchacha_open takes it from there. The caller must supply
  // 24 bytes and must not use them again with the same key.
  std::copy(nonce, nonce + kNonceBytes, out);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          out + kNonceBytes, &len, reinterpret_cast<const std::uint8_t*>(plaintext.data()),
          plaintext.size(), reinterpret_cast<const std::uint8_t*>(ad.data()), ad.size(), nullptr,
          nonce, key.data()) != 0) {
    return std::nullopt;
  }
  // len covers the ciphertext and its tag but not the nonce, which has to be added back.
  sealed.resize(kNonceBytes + len);
  return sealed;
}

std::optional<SecretString> xchacha_open(const SecretBytes& key, std::string_view sealed,
                                         std::string_view ad) {
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return std::nullopt;
  // The shortest valid input is 40 bytes, a nonce and the tag of an empty text. With 39 bytes
  // cipher_len would be 15, and subtracting the 16-byte tag below would wrap round to a huge
  // buffer size.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  pass_codec::ensure_sodium();
  const auto* nonce = reinterpret_cast<const std::uint8_t*>(sealed.data());
  const auto* cipher = nonce + kNonceBytes;
  const std::size_t cipher_len = sealed.size() - kNonceBytes;
  SecretBytes plain(cipher_len - kTagBytes);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, cipher, cipher_len,
                                                 reinterpret_cast<const std::uint8_t*>(ad.data()),
                                                 ad.size(), nonce, key.data()) != 0) {
    return std::nullopt;
  }
  // This is reached only after the tag has matched, so unauthenticated bytes never leave the
  // function.
  return SecretString(std::string_view(reinterpret_cast<const char*>(plain.data()), len));
}

}  // namespace till::offline_pass
