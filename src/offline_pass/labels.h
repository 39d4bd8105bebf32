// Fixed labels of the pass and attendance schemes, shared with the web page and the fake cloud
// server: changing either makes every sealed pass stale or every attendance code wrong. Also the
// credential-store entry names and the production key-derivation cost. Any thread may read them.
#pragma once

#include <cstdint>
#include <string_view>

namespace till::pass_labels {

// Associated data of the pepper check value stored with every sealed pass (27 bytes).
inline constexpr std::string_view kKeyCheckLabel = "till offline-pass pepper v1";
// First bytes of every attendance code's message (11 bytes).
inline constexpr std::string_view kAttendanceLabel = "till-att-v1";

static_assert(kKeyCheckLabel.size() == 27);
static_assert(kAttendanceLabel.size() == 11);

// Credential-store service of the till, the service the pepper may be moved from, and entries.
inline constexpr std::string_view kTillService = "kz.velmor.revor";
inline constexpr std::string_view kFormerService = "kz.plenix.desktop";
inline constexpr std::string_view kPepperEntry = "offline-pass-pepper";
inline constexpr std::string_view kAttendanceEntry = "attendance-secret";

// Argon2id cost of every pass this till seals: 64 MiB, 3 passes, 1 lane.
inline constexpr std::uint32_t kSealMemoryKib = 65536;
inline constexpr std::uint32_t kSealPasses = 3;
inline constexpr std::uint32_t kSealLanes = 1;

}  // namespace till::pass_labels
