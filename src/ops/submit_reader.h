// Readers of op_submit's record argument `submit` and its signers, from a JSON object by member
// name or from an array by position. The failures are the JSON reader's own descriptions (the
// command bridge wraps them in its argument error). Pure; any thread.
#pragma once

#include "core/result.h"
#include "json/json.h"
#include "ops/envelope.h"

namespace till::ops {

// `SignerRef`: {membershipId, passId, handle}, three texts, or an array of exactly three texts.
Result<SignerRef> read_signer_ref(const json::Json& v);

// `Submit`: an object of the ten members (others ignored) or an array of exactly ten values in the
// order kind, payload, display, opId, idempotencyKey, check, actor, approver, clientTime,
// serverOffsetMs. The two integers must be JSON integers in the signed 64-bit range.
Result<Submit> read_submit(const json::Json& v);

}  // namespace till::ops
