/*
 * Builds the text that stands for an operation and turns a text into its HMAC proof, using
 * libsodium for the hash and the MAC. The helpers nest: op_signing_text calls payload_hash, which
 * hashes the canonical JSON, so the order of members in the source payload does not change the
 * result. The caller passes the finished text to hmac_sha256_base64url itself. Changing a
 * separator, the field order or a time format changes every proof made from the text.
 */
#include "ops/signing.h"

#include <sodium.h>

#include "core/iso_time.h"

namespace till::ops {

namespace {

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; the hash and HMAC need no more than that.
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace

std::string canonical_json(const json::Json& value) { return json::write_canonical(value); }

std::string sha256_hex(std::string_view bytes) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // One byte more than the 64 digits, because sodium_bin2hex also writes a terminating zero; the
  // returned string leaves it out.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

std::string payload_hash(const json::Json& payload) { return sha256_hex(canonical_json(payload)); }

std::string op_signing_text(const SigningInput& in) {
  static const json::Json kNull;
  std::string text = "offline-op|";
  text.append(in.op_id);
  text += '|';
  text.append(in.kind);
  text += '|';
  text += std::to_string(in.v);
  text += '|';
  text.append(in.idempotency_key);
  text += '|';
  text += format_iso_time(in.client_time);
  text += '|';
  text += format_iso_time(in.server_time_estimate);
  text += '|';
  // A null pointer hashes the text of the JSON null, so this field is filled for an operation
  // without a payload too.
  text += payload_hash(in.payload != nullptr ? *in.payload : kNull);
  // An absent check adds nothing, which keeps it distinct from false: the same operation gives
  // three different texts and so three proofs.
  if (in.check) text += *in.check ? "|check:1" : "|check:0";
  return text;
}

std::string hmac_sha256_base64url(const std::array<unsigned char, 32>& key,
                                  std::string_view message) {
  static_assert(crypto_auth_hmacsha256_KEYBYTES == 32, "a pass secret is 32 bytes");
  ensure_sodium();
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.data());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The macro counts the terminating zero: 32 bytes take 43 characters without padding, so the
  // buffer holds 44 and the string built from it ends at the zero.
  char out[sodium_base64_ENCODED_LEN(crypto_auth_hmacsha256_BYTES, kVariant)];
  sodium_bin2base64(out, sizeof out, mac, sizeof mac, kVariant);
  sodium_memzero(mac, sizeof mac);
  return std::string(out);
}

}  // namespace till::ops
