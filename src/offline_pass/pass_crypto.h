// The cryptography of offline passes: Argon2id key derivation with the till's pepper as the
// secret input, the associated data that binds member, pass and till, the pepper check value, and
// the XChaCha20-Poly1305 sealing of a pass secret. Pure functions; any thread. Keys, PINs and
// peppers travel in wiping buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secret.h"

namespace till::offline_pass {

// Argon2id cost: memory in KiB, passes, lanes. Stored with every pass as compact JSON in this
// member order: {"m":65536,"t":3,"p":1}.
struct KdfParams {
  std::uint32_t m = 65536;
  std::uint32_t t = 3;
  std::uint32_t p = 1;
  bool operator==(const KdfParams&) const = default;
};

// Upper bounds of a stored cost this till is willing to pay while it holds the database lock: a
// row above them is treated as damaged rather than tried.
inline constexpr std::uint32_t kMaxKdfMemoryKib = 1048576;
inline constexpr std::uint32_t kMaxKdfPasses = 16;
inline constexpr std::uint32_t kMaxKdfLanes = 16;

std::string write_kdf_params(const KdfParams& params);
// Reads a stored cost: a JSON object with the three members as unsigned 32-bit integers (other
// members are ignored). Fails with "Повреждены параметры пропуска" when it does not read, and
// also when a member lies above the bounds above.
Result<KdfParams> read_kdf_params(std::string_view text);

inline constexpr std::size_t kPassKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kPepperBytes = 32;

// Argon2id version 0x13 with an optional secret and associated data; out_len bytes. The cost
// rules (m at least 8, p not 0, p at most 16777215, m at least 8p, t not 0) are checked first in
// that order: "Параметры ключа: " + the rule; a failure of the hashing: "Не удалось вывести
// ключ: " + the library's description.
Result<SecretBytes> argon2id(const SecretBytes& password, const std::uint8_t* salt,
                             std::size_t salt_len, const SecretBytes& secret, std::string_view ad,
                             const KdfParams& params, std::size_t out_len);

// The 32-byte pass key from the PIN, the salt and the pepper; no associated data.
Result<SecretBytes> derive_pass_key(std::string_view pin, const std::uint8_t* salt,
                                    std::size_t salt_len, const SecretBytes& pepper,
                                    const KdfParams& params);

// membership id, 0x1F, pass id, 0x1F, device id.
std::string format_pass_aad(std::string_view membership_id, std::string_view pass_id,
                            std::string_view device_id);

// The 16-byte tag of an empty message under the pepper, 24 zero nonce bytes and the key-check
// label. Fails with "Ключ пропусков неверной длины" or "Не удалось проверить ключ пропусков".
Result<std::string> compute_key_check(const SecretBytes& pepper);
// True unless the pepper's check value equals the stored one byte for byte; a value that cannot
// be computed differs from everything.
bool key_check_differs(const SecretBytes& pepper, std::string_view stored);

// True for 4 to 8 bytes, each an ASCII digit.
bool pin_well_formed(std::string_view pin);

// nonce, then ciphertext with its tag; nothing when the library refuses.
std::optional<std::string> xchacha_seal(const SecretBytes& key, const std::uint8_t* nonce,
                                        std::string_view plaintext, std::string_view ad);
// The plaintext of sealed = nonce, ciphertext, tag; nothing when it does not authenticate
// (including a ciphertext part shorter than the tag).
std::optional<SecretString> xchacha_open(const SecretBytes& key, std::string_view sealed,
                                         std::string_view ad);

}  // namespace till::offline_pass
