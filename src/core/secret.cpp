/*
 * Wipes and compares secrets through libsodium, whose wipe the compiler cannot optimise away.
 */
#include "core/secret.h"

#include <sodium.h>

namespace till {

void wipe_memory(void* data, std::size_t size) { sodium_memzero(data, size); }

bool SecretBytes::operator==(const SecretBytes& o) const {
  // sodium_memcmp reads one length from both buffers, so unequal sizes must be turned away first.
  if (bytes_.size() != o.bytes_.size()) return false;
  if (bytes_.empty()) return true;
  return sodium_memcmp(bytes_.data(), o.bytes_.data(), bytes_.size()) == 0;
}

bool SecretString::operator==(const SecretString& o) const {
  if (s_.size() != o.s_.size()) return false;
  if (s_.empty()) return true;
  return sodium_memcmp(s_.data(), o.s_.data(), s_.size()) == 0;
}

}  // namespace till
