// Test double of the opened-pass store: handles mapped to a pass id and a 32-byte secret, signing
// with the real HMAC-SHA-256 proof format; it can be broken like a poisoned lock.
#pragma once

#include <array>
#include <map>
#include <string>

#include "ops/envelope.h"
#include "ops/signing.h"
#include "ops/texts.h"

namespace till::ops::testing {

class FakePasses : public PassSigner {
 public:
  void open(const std::string& handle, const std::string& pass_id, unsigned char fill) {
    std::array<unsigned char, 32> secret{};
    secret.fill(fill);
    passes_[handle] = {pass_id, secret};
  }
  void release(const std::string& handle) { passes_.erase(handle); }
  void set_broken(bool broken) { broken_ = broken; }
  mutable int signatures = 0;

  Result<PassSignature> sign_with_pass(std::string_view handle,
                                       std::string_view message) const override {
    if (broken_) return fail(texts::kPassesUnavailable);
    auto it = passes_.find(std::string(handle));
    if (it == passes_.end()) return fail(texts::kPassClosed);
    ++signatures;
    return PassSignature{it->second.first, hmac_sha256_base64url(it->second.second, message)};
  }

 private:
  std::map<std::string, std::pair<std::string, std::array<unsigned char, 32>>> passes_;
  bool broken_ = false;
};

}  // namespace till::ops::testing
