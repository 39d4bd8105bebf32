/*
 * Writes print events as JSON text for the window and reads the window's JSON arguments back into
 * structs. On the way out, print_event_payload picks a builder by the event's type, and the
 * builders fill an ordered object, so the order of assignments is the order of keys in the text.
 * On the way in, a reader hands read_record a field table and a callback that switches on the
 * field's index and stores into a local struct. A failure becomes the error of the returned
 * Result, and the partly filled struct is dropped.
 */
#include "print_loop/records.h"

#include <limits>
#include <type_traits>

#include "print_queue/record_fields.h"

namespace till::print_loop {

namespace {

using json::Json;
using json::OrderedJson;
using namespace record_fields;

// An empty optional becomes JSON null instead of being skipped, so a record has the same keys
// whatever is set.
template <class T>
OrderedJson opt_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  return OrderedJson(*v);
}

Status get_u64(const Json& v, std::uint64_t& out) {
  // Fractions, strings and null stop here as a wrong type; 1.5 gives "invalid type: floating point
  // `1.5`, expected u64".
  if (!v.is_number_integer()) return fail(json::invalid_type(v, "u64"));
  // The signed read happens only for numbers not stored as unsigned, because a value above the
  // int64 range would turn negative in that conversion and be refused.
  if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)
    return fail(json::invalid_value(v, "u64"));
  out = v.get<std::uint64_t>();
  return {};
}

// Adds null handling to a plain reader such as get_u64 or get_bool. The value is read into a
// temporary first, so a failed read leaves out as it was.
template <class T, class F>
Status get_opt(const Json& v, std::optional<T>& out, F read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto s = read(v, value); !s) return s;
  out = std::move(value);
  return {};
}

}  // namespace

// The case numbers are positions in the PrintEvent variant, so reordering its alternatives would
// send events under the wrong names without a compile error. RenderRequest, index 4, takes the
// default branch.
const char* print_event_name(const PrintEvent& event) {
  switch (event.index()) {
    case 0:
      return "print:job";
    case 1:
      return "print:printer";
    case 2:
      return "print:loop";
    case 3:
      return "device:heartbeat";
    default:
      return "print:render-needed";
  }
}

std::string print_event_payload(const PrintEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // Chosen by type at compile time, so unlike print_event_name this does not depend on the
        // variant's order.
        if constexpr (std::is_same_v<E, PrintResult>) {
          return print_result_to_json_text(e);
        } else if constexpr (std::is_same_v<E, PrinterStatus>) {
          return json::write_record(printer_status_to_json(e));
        } else if constexpr (std::is_same_v<E, PrintLoopStatus>) {
          return json::write_record(loop_status_to_json(e));
        } else if constexpr (std::is_same_v<E, HeartbeatAnswer>) {
          return json::write_canonical(e.answer);
        } else {
          // The remaining alternative is RenderRequest. A new event type without its own branch
          // would land here and compile only if it had id and ticket members.
          OrderedJson o = OrderedJson::object();
          o["id"] = e.id;
          o["ticket"] = OrderedJson(e.ticket);
          return json::write_record(o);
        }
      },
      event);
}

OrderedJson printer_result_to_json(const PrinterResult& r) {
  OrderedJson o = OrderedJson::object();
  o["printerId"] = r.printer_id;
  o["ok"] = r.ok;
  o["error"] = opt_value(r.error);
  o["at"] = r.at;
  return o;
}

Json printer_results_document(const std::vector<PrinterResult>& results) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  Json list = Json::array();
  // Converting the ordered object to Json gives up the declared key order: printerId, ok, error,
  // at is stored as at, error, ok, printerId.
  for (const auto& r : results) list.push_back(Json(printer_result_to_json(r)));
  return list;
}

OrderedJson print_result_to_json(const PrintResult& r) {
  OrderedJson o = OrderedJson::object();
  o["id"] = r.id;
  o["source"] = job_source_text(r.source);
  o["key"] = r.key;
  o["orderId"] = r.order_id;
  o["number"] = opt_value(r.number);
  o["station"] = opt_value(r.station);
  o["kind"] = r.kind;
  o["outcome"] = print_outcome_text(r.outcome);
  o["reprint"] = r.reprint;
  // Also created as an array up front, so a job with no printer results still writes "results":[].
  OrderedJson results = OrderedJson::array();
  for (const auto& p : r.results) results.push_back(printer_result_to_json(p));
  o["results"] = std::move(results);
  o["error"] = opt_value(r.error);
  o["at"] = r.at;
  // The timings object is written even when nothing was measured; its three keys are then null.
  OrderedJson t = OrderedJson::object();
  t["wakeMs"] = opt_value(r.timings.wake_ms);
  t["paperMs"] = opt_value(r.timings.paper_ms);
  t["jobMs"] = opt_value(r.timings.job_ms);
  o["timings"] = std::move(t);
  return o;
}

