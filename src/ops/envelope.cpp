/*
 * Turns a Submit into a signed JSON envelope. The kind, the payload's shape and the bar rule are
 * checked first; then one signing text is built and given to the pass signer for the actor and,
 * when there is one, the approver, so both proofs cover the same text. The order and shift ids are
 * read from the payload according to the kind and decide the entity key. No state is kept between
 * calls, and the first failure ends the build with its text.
 */
#include "ops/envelope.h"

#include <array>

#include "ops/signing.h"
#include "ops/texts.h"

namespace till::ops {

using json::Json;

namespace {

// The size is spelled out: dropping a name without lowering it would leave an empty view at the
// end, and is_op_kind("") would then match.
constexpr std::array<std::string_view, 10> kKinds = {
    "table.open",     "round.send", "order.create",   "order.status",   "order.guests",
    "order.precheck", "item.void",  "payment.record", "payment.refund", "shift.movement"};

// A missing key and a value of another type both give nullopt, so {"id":7} counts as no id. An
// empty string is still a value.
std::optional<std::string> text_at(const Json& v, const char* key) {
  const Json* found = json::find_key(v, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::span<const std::string_view> op_kinds() { return kKinds; }

bool is_op_kind(std::string_view kind) {
  for (std::string_view k : kKinds) {
    if (k == kind) return true;
  }
  return false;
}

// A kind without a branch here leaves both ids empty, so a new entry in kKinds needs a branch to
// get an entity key.
OrderAndShift op_order_and_shift(std::string_view kind, const Json& payload) {
  OrderAndShift out;
  if (kind == "table.open") {
    if (const Json* order = json::find_key(payload, "order")) out.order_id = text_at(*order, "id");
  } else if (kind == "order.create") {
    if (const Json* order = json::find_key(payload, "order")) out.order_id = text_at(*order, "id");
    const Json* payments = json::find_key(payload, "payments");
    // The first payment alone gives the shift: with s1 then s2 the result is s1. The emptiness
    // test must precede front(), which is undefined on an empty array.
    if (payments != nullptr && payments->is_array() && !payments->empty()) {
      out.shift_id = text_at(payments->front(), "shiftId");
    }
  } else if (kind == "round.send" || kind == "order.status" || kind == "order.guests" ||
             kind == "order.precheck" || kind == "item.void") {
    out.order_id = text_at(payload, "orderId");
  } else if (kind == "payment.record" || kind == "payment.refund") {
    out.order_id = text_at(payload, "orderId");
    out.shift_id = text_at(payload, "shiftId");
  } else if (kind == "shift.movement") {
    out.shift_id = text_at(payload, "shiftId");
  }
  return out;
}

std::string choose_idempotency_key(const std::optional<std::string>& key, std::string_view op_id) {
  if (key && !key->empty() && key->size() <= 200) return *key;
  return "till:" + std::string(op_id);
}

Result<Json> sign_op_as(const PassSigner& passes, std::string_view signing_text,
                        const SignerRef& who) {
  auto signature = passes.sign_with_pass(who.handle, signing_text);
  if (!signature) return fail(std::move(signature).error());
  // The proof travels under the pass id the caller names; a handle holding another member's pass
  // must not sign in that name.
  if (signature->pass_id != who.pass_id) return fail(texts::kPassClosed);
  Json signer = Json::object();
  signer["membershipId"] = who.membership_id;
  signer["passId"] = who.pass_id;
  signer["proof"] = std::move(signature->proof);
  return signer;
}

Result<Json> build_submitted_op(const Submit& submit, const PassSigner& passes) {
  if (!is_op_kind(submit.kind)) return fail(texts::kUnknownOperation);
  if (!submit.payload.is_object()) return fail(texts::kInvalidOperation);
  // Chosen before the bar check so that the check sees the key that gets signed: an overlong key
  // with a bar is replaced here and causes no refusal.
  const std::string key = choose_idempotency_key(submit.idempotency_key, submit.op_id);
  // The signing text joins its fields with "|" unescaped: a bar inside the id or the key would
  // let two different operations share one text and so one proof.
  if (submit.op_id.find('|') != std::string::npos || key.find('|') != std::string::npos) {
    return fail(texts::kInvalidOperation);
  }
  // Added as unsigned because signed overflow is undefined. A negative offset still works: 1000
  // with -400 gives 600.
  const auto server_time =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(submit.client_time) +
                                static_cast<std::uint64_t>(submit.server_offset_ms));
  // The version and key signed here are written again into the envelope below; the two places must
  // stay equal or the proof would not match what is sent.
  const std::string text = op_signing_text({.op_id = submit.op_id,
                                            .kind = submit.kind,
                                            .v = 1,
                                            .idempotency_key = key,
                                            .client_time = submit.client_time,
                                            .server_time_estimate = server_time,
                                            .payload = &submit.payload,
                                            .check = submit.check});
  const OrderAndShift ids = op_order_and_shift(submit.kind, submit.payload);
  Json entity_keys = Json::array();
  // The order wins and the shift is the fallback: a payment with o1 and s1 gets ["order:o1"],
  // while both ids still appear as members.
  if (ids.order_id) {
    entity_keys.push_back("order:" + *ids.order_id);
  } else if (ids.shift_id) {
    entity_keys.push_back("shift:" + *ids.shift_id);
  }
  Json display = submit.display;
  // An empty object is kept as given. The display is not passed to op_signing_text, so this
  // replacement leaves the proofs unaffected.
  if (!display.is_object()) display = Json{{"currency", "KZT"}, {"staffName", nullptr}};

  auto actor = sign_op_as(passes, text, submit.actor);
  if (!actor) return fail(std::move(actor).error());
  Json approver = nullptr;
  if (submit.approver) {
    auto signed_by = sign_op_as(passes, text, *submit.approver);
    if (!signed_by) return fail(std::move(signed_by).error());
    approver = std::move(signed_by).value();
  }

  Json envelope = Json::object();
  envelope["opId"] = submit.op_id;
  envelope["idempotencyKey"] = key;
  envelope["kind"] = submit.kind;
  envelope["v"] = std::int64_t{1};
  envelope["entityKeys"] = std::move(entity_keys);
  envelope["payload"] = submit.payload;
  envelope["display"] = std::move(display);
  envelope["actor"] = std::move(actor).value();
  envelope["approver"] = std::move(approver);
  envelope["clientTime"] = submit.client_time;
  envelope["serverTimeEstimate"] = server_time;
  envelope["createdAt"] = submit.client_time;
  envelope["orderId"] = text_or_null(ids.order_id);
  envelope["shiftId"] = text_or_null(ids.shift_id);
  envelope["check"] = submit.check ? Json(*submit.check) : Json(nullptr);
  return envelope;
}

}  // namespace till::ops
