// The location of the fake cloud's tills: the one a pairing and the device's own reads name, where
// staff sessions open and orders fall back to, and the menu's only location unless a test adds
// more. A UUID, as every id of a real server is.
#pragma once

namespace till::fake_cloud {

inline constexpr const char* kLocationId = "00000000-0000-4000-8000-00000000a001";

}  // namespace till::fake_cloud
