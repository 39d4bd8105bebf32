// Readers and writers of the pass store's bridge records.
#include <fmt/format.h>

#include "offline_pass/pass_store.h"

namespace till::offline_pass {

namespace {

using json::Json;

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  return v.get<std::string>();
}

// An unsigned number that whole_number() refuses has the right kind but an unusable value, so it
// gets the value failure; any other refused value gets the type failure.
Result<std::int64_t> read_i64(const Json& v) {
  if (auto n = json::whole_number(v)) return *n;
  if (v.is_number_unsigned()) return fail(json::invalid_value(v, "i64"));
  return fail(json::invalid_type(v, "i64"));
}

// Takes a pointer so that a missing member and an explicit null both read as "no number". Any
// other value that is not a whole number is still a failure, not an absence.
Result<std::optional<std::int64_t>> read_opt_i64(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::int64_t>();
  auto n = read_i64(*v);
  if (!n) return fail(std::move(n).error());
  return std::optional<std::int64_t>(*n);
}

// Looks members up by name in an object or by position in an array.
class Fields {
 public:
  // count is the record's full number of fields, required the fewest an array may hold. Fields
  // keeps a reference to v, so v must outlive it.
  Fields(const Json& v, const char* record, std::size_t count, std::size_t required)
      : v_(v), record_(record), count_(count), required_(required) {}

  // The record's own shape failure, or nothing when v is an object or a fitting array.
  std::optional<std::string> shape() const {
    // An object passes whatever members it has: missing ones are found by the readers, and unknown
    // ones are ignored because nobody asks for them.
    if (v_.is_object()) return std::nullopt;
    if (!v_.is_array()) return json::invalid_type(v_, fmt::format("struct {}", record_));
    // For a roster entry (count 4, required 2) arrays of 2, 3 or 4 elements pass, 1 fails here and
    // 5 fails below. The message names the full count, 4, not the required 2.
    if (v_.size() < required_) {
      return json::invalid_length(v_.size(),
                                  fmt::format("struct {} with {} elements", record_, count_));
    }
    if (v_.size() > count_) return json::invalid_length(v_.size(), "fewer elements in array");
    return std::nullopt;
  }

  // Call only after shape() has passed, since the positional branch takes v to be an array. A null
  // pointer means the field is absent, as for an array that ends before an optional field; a field
  // given as JSON null still yields a pointer.
  const Json* get(std::size_t index, const char* name) const {
    if (v_.is_object()) return json::find_key(v_, name);
    return index < v_.size() ? &v_[index] : nullptr;
  }

 private:
  const Json& v_;
  const char* record_;
  std::size_t count_;
  std::size_t required_;
};

}  // namespace

// Fields are read in record order and the first failure ends the reading, so an input lacking both
// "membershipId" and "name" reports only the former. An array must have exactly 7 elements; there
// an unknown pinVersion has to be written as null, while an object may leave it out.
Result<SealInput> read_seal_input(const Json& v) {
  Fields f(v, "SealInput", 7, 7);
  if (auto bad = f.shape()) return fail(*bad);
  SealInput in;
  // Returns the failure, so nullopt means success; out is assigned only then.
  auto text = [&](std::size_t i, const char* name, std::string& out) -> std::optional<std::string> {
    const Json* m = f.get(i, name);
    if (!m) return json::missing_field(name);
    auto s = read_string(*m);
    if (!s) return s.error();
    out = std::move(s).value();
    return std::nullopt;
  };
  if (auto e = text(0, "membershipId", in.membership_id)) return fail(*e);
  if (auto e = text(1, "name", in.name)) return fail(*e);
  const Json* grants = f.get(2, "grants");
  if (!grants) return fail(json::missing_field("grants"));
  // Any JSON value is taken as it is, null included; only a missing member is refused.
  in.grants = *grants;
  if (auto e = text(3, "passId", in.pass_id)) return fail(*e);
  auto pin_version = read_opt_i64(f.get(4, "pinVersion"));
  if (!pin_version) return fail(std::move(pin_version).error());
  in.pin_version = *pin_version;
  const Json* expires = f.get(5, "expiresAt");
  if (!expires) return fail(json::missing_field("expiresAt"));
  auto expires_at = read_i64(*expires);
  if (!expires_at) return fail(std::move(expires_at).error());
  in.expires_at = *expires_at;
  if (auto e = text(6, "deviceId", in.device_id)) return fail(*e);
  return in;
}

