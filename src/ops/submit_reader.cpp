/*
 * Turns a JSON value into a Submit or a SignerRef, or into the text of the first failure found.
 * Both readers work in two stages: an object looked up by name or an array taken by position fills
 * a row of pointers into the source value, and shared code then reads each slot by its index. The
 * slot numbers are therefore the array positions, and the name tables must follow the same order.
 * The pointers borrow from the argument and are not kept after the call.
 */
#include "ops/submit_reader.h"

#include <array>
#include <string_view>

namespace till::ops {

using json::Json;

namespace {

// One member of the record: its value, or nullptr when absent.
using Fields = std::array<const Json*, 10>;

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Three outcomes: a whole number in range is returned, an unsigned integer that does not fit, such
// as 9223372036854775808, is an invalid value, and anything else, such as the float 1.7e12 or a
// text, is an invalid type.
Result<std::int64_t> read_i64(const Json& v) {
  if (auto n = json::whole_number(v)) return *n;
  if (v.is_number_unsigned()) return fail(json::invalid_value(v, "i64"));
  return fail(json::invalid_type(v, "i64"));
}

// Optional members: absent and null read as none.
bool none(const Json* v) { return v == nullptr || v->is_null(); }

// Reports missing members before any wrong type, then checks types in slot order. A record with a
// numeric kind and no clientTime is thus refused for the missing clientTime.
Result<Submit> from_fields(const Fields& f) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "kind",  "payload", "display",  "opId",       "idempotencyKey",
      "check", "actor",   "approver", "clientTime", "serverOffsetMs"};
  // The slots of kind, payload, opId, actor and clientTime. Only an absent member counts as
  // missing: a null payload is accepted, while a null kind passes here and fails below as a wrong
  // type.
  for (std::size_t i : {0u, 1u, 3u, 6u, 8u}) {
    if (f[i] == nullptr) return fail(json::missing_field(kNames[i]));
  }
  Submit s;
  auto kind = read_text(*f[0]);
  if (!kind) return fail(std::move(kind).error());
  s.kind = std::move(kind).value();
  s.payload = *f[1];
  // An absent display and an explicit null give the same result, a JSON null.
  s.display = f[2] != nullptr ? *f[2] : Json();
  auto op_id = read_text(*f[3]);
  if (!op_id) return fail(std::move(op_id).error());
  s.op_id = std::move(op_id).value();
  if (!none(f[4])) {
    auto key = read_text(*f[4]);
    if (!key) return fail(std::move(key).error());
    s.idempotency_key = std::move(key).value();
  }
  if (!none(f[5])) {
    // Numbers do not stand in for booleans: a check of 1 is refused.
    if (!f[5]->is_boolean()) return fail(json::invalid_type(*f[5], "a boolean"));
    s.check = f[5]->get<bool>();
  }
  auto actor = read_signer_ref(*f[6]);
  if (!actor) return fail(std::move(actor).error());
  s.actor = std::move(actor).value();
  if (!none(f[7])) {
    auto approver = read_signer_ref(*f[7]);
    if (!approver) return fail(std::move(approver).error());
    s.approver = std::move(approver).value();
  }
  auto client_time = read_i64(*f[8]);
  if (!client_time) return fail(std::move(client_time).error());
  s.client_time = *client_time;
  // When there is no offset, the field keeps the default it has in Submit.
  if (!none(f[9])) {
    auto offset = read_i64(*f[9]);
    if (!offset) return fail(std::move(offset).error());
    s.server_offset_ms = *offset;
  }
  return s;
}

}  // namespace

// Serves both the actor and the approver, and accepts either form whatever form the surrounding
// record has.
Result<SignerRef> read_signer_ref(const Json& v) {
  std::array<const Json*, 3> f{};
  static constexpr std::array<std::string_view, 3> kNames = {"membershipId", "passId", "handle"};
  if (v.is_array()) {
    // Too few and too many elements have different texts: two elements name the expected struct,
    // four answer "fewer elements in array".
    if (v.size() < 3)
      return fail(json::invalid_length(v.size(), "struct SignerRef with 3 elements"));
    if (v.size() > 3) return fail(json::invalid_length(v.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < 3; ++i) f[i] = &v[i];
  } else if (v.is_object()) {
    // All three members are looked up before any is read as text, so a missing handle is reported
    // ahead of a membershipId of the wrong type.
    for (std::size_t i = 0; i < 3; ++i) {
      f[i] = json::find_key(v, kNames[i]);
      if (f[i] == nullptr) return fail(json::missing_field(kNames[i]));
    }
  } else {
    return fail(json::invalid_type(v, "struct SignerRef"));
  }
  SignerRef out;
  // Must keep the order of kNames, since slot i is written to target i.
  std::string* targets[] = {&out.membership_id, &out.pass_id, &out.handle};
  for (std::size_t i = 0; i < 3; ++i) {
    auto text = read_text(*f[i]);
    if (!text) return fail(std::move(text).error());
    *targets[i] = std::move(text).value();
  }
  return out;
}

Result<Submit> read_submit(const Json& v) {
  Fields f{};
  if (v.is_array()) {
    if (v.size() < 10)
      return fail(json::invalid_length(v.size(), "struct Submit with 10 elements"));
    if (v.size() > 10) return fail(json::invalid_length(v.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < 10; ++i) f[i] = &v[i];
  } else if (v.is_object()) {
    // The same order as the table in from_fields. If the two differed, a value would land in
    // another member's slot and a missing-field text would name the wrong member.
    static constexpr std::array<std::string_view, 10> kNames = {
        "kind",  "payload", "display",  "opId",       "idempotencyKey",
        "check", "actor",   "approver", "clientTime", "serverOffsetMs"};
    // An absent member leaves a null pointer here; from_fields decides whether it is required.
    for (std::size_t i = 0; i < 10; ++i) f[i] = json::find_key(v, kNames[i]);
  } else {
    return fail(json::invalid_type(v, "struct Submit"));
  }
  return from_fields(f);
}

}  // namespace till::ops
