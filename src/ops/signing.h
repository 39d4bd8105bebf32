// The signing text of an operation, the canonical JSON and payload hash inside it, and the
// HMAC-SHA-256 proof format of an opened pass. Pure functions; any thread. Every byte is fixed:
// the server and the page compute the same texts (vectors in testdata/signing_vectors.json).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace till::ops {

struct SigningInput {
  std::string_view op_id;
  std::string_view kind;
  std::int64_t v = 1;
  std::string_view idempotency_key;  // the key chosen for the envelope
  std::int64_t client_time = 0;
  std::int64_t server_time_estimate = 0;
  const json::Json* payload = nullptr;  // nullptr reads as the JSON null
  std::optional<bool> check;
};

// The canonical text of a value: compact, members in byte order of their keys at every depth.
std::string canonical_json(const json::Json& value);

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 hex of the payload's canonical text.
std::string payload_hash(const json::Json& payload);

// "offline-op|<opId>|<kind>|<v>|<key>|<client time>|<server time>|<payload hash>" followed by
// "|check:1" or "|check:0" when check is given. Nothing is quoted or escaped.
std::string op_signing_text(const SigningInput& in);

// HMAC-SHA-256 of message keyed with a pass's 32-byte secret, in base64url without padding
// (43 characters): the form of every proof.
std::string hmac_sha256_base64url(const std::array<unsigned char, 32>& key,
                                  std::string_view message);

}  // namespace till::ops