// Only the first two fields are required. Absent grants or pinVersion stay unset, which
// apply_pass_roster() takes as "keep what is stored" rather than "clear it".
Result<RosterEntry> read_roster_entry(const Json& v) {
  Fields f(v, "RosterEntry", 4, 2);
  if (auto bad = f.shape()) return fail(*bad);
  RosterEntry entry;
  const Json* id = f.get(0, "membershipId");
  if (!id) return fail(json::missing_field("membershipId"));
  auto id_text = read_string(*id);
  if (!id_text) return fail(std::move(id_text).error());
  entry.membership_id = std::move(id_text).value();
  const Json* name = f.get(1, "name");
  if (!name) return fail(json::missing_field("name"));
  auto name_text = read_string(*name);
  if (!name_text) return fail(std::move(name_text).error());
  entry.name = std::move(name_text).value();
  const Json* grants = f.get(2, "grants");
  // Null counts as absent here, unlike in read_seal_input(), so a roster cannot overwrite stored
  // grants with null.
  if (grants && !grants->is_null()) entry.grants = *grants;
  auto pin_version = read_opt_i64(f.get(3, "pinVersion"));
  if (!pin_version) return fail(std::move(pin_version).error());
  entry.pin_version = *pin_version;
  return entry;
}

// One bad entry fails the whole roster. Skipping it would make the person look absent, and
// applying the roster deletes the passes of absent people.
Result<std::vector<RosterEntry>> read_roster(const Json& v) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
  std::vector<RosterEntry> roster;
  roster.reserve(v.size());
  for (const Json& element : v) {
    auto entry = read_roster_entry(element);
    if (!entry) return fail(std::move(entry).error());
    roster.push_back(std::move(entry).value());
  }
  return roster;
}

namespace {
// Writes null for an absent number, so the key is present in every row.
json::OrderedJson opt_number(const std::optional<std::int64_t>& v) {
  return v ? json::OrderedJson(*v) : json::OrderedJson(nullptr);
}
}  // namespace

json::OrderedJson write_offline_pass_row(const OfflinePassRow& row) {
  json::OrderedJson out = json::OrderedJson::object();
  out["membershipId"] = row.membership_id;
  out["name"] = row.name;
  out["grants"] = json::OrderedJson(row.grants);
  out["pinVersion"] = opt_number(row.pin_version);
  out["issuedAt"] = row.issued_at;
  out["expiresAt"] = row.expires_at;
  out["lockedUntil"] = opt_number(row.locked_until);
  out["lastOnlineLoginAt"] = opt_number(row.last_online_login_at);
  return out;
}

json::OrderedJson write_offline_pass_rows(const std::vector<OfflinePassRow>& rows) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& row : rows) out.push_back(write_offline_pass_row(row));
  return out;
}

// The factories below fill only the fields that write_pass_check() reads for their status; the
// rest keep their defaults and mean nothing to a reader.
PassCheck PassCheck::wrong(std::int64_t left) {
  PassCheck c;
  c.status = Status::Wrong;
  c.attempts_left = left;
  return c;
}
// scope tells whose lock it is: open_offline_pass() passes "device" for the whole till and
// "person" for one membership. until is in milliseconds of the same clock as now.
PassCheck PassCheck::locked(std::int64_t until, std::string scope) {
  PassCheck c;
  c.status = Status::Locked;
  c.until = until;
  c.scope = std::move(scope);
  return c;
}
PassCheck PassCheck::of(Status s) {
  PassCheck c;
  c.status = s;
  return c;
}
// reason is "device" or "key", depending on which comparison in open_offline_pass() failed.
PassCheck PassCheck::stale(std::string reason) {
  PassCheck c;
  c.status = Status::Stale;
  c.reason = std::move(reason);
  return c;
}

// Each status writes just its own members, so a reader has to look at "status" before it asks for
// any other.
json::OrderedJson write_pass_check(const PassCheck& check) {
  json::OrderedJson out = json::OrderedJson::object();
  switch (check.status) {
    case PassCheck::Status::Ok:
      // The secret never leaves the native side; an ok check is written without it.
      out["status"] = "ok";
      out["passId"] = check.pass_id;
      out["name"] = check.name;
      out["grants"] = json::OrderedJson(check.grants);
      out["expiresAt"] = check.expires_at;
      break;
    case PassCheck::Status::Wrong:
      out["status"] = "wrong";
      out["attemptsLeft"] = check.attempts_left;
      break;
    case PassCheck::Status::Locked:
      out["status"] = "locked";
      out["until"] = check.until;
      out["scope"] = check.scope;
      break;
    case PassCheck::Status::Expired:
      out["status"] = "expired";
      break;
    case PassCheck::Status::NoPass:
      out["status"] = "noPass";
      break;
    case PassCheck::Status::Stale:
      out["status"] = "stale";
      out["reason"] = check.reason;
      break;
  }
  return out;
}

// Writes "ok" without looking at check.status, so it must be given only a check that succeeded. It
// carries the members of an ok check plus the handle, and likewise leaves the secret out.
json::OrderedJson write_pass_opened(const PassCheck& check, std::string_view handle) {
  json::OrderedJson out = json::OrderedJson::object();
  out["status"] = "ok";
  out["handle"] = std::string(handle);
  out["passId"] = check.pass_id;
  out["name"] = check.name;
  out["grants"] = json::OrderedJson(check.grants);
  out["expiresAt"] = check.expires_at;
  return out;
}

}  // namespace till::offline_pass
