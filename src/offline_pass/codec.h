// Byte codecs and randomness of the pass and attendance schemes: lower-case hexadecimal, strict
// hexadecimal reading, base64url without padding (RFC 4648 URL-safe alphabet) in its strict form,
// and bytes from the system's cryptographically secure generator. Pure functions (the generator is
// thread-safe); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret.h"

namespace till::pass_codec {

// Each byte as two lower-case hexadecimal digits, high nibble first.
std::string hex_lower(const std::uint8_t* data, std::size_t size);
inline std::string hex_lower(const SecretBytes& b) { return hex_lower(b.data(), b.size()); }

// Reads text of an even length made only of 0-9, a-f and A-F, two digits per byte, high digit
// first. Anything else (odd length, any other character, white space) gives nothing.
std::optional<SecretBytes> decode_hex(std::string_view text);

// Base64url without "=" characters.
std::string base64url(const std::uint8_t* data, std::size_t size);

// Reads base64url without "=": any character outside A-Z, a-z, 0-9, "-", "_" fails, and so does
// a last character whose bits beyond the last decoded byte are not zero, or a length of 1 modulo
// 4. The empty text decodes to no bytes.
std::optional<SecretBytes> decode_base64url(std::string_view text);

// Bytes from the system's cryptographically secure generator.
SecretBytes random_bytes(std::size_t size);

// Makes sure libsodium is initialised; every function of this module calls it.
void ensure_sodium();

}  // namespace till::pass_codec
