/*
 * Hashes a URL's text into four 32-bit words printed as one hexadecimal name, and checks that a
 * name has the length and digits of a key.
 */
#include "photos/photo_key.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/utf8.h"

namespace till::photos {

std::string photo_key_of_url(std::string_view url) {
  std::uint32_t h1 = 1779033703u, h2 = 3144134277u, h3 = 1013904242u, h4 = 2773480762u;
  auto unit = [&](std::uint32_t k) {
    // Order matters: h2 to h4 are mixed from words already updated for this unit.
    h1 = h2 ^ ((h1 ^ k) * 597399067u);
    h2 = h3 ^ ((h2 ^ k) * 2869860233u);
    h3 = h4 ^ ((h3 ^ k) * 951274213u);
    h4 = h1 ^ ((h4 ^ k) * 2716044179u);
  };
  for (char32_t cp : utf8_to_u32(utf8_lossy(url))) {
    if (cp > 0xFFFF) {
      // U+1F600 leaves v = 0xF600, giving the units 0xD83D and 0xDE00.
      std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000u;
      unit(0xD800u + (v >> 10));
      unit(0xDC00u + (v & 0x3FFu));
    } else {
      unit(static_cast<std::uint32_t>(cp));
    }
  }
  h1 = (h3 ^ (h1 >> 18)) * 597399067u;
  h2 = (h4 ^ (h2 >> 22)) * 2869860233u;
  h3 = (h1 ^ (h3 >> 17)) * 951274213u;
  h4 = (h2 ^ (h4 >> 19)) * 2716044179u;
  // h1 gathers the other three first, then is folded back into them.
  h1 = h1 ^ h2 ^ h3 ^ h4;
  h2 ^= h1;
  h3 ^= h1;
  h4 ^= h1;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", h1, h2, h3, h4);
}

bool is_valid_photo_key(std::string_view key) {
  if (key.size() < 16 || key.size() > 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace till::photos
