/*
 * Turns a ticket document into compact JSON text and back, and builds the colon-separated keys of
 * kitchen tickets. The reader takes an object by key or an array by position, and both forms pass
 * through one switch on a field index. The entries of kFields, the case numbers and the keys used
 * by the writer therefore have to change together. Problems come back as failed Results, and no
 * state is kept between calls.
 */
#include "print_queue/ticket_doc.h"

#include <limits>

namespace till {

using json::Json;
using json::OrderedJson;

// Absent optionals are written as null rather than left out, so the first five keys appear in
// every document. A std::exception raised while building or writing the JSON becomes a failed
// Result carrying its text.
Result<std::string> write_ticket_doc(const TicketDoc& doc) {
  try {
    OrderedJson o = OrderedJson::object();
    OrderedJson variants = OrderedJson::array();
    for (const auto& v : doc.variants) variants.push_back(variant_to_json(v));
    o["variants"] = std::move(variants);
    o["station"] = doc.station ? station_to_json(*doc.station) : OrderedJson();
    o["stationCount"] = doc.station_count ? OrderedJson(*doc.station_count) : OrderedJson();
    o["legacyKeys"] = doc.legacy_keys;
    o["raw"] = doc.raw ? OrderedJson(*doc.raw) : OrderedJson();
    if (!doc.copy_variants.empty()) {
      OrderedJson copies = OrderedJson::array();
      for (const auto& v : doc.copy_variants) copies.push_back(variant_to_json(v));
      o["copyVariants"] = std::move(copies);
    }
    return json::write_record(o);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

// No field is required: "{}" and "[]" both give a default document, and a key that is missing
// leaves its member empty. The first field that fails ends the read, and the partly filled
// document is dropped.
Result<TicketDoc> parse_ticket_doc(std::string_view text) {
  json::ReadOptions opts;
  opts.refuse_duplicate_keys = true;
  auto parsed = json::parse(text, opts);
  if (!parsed) return fail(std::move(parsed).error());
  const Json& v = *parsed;
  TicketDoc doc;
  auto read_field = [&](int index, const Json& f) -> Status {
    switch (index) {
      case 0: {
        auto r = variant_list_from_value(f);
        if (!r) return fail(std::move(r).error());
        doc.variants = std::move(r).value();
        return {};
      }
      case 1: {
        auto r = opt_station_from_value(f);
        if (!r) return fail(std::move(r).error());
        doc.station = std::move(r).value();
        return {};
      }
      // Null leaves the count unset. Non-negative and signed integers are held differently by the
      // JSON value, so each is range-checked in its own type before narrowing: 4294967295 is kept,
      // while 4294967296 and -1 fail. A fraction such as 2.5 fails as a wrong type.
      case 2: {
        if (f.is_null()) return {};
        if (!f.is_number_integer()) return fail(json::invalid_type(f, "u32"));
        if (f.is_number_unsigned()) {
          if (f.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return fail(json::invalid_value(f, "u32"));
          doc.station_count = static_cast<std::uint32_t>(f.get<std::uint64_t>());
          return {};
        }
        auto i = f.get<std::int64_t>();
        if (i < 0 || i > std::numeric_limits<std::uint32_t>::max())
          return fail(json::invalid_value(f, "u32"));
        doc.station_count = static_cast<std::uint32_t>(i);
        return {};
      }
      case 3: {
        if (!f.is_array()) return fail(json::invalid_type(f, "a sequence"));
        for (const auto& k : f) {
          if (!k.is_string()) return fail(json::invalid_type(k, "a string"));
          doc.legacy_keys.push_back(k.get<std::string>());
        }
        return {};
      }
      // An absent raw and a null one read the same, and both are written back as null.
      case 4:
        if (!f.is_null()) doc.raw = f;
        return {};
      // Both callers keep the index within 0 to 5, so this branch only ever sees copyVariants.
      default: {
        auto r = variant_list_from_value(f);
        if (!r) return fail(std::move(r).error());
        doc.copy_variants = std::move(r).value();
        return {};
      }
    }
  };
  static constexpr std::string_view kFields[] = {"variants",   "station", "stationCount",
                                                 "legacyKeys", "raw",     "copyVariants"};
  // A shorter array fills the leading fields and leaves the rest at their defaults; a seventh
  // element is refused before any field is read.
  if (v.is_array()) {
    if (v.size() > 6) return fail(json::invalid_length(v.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto s = read_field(static_cast<int>(i), v[i]); !s) return fail(std::move(s).error());
    }
    return doc;
  }
  if (v.is_object()) {
    // A key that matches no name falls out of the inner loop and is skipped without its value
    // being checked.
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (int i = 0; i < 6; ++i) {
        if (kFields[i] == it.key()) {
          if (auto s = read_field(i, it.value()); !s) return fail(std::move(s).error());
          break;
        }
      }
    }
    return doc;
  }
  return fail(json::invalid_type(v, "struct TicketDoc"));
}

// An empty station id is not the same as none: order "o1", round "r9" and station "" give
// "kitchen:o1:r9:" with a trailing colon.
std::string make_ticket_key(std::string_view order_id, const std::optional<std::string>& round_id,
                            const std::optional<std::string>& station_id) {
  std::string key = "kitchen:";
  key += order_id;
  key += ':';
  key += round_id ? *round_id : std::string("0");
  if (station_id) {
    key += ':';
    key += *station_id;
  }
  return key;
}

// Uses the round's number where make_ticket_key uses its id. The key with the station comes first,
// so for order "o1", round -4 and station "s" the list is "kitchen:o1:-4:s", then "kitchen:o1:-4".
std::vector<std::string> make_legacy_ticket_keys(std::string_view order_id,
                                                 std::optional<std::int64_t> round_no,
                                                 const std::optional<std::string>& station_id) {
  std::string base =
      "kitchen:" + std::string(order_id) + ":" + std::to_string(round_no.value_or(0));
  std::vector<std::string> keys;
  if (station_id) keys.push_back(base + ":" + *station_id);
  keys.push_back(base);
  return keys;
}

}  // namespace till
