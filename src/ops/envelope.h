// The operation envelope: the operation kinds, the `Submit` a caller hands over, the pass signer
// the envelope is signed with, and build_submitted_op, which checks a Submit and turns it into a
// complete signed `OpEnvelope`. Pure apart from the signer; any thread may call it (the signer
// takes its own lock per signature).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json.h"

namespace till::ops {

// The ten operation kinds, exact and case-sensitive.
std::span<const std::string_view> op_kinds();
bool is_op_kind(std::string_view kind);

// Who signs: the member and the pass id as the caller names them, and the handle under which
// that pass is open in the pass store.
struct SignerRef {
  std::string membership_id;
  std::string pass_id;
  std::string handle;
};

// The argument of op_submit.
struct Submit {
  std::string kind;
  json::Json payload;  // must be an object; checked by build_submitted_op
  json::Json display;  // null when absent
  std::string op_id;
  std::optional<std::string> idempotency_key;
  std::optional<bool> check;
  SignerRef actor;
  std::optional<SignerRef> approver;
  std::int64_t client_time = 0;
  std::int64_t server_offset_ms = 0;
};

// What one opened pass gives for a signature: the id of the pass it holds and the proof, the
// HMAC-SHA-256 of the message keyed with the pass's secret in base64url without padding.
struct PassSignature {
  std::string pass_id;
  std::string proof;
};

// The opened passes as the envelope builder uses them (the offline-pass store implements it).
class PassSigner {
 public:
  virtual ~PassSigner() = default;
  // Signs message with the pass open under handle. Failures: "Пропуска недоступны" when the
  // store's lock is broken, "Пропуск закрыт: войдите по PIN ещё раз" when no pass is open under
  // the handle. Any thread may call it.
  virtual Result<PassSignature> sign_with_pass(std::string_view handle,
                                               std::string_view message) const = 0;
};

// The order and the shift an operation belongs to, by kind: a value counts only when it is a
// JSON text.
struct OrderAndShift {
  std::optional<std::string> order_id;
  std::optional<std::string> shift_id;
};
OrderAndShift op_order_and_shift(std::string_view kind, const json::Json& payload);

// The key the envelope carries: the caller's when it has 1 to 200 bytes, else "till:" + opId.
std::string choose_idempotency_key(const std::optional<std::string>& key, std::string_view op_id);

// An `OpSigner` {membershipId, passId, proof} for the signing text. The pass open under the
// handle must be the pass the caller names: a handle that holds another pass cannot sign for it.
Result<json::Json> sign_op_as(const PassSigner& passes, std::string_view signing_text,
                              const SignerRef& who);

// Checks the Submit and builds the signed fifteen-member `OpEnvelope`. Failures, in this order:
// "Неизвестная операция" (kind), "Неверная операция" (payload not an object, or a "|" in the
// opId or the chosen key, which would make two operations share one signing text), then the
// signer's texts for the actor and the approver.
Result<json::Json> build_submitted_op(const Submit& submit, const PassSigner& passes);

}  // namespace till::ops
