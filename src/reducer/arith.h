// Exact 64-bit arithmetic of the order reducer: sums, differences and products wrap around as
// two's-complement numbers (done in uint64, so no signed overflow occurs) and division rounds
// toward minus infinity. The server and the page compute the same bits. Pure; any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace till::reducer {

inline std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

inline std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

inline std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// n / d rounded toward minus infinity. A zero divisor gives 0, and the one quotient outside the
// range (the smallest value divided by -1) wraps to itself, so the reducer never traps.
inline std::int64_t floor_div(std::int64_t n, std::int64_t d) {
  if (d == 0) return 0;
  if (d == -1) return wrap_sub(0, n);
  std::int64_t q = n / d;
  if (n % d != 0 && ((n < 0) != (d < 0))) --q;
  return q;
}

}  // namespace till::reducer
