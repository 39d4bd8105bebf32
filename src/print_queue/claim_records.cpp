/*
 * Turns the JSON of a claim answer into typed records, and writes variants and stations back as
 * JSON. parse_claim_answer checks the outer shape and keeps the items as raw JSON;
 * collect_claim_entries flattens them into one list, and each item can then be read alone, so a
 * bad item need not cost the others. The record readers go through read_record, which walks a
 * table of fields and hands the callback a field's position, so table order and callback must
 * agree. The first failure ends a record, and its message is passed up unchanged.
 * read_ticket_fields is the lenient exception: it has no failure result.
 */
#include "print_queue/claim_records.h"

#include <fmt/format.h>

#include <functional>
#include <initializer_list>
#include <limits>

#include "print_queue/record_fields.h"

namespace till {
namespace record_fields {

using json::Json;

// Reads the fields of one record in the object form or the array form. fn reads one present
// field; defaults stay where a field is absent.
Status read_record(const Json& v, std::string_view struct_name, std::string_view length_text,
                   std::initializer_list<Field> fields, const FieldFn& fn) {
  const Field* f = fields.begin();
  const std::size_t count = fields.size();
  // In the array form, element i belongs to field i of the table, so the table order is part of
  // the accepted format.
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n && i < count; ++i) {
      if (auto s = fn(i, v[i]); !s) return s;
    }
    // A short array passes only if all the fields it leaves out are optional. For ClaimedJob five
    // elements are enough, while four fail because the ticket, at index 4, is required.
    for (std::size_t i = n; i < count; ++i) {
      if (f[i].required) return fail(json::invalid_length(n, length_text));
    }
    // Surplus elements are refused after the known ones were read, so a bad known field is
    // reported before the wrong length.
    if (n > count) return fail(json::invalid_length(n, "fewer elements in array"));
    return {};
  }
  if (v.is_object()) {
    // Marks which table fields the object holds. Keys that match no field are skipped, so a sender
    // may add new ones.
    std::vector<bool> seen(count, false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < count; ++i) {
        if (f[i].name == it.key()) {
          seen[i] = true;
          // A field that is present but null still reaches fn and counts as seen; whether null is
          // allowed is up to the callback.
          if (auto s = fn(i, it.value()); !s) return s;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (f[i].required && !seen[i]) return fail(json::missing_field(f[i].name));
    }
    return {};
  }
  return fail(json::invalid_type(v, struct_name));
}

Status get_string(const Json& v, std::string& out) {
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Status get_opt_string(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return {};
  // The value must exist before get_string can fill it. After a failure out therefore holds an
  // empty string and not none, so callers have to drop the record.
  out.emplace();
  return get_string(v, *out);
}

Status get_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return fail(json::invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

Status get_u32(const Json& v, std::uint32_t& out) {
  if (!v.is_number_integer()) return fail(json::invalid_type(v, "u32"));
  // Unsigned numbers are checked at 64 bits before the narrowing; 4294967296 is refused here,
  // where a bare cast would turn it into 0.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<std::uint32_t>::max()) return fail(json::invalid_value(v, "u32"));
    out = static_cast<std::uint32_t>(u);
    return {};
  }
  auto i = v.get<std::int64_t>();
  // Without the lower bound, -1 would wrap to 4294967295.
  if (i < 0 || i > std::numeric_limits<std::uint32_t>::max())
    return fail(json::invalid_value(v, "u32"));
  out = static_cast<std::uint32_t>(i);
  return {};
}

Status get_i64(const Json& v, std::int64_t& out) {
  if (!v.is_number_integer()) return fail(json::invalid_type(v, "i64"));
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Values above the signed maximum, such as 9223372036854775808, are refused, as the cast would
    // make them negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(json::invalid_value(v, "i64"));
    out = static_cast<std::int64_t>(u);
    return {};
  }
  out = v.get<std::int64_t>();
  return {};
}

Status get_opt_i64(const Json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) return {};
  out.emplace();
  return get_i64(v, *out);
}

Status get_string_list(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    // The element is added first and filled in place, so a failure leaves a partial list in out.
    out.emplace_back();
    if (auto s = get_string(e, out.back()); !s) return s;
  }
  return {};
}

Status get_variants(const Json& v, std::vector<Variant>& out) {
  auto r = variant_list_from_value(v);
  if (!r) return fail(std::move(r).error());
  out = std::move(r).value();
  return {};
}

}  // namespace record_fields