std::string print_result_to_json_text(const PrintResult& r) {
  return json::write_record(print_result_to_json(r));
}

OrderedJson printer_status_to_json(const PrinterStatus& s) {
  OrderedJson o = OrderedJson::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["state"] = s.state;
  o["reason"] = opt_value(s.reason);
  o["since"] = s.since;
  return o;
}

OrderedJson loop_status_to_json(const PrintLoopStatus& s) {
  OrderedJson o = OrderedJson::object();
  o["state"] = s.state;
  o["retryInMs"] = opt_value(s.retry_in_ms);
  o["error"] = opt_value(s.error);
  o["wait"] = s.wait;
  o["at"] = s.at;
  return o;
}

Result<Extras> extras_from_value(const Json& v) {
  Extras e;
  // An array may stop before its optional tail, as the five-value guest document in the tests
  // does, and here the whole tail is optional. The length is therefore checked first: five values
  // fail with "invalid length 5, expected 6 elements".
  if (v.is_array() && v.size() != 6) return fail(json::invalid_length(v.size(), "6 elements"));
  // The flag beside each name says whether the field is required; with all six false, an empty
  // object leaves each member unset.
  auto s = read_record(v, "struct Extras", "6 elements",
                       {{"outboxPending", false},
                        {"oldestPendingAt", false},
                        {"timeZone", false},
                        {"stationCount", false},
                        {"claimPaused", false},
                        {"perf", false}},
                       [&](std::size_t i, const Json& f) -> Status {
                         // The index is the row in the table above, which is also the position in
                         // the array form. Moving a row means moving its case too.
                         switch (i) {
                           case 0:
                             return get_opt(f, e.outbox_pending, get_u64);
                           case 1:
                             return get_opt_string(f, e.oldest_pending_at);
                           case 2:
                             return get_opt_string(f, e.time_zone);
                           case 3:
                             return get_opt(f, e.station_count, get_u32);
                           case 4:
                             return get_opt(f, e.claim_paused, get_bool);
                           default:
                             // perf is kept as a copy of whatever JSON arrived, with no check of
                             // its shape. Null has to be caught here, or the optional would hold a
                             // JSON null and look set.
                             if (f.is_null()) {
                               e.perf.reset();
                             } else {
                               e.perf = f;
                             }
                             return {};
                         }
                       });
  if (!s) return fail(std::move(s).error());
  return e;
}

Result<RenderedTicket> rendered_ticket_from_value(const Json& v) {
  RenderedTicket t;
  // Only key, orderId and variants are required. The table order is the array order, so element 3
  // is number and element 7 is variants.
  auto s = read_record(v, "struct RenderedTicket", "struct RenderedTicket with 8 elements",
                       {{"key", true},
                        {"orderId", true},
                        {"roundId", false},
                        {"number", false},
                        {"kind", false},
                        {"station", false},
                        {"stationCount", false},
                        {"variants", true}},
                       [&](std::size_t i, const Json& f) -> Status {
                         switch (i) {
                           case 0:
                             return get_string(f, t.key);
                           case 1:
                             return get_string(f, t.order_id);
                           case 2:
                             return get_opt_string(f, t.round_id);
                           case 3:
                             return get_opt_i64(f, t.number);
                           case 4:
                             return get_opt_string(f, t.kind);
                           // This reader returns a Result instead of filling an out parameter, so
                           // its error and value are unpacked by hand.
                           case 5: {
                             auto st = opt_station_from_value(f);
                             if (!st) return fail(std::move(st).error());
                             t.station = std::move(st).value();
                             return {};
                           }
                           case 6:
                             return get_opt(f, t.station_count, get_u32);
                           default:
                             return get_variants(f, t.variants);
                         }
                       });
  if (!s) return fail(std::move(s).error());
  return t;
}

Result<GuestDocument> guest_document_from_value(const Json& v) {
  GuestDocument d;
  auto s = read_record(v, "struct GuestDocument", "struct GuestDocument with 7 elements",
                       {{"key", true},
                        {"kind", true},
                        {"orderId", false},
                        {"number", false},
                        {"variants", true},
                        {"copyVariants", false},
                        {"reprint", false}},
                       [&](std::size_t i, const Json& f) -> Status {
                         switch (i) {
                           case 0:
                             return get_string(f, d.key);
                           case 1:
                             return get_string(f, d.kind);
                           case 2:
                             return get_opt_string(f, d.order_id);
                           case 3:
                             return get_opt_i64(f, d.number);
                           case 4:
                             return get_variants(f, d.variants);
                           // copyVariants and reprint may be left out, which keeps the empty list
                           // and false. They go through the plain readers, not the optional ones,
                           // so an explicit null is refused.
                           case 5:
                             return get_variants(f, d.copy_variants);
                           default:
                             return get_bool(f, d.reprint);
                         }
                       });
  if (!s) return fail(std::move(s).error());
  return d;
}

}  // namespace till::print_loop
