#include "offline_pass/codec.h"

#include <sodium.h>

#include <cstdlib>

namespace till::pass_codec {

void ensure_sodium() {
  // sodium_init is safe to call from several threads and answers 1 once already done.
  static const int ready = sodium_init();
  if (ready < 0) std::abort();  // no secure random source: nothing here can work safely
}

std::string hex_lower(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<SecretBytes> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  SecretBytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.data()[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string base64url(const std::uint8_t* data, std::size_t size) {
  ensure_sodium();
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.find('\0'));
  return out;
}

std::optional<SecretBytes> decode_base64url(std::string_view text) {
  ensure_sodium();
  // libsodium refuses characters outside the alphabet (no ignore set is given), "=" in this
  // variant, non-zero bits after the last byte, and input it cannot consume whole.
  SecretBytes out(text.size() * 3 / 4 + 1);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  SecretBytes exact(out.data(), len);
  return exact;
}

SecretBytes random_bytes(std::size_t size) {
  ensure_sodium();
  SecretBytes out(size);
  if (size > 0) randombytes_buf(out.data(), size);
  return out;
}

}  // namespace till::pass_codec