namespace {

using json::Json;
using namespace record_fields;

// A job id becomes a queue row id and a segment of report paths: it must be a non-empty text
// without control characters, and must not take the "local:" form of the till's own rows.
Status get_job_id(const Json& v, std::string& out) {
  if (auto s = get_string(v, out); !s) return s;
  // rfind with position 0 tests only the start of the text: "local:1" is refused, "my-local:1" is
  // not.
  bool bad = out.empty() || out.rfind("local:", 0) == 0;
  for (char c : out) {
    // Where char is signed, bytes of non-ASCII UTF-8 text are negative and would look like control
    // characters without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) bad = true;
  }
  if (bad) return fail(json::invalid_value(v, "a job id"));
  return {};
}

Result<GuestRendered> guest_rendered_from_value(const Json& v) {
  GuestRendered g;
  auto s = read_record(v, "struct GuestRendered", "struct GuestRendered with 2 elements",
                       {{"variants", true}, {"copyVariants", false}},
                       [&](std::size_t i, const Json& f) -> Status {
                         // An absent copyVariants leaves the list empty, but a null one is
                         // refused, because get_variants wants an array.
                         return get_variants(f, i == 0 ? g.variants : g.copy_variants);
                       });
  if (!s) return fail(std::move(s).error());
  return g;
}

Result<Rendered> rendered_from_value(const Json& v) {
  Rendered r;
  auto s = read_record(v, "struct Rendered", "struct Rendered with 1 element", {{"variants", true}},
                       [&](std::size_t, const Json& f) { return get_variants(f, r.variants); });
  if (!s) return fail(std::move(s).error());
  return r;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_string(std::string_view t, std::size_t& i) {
  // Expects i on the opening quote and leaves it just past the closing one. A backslash moves two
  // characters, so an escaped quote does not end the string: for "a\"b" with its quotes, i goes 1,
  // 2, 4, 5 and ends at 6.
  ++i;
  while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
  ++i;
}

// Skips one JSON value of well-formed text starting at i.
void skip_value(std::string_view t, std::size_t& i) {
  if (i >= t.size()) return;
  if (t[i] == '"') {
    skip_string(t, i);
    return;
  }
  if (t[i] == '{' || t[i] == '[') {
    // One counter serves both bracket kinds, which is enough only because the text has already
    // been parsed and its brackets are known to match.
    int depth = 0;
    while (i < t.size()) {
      char d = t[i];
      // Strings are skipped whole, so brackets inside them do not change the depth.
      if (d == '"') {
        skip_string(t, i);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) {
          ++i;
          return;
        }
      }
      ++i;
    }
    return;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_ws(t[i])) ++i;
}

void skip_ws(std::string_view t, std::size_t& i) {
  while (i < t.size() && is_ws(t[i])) ++i;
}

// The first key that the top-level object of well-formed text holds twice, if any. The items
// below it may repeat keys (the last one counts); the answer's own keys may not.
std::optional<std::string> top_level_duplicate(std::string_view t) {
  std::size_t i = 0;
  skip_ws(t, i);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  ++i;
  std::vector<std::string> keys;
  for (;;) {
    skip_ws(t, i);
    // An empty object ends the scan here, since a closing brace follows instead of a key.
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    std::size_t start = i;
    skip_value(t, i);
    auto key = json::parse(t.substr(start, i - start));
    if (!key || !key->is_string()) return std::nullopt;
    std::string k = key->get<std::string>();
    for (const auto& seen : keys) {
      if (seen == k) return k;
    }
    keys.push_back(std::move(k));
    skip_ws(t, i);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    ++i;
    skip_ws(t, i);
    skip_value(t, i);
    skip_ws(t, i);
    // No comma means the object has ended without a repeated key.
    if (i >= t.size() || t[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace

Result<ClaimAnswer> parse_claim_answer(std::string_view body) {
  json::ReadOptions opts;
  opts.max_depth = 127;
  auto v = json::parse(body, opts);
  if (!v) return fail(std::move(v).error());
  if (v->is_object()) {
    // The repeat has to be looked for in the raw text, since the parsed object keeps only the last
    // value of a key. It runs after the parse because the scan relies on well-formed text. Keys
    // outside the record count too: two "x" keys are refused.
    if (auto dup = top_level_duplicate(body)) return fail(json::duplicate_field(*dup));
  }
  // Checked before read_record, so three elements give this message and not its length error.
  if (v->is_array() && v->size() > 2) return fail(std::string("trailing characters"));
  ClaimAnswer a;
  // Moves the elements out of the parsed tree instead of copying them; the tree is local and is
  // dropped when the function returns.
  auto take_list = [](Json& f, std::vector<Json>& out) -> Status {
    if (!f.is_array()) return fail(json::invalid_type(f, "a sequence"));
    out.reserve(f.size());
    for (auto& e : f) out.push_back(std::move(e));
    return {};
  };
  Json& root = *v;
  auto s = read_record(root, "struct ClaimAnswer", "struct ClaimAnswer with 2 elements",
                       {{"jobs", true}, {"prechecks", false}},
                       [&](std::size_t i, const Json& f) -> Status {
                         // The cast is allowed because f refers into root, which is not const;
                         // read_record itself only passes const references. It does not look at a
                         // field again once the callback has returned.
                         return take_list(const_cast<Json&>(f), i == 0 ? a.jobs : a.prechecks);
                       });
  if (!s) return fail(std::move(s).error());
  return a;
}

std::vector<ClaimEntry> collect_claim_entries(ClaimAnswer&& answer) {
  std::vector<ClaimEntry> out;
  out.reserve(answer.jobs.size() + answer.prechecks.size());
  auto add = [&](std::vector<Json>& items, ClaimKind kind) {
    for (auto& item : items) {
      ClaimEntry e;
      // The time has to be read before the item is moved away below. Only a string under this key
      // counts; a number, or an item in array form, leaves it empty.
      if (const Json* c = json::find_key(item, "createdAt"); c && c->is_string())
        e.created_at = c->get<std::string>();
      e.kind = kind;
      e.item = std::move(item);
      out.push_back(std::move(e));
    }
  };
  // Kitchen jobs come first, then pre-bills, each in the order of the answer; nothing is sorted
  // here.
  add(answer.jobs, ClaimKind::KitchenJob);
  add(answer.prechecks, ClaimKind::Precheck);
  return out;
}

Result<ClaimedJob> claimed_job_from_value(Json item) {
  ClaimedJob j;
  auto s = read_record(item, "struct ClaimedJob", "struct ClaimedJob with 7 elements",
                       {{"jobId", true},
                        {"claimId", true},
                        {"leaseExpiresAt", true},
                        {"createdAt", false},
                        {"ticket", true},
                        {"rendered", false},
                        {"stationCount", false}},
                       [&](std::size_t i, const Json& f) -> Status {
                         // The case numbers are positions in the table above. A field inserted in
                         // the middle shifts the cases after it, and the array form with them.
                         switch (i) {
                           case 0:
                             return get_job_id(f, j.job_id);
                           case 1:
                             return get_string(f, j.claim_id);
                           case 2:
                             return get_string(f, j.lease_expires_at);
                           case 3:
                             return get_opt_string(f, j.created_at);
                           case 4:
                             // The ticket is kept as it came, whatever its type; even null
                             // satisfies the required field. read_ticket_fields can pick its keys
                             // out later.
                             j.ticket = f;
                             return {};
                           case 5: {
                             // Null means the same as an absent key: the job stays without a
                             // rendering. An object without variants is still an error.
                             if (f.is_null()) return {};
                             auto r = rendered_from_value(f);
                             if (!r) return fail(std::move(r).error());
                             j.rendered = std::move(r).value();
                             return {};
                           }
                           default:
                             if (f.is_null()) return {};
                             // Emplaced only after the null check, so an engaged station_count
                             // means a number was sent.
                             j.station_count.emplace();
                             return get_u32(f, *j.station_count);
                         }
                       });
  if (!s) return fail(std::move(s).error());
  return j;
}

Result<ClaimedPrecheck> claimed_precheck_from_value(Json item) {
  ClaimedPrecheck p;
  auto s = read_record(item, "struct ClaimedPrecheck", "struct ClaimedPrecheck with 8 elements",
                       {{"jobId", true},
                        {"claimId", true},
                        {"leaseExpiresAt", true},
                        {"createdAt", false},
                        {"orderId", true},
                        {"number", false},
                        {"printNo", true},
                        {"rendered", true}},
                       [&](std::size_t i, const Json& f) -> Status {
                         switch (i) {
                           case 0:
                             return get_job_id(f, p.job_id);
                           case 1:
                             return get_string(f, p.claim_id);
                           case 2:
                             return get_string(f, p.lease_expires_at);
                           case 3:
                             return get_opt_string(f, p.created_at);
                           case 4:
                             return get_string(f, p.order_id);
                           case 5:
                             return get_opt_i64(f, p.number);
                           case 6:
                             return get_i64(f, p.print_no);
                           default: {
                             // Unlike in a kitchen job, the rendering is required here and null is
                             // refused, since read_record accepts only an object or an array.
                             auto g = guest_rendered_from_value(f);
                             if (!g) return fail(std::move(g).error());
                             p.rendered = std::move(g).value();
                             return {};
                           }
                         }
                       });
  if (!s) return fail(std::move(s).error());
  return p;
}

Result<Station> station_from_value(const Json& v) {
  Station st;
  auto s = read_record(
      v, "struct Station", "struct Station with 2 elements", {{"id", true}, {"name", true}},
      [&](std::size_t i, const Json& f) { return get_string(f, i == 0 ? st.id : st.name); });
  if (!s) return fail(std::move(s).error());
  return st;
}

Result<std::optional<Station>> opt_station_from_value(const Json& v) {
  if (v.is_null()) return std::optional<Station>();
  auto s = station_from_value(v);
  if (!s) return fail(std::move(s).error());
  return std::optional<Station>(std::move(s).value());
}

Result<Variant> variant_from_value(const Json& v) {
  Variant var;
  auto s = read_record(v, "struct Variant", "struct Variant with 3 elements",
                       {{"width", true}, {"station", true}, {"lines", true}},
                       [&](std::size_t i, const Json& f) -> Status {
                         // Both forms give the same record: [32,false,["a"]] equals
                         // {"width":32,"station":false,"lines":["a"]}.
                         if (i == 0) return get_u32(f, var.width);
                         if (i == 1) return get_bool(f, var.station);
                         return get_string_list(f, var.lines);
                       });
  if (!s) return fail(std::move(s).error());
  return var;
}

Result<std::vector<Variant>> variant_list_from_value(const Json& v) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
  std::vector<Variant> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto var = variant_from_value(e);
    // One bad variant refuses the whole list, and with it the record that holds the list.
    if (!var) return fail(std::move(var).error());
    out.push_back(std::move(var).value());
  }
  return out;
}

namespace {
json::ReadOptions strict_options() {
  json::ReadOptions o;
  // Has the parser itself refuse repeated keys, whereas parse_claim_answer refuses them only in
  // its outermost object.
  o.refuse_duplicate_keys = true;
  return o;
}
}  // namespace

Result<Variant> read_variant_json(std::string_view text) {
  auto v = json::parse(text, strict_options());
  if (!v) return fail(std::move(v).error());
  return variant_from_value(*v);
}

Result<std::vector<Variant>> variant_list_from_json_text(std::string_view text) {
  auto v = json::parse(text, strict_options());
  if (!v) return fail(std::move(v).error());
  return variant_list_from_value(*v);
}

Result<Station> read_station_json(std::string_view text) {
  auto v = json::parse(text, strict_options());
  if (!v) return fail(std::move(v).error());
  return station_from_value(*v);
}

TicketFields read_ticket_fields(const Json& ticket) {
  TicketFields t;
  // A missing key and a value that is not a whole number, such as 1.5, both give none.
  auto whole = [](const Json* v) -> std::optional<std::int64_t> {
    if (v == nullptr) return std::nullopt;
    return json::whole_number(*v);
  };
  if (const Json* v = json::find_key(ticket, "orderId"); v && v->is_string())
    t.order_id = v->get<std::string>();
  if (const Json* v = json::find_key(ticket, "station")) {
    // A station that cannot be read is dropped whole and its error ignored: with
    // {"id":5,"name":"x"} the name is not kept either.
    if (auto s = station_from_value(*v)) t.station = std::move(s).value();
  }
  if (const Json* v = json::find_key(ticket, "roundId"); v && v->is_string())
    t.round_id = v->get<std::string>();
  t.round_no = whole(json::find_key(ticket, "roundNo"));
  if (const Json* v = json::find_key(ticket, "kind"); v && v->is_string())
    t.kind = v->get<std::string>();
  t.number = whole(json::find_key(ticket, "number"));
  return t;
}

json::OrderedJson variant_to_json(const Variant& v) {
  // The ordered type keeps keys in the order they are added, so the order of these lines is the
  // order in the written document.
  json::OrderedJson o = json::OrderedJson::object();
  o["width"] = v.width;
  o["station"] = v.station;
  o["lines"] = v.lines;
  return o;
}

json::OrderedJson station_to_json(const Station& s) {
  json::OrderedJson o = json::OrderedJson::object();
  o["id"] = s.id;
  o["name"] = s.name;
  return o;
}

std::string job_path_segment(std::string_view job_id) {
  std::string out;
  out.reserve(job_id.size());
  for (char ch : job_id) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      // The percent sign is itself outside the kept set and becomes %25, so two different ids
      // cannot end up as the same segment.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace till
