// The print loop's records towards the window: print results, printer and loop statuses, render
// requests and the five print events, each written with its keys in declared order; the Extras
// the window hands to the heartbeat; and the two rendered documents of the local print commands
// (RenderedTicket, GuestDocument) with their readers. Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "print_queue/claim_records.h"
#include "print_queue/print_queue.h"

namespace till::print_loop {

struct PrinterResult {
  std::string printer_id;
  bool ok = false;
  std::optional<std::string> error;
  std::int64_t at = 0;
  bool operator==(const PrinterResult&) const = default;
};

struct PrintTimings {
  std::optional<std::int64_t> wake_ms;
  std::optional<std::int64_t> paper_ms;
  std::optional<std::int64_t> job_ms;
  bool operator==(const PrintTimings&) const = default;
};

struct PrintResult {
  std::string id;
  JobSource source = JobSource::Server;
  std::string key;
  std::string order_id;
  std::optional<std::int64_t> number;
  std::optional<std::string> station;
  std::string kind;
  PrintOutcome outcome = PrintOutcome::Failed;
  bool reprint = false;
  std::vector<PrinterResult> results;
  std::optional<std::string> error;
  std::int64_t at = 0;
  PrintTimings timings;
};

struct PrinterStatus {
  std::string id;
  std::string name;
  std::string state;  // "ready" or "problem"
  std::optional<std::string> reason;
  std::int64_t since = 0;
  bool operator==(const PrinterStatus&) const = default;
};

struct PrintLoopStatus {
  std::string state = "starting";
  std::optional<std::uint64_t> retry_in_ms;
  std::optional<std::string> error;
  bool wait = false;
  std::int64_t at = 0;
};

struct RenderRequest {
  std::string id;
  json::Json ticket;  // null when the job carries no server ticket
};

// The heartbeat answer as handed to the window.
struct HeartbeatAnswer {
  json::Json answer;
};

using PrintEvent =
    std::variant<PrintResult, PrinterStatus, PrintLoopStatus, HeartbeatAnswer, RenderRequest>;

// "print:job", "print:printer", "print:loop", "device:heartbeat", "print:render-needed".
const char* print_event_name(const PrintEvent& event);
// The payload as compact JSON text.
std::string print_event_payload(const PrintEvent& event);

json::OrderedJson printer_result_to_json(const PrinterResult& r);
// The stored form in a queue row: {"at","error","ok","printerId"} (a JSON map).
json::Json printer_results_document(const std::vector<PrinterResult>& results);
json::OrderedJson print_result_to_json(const PrintResult& r);
std::string print_result_to_json_text(const PrintResult& r);
json::OrderedJson printer_status_to_json(const PrinterStatus& s);
json::OrderedJson loop_status_to_json(const PrintLoopStatus& s);

// What the window adds to the heartbeats (object with any subset of the keys, or an array of
// exactly six values).
struct Extras {
  std::optional<std::uint64_t> outbox_pending;
  std::optional<std::string> oldest_pending_at;
  std::optional<std::string> time_zone;
  std::optional<std::uint32_t> station_count;
  std::optional<bool> claim_paused;
  std::optional<json::Json> perf;
};
Result<Extras> extras_from_value(const json::Json& v);

// The argument of print_kitchen_local.
struct RenderedTicket {
  std::string key;
  std::string order_id;
  std::optional<std::string> round_id;
  std::optional<std::int64_t> number;
  std::optional<std::string> kind;
  std::optional<Station> station;
  std::optional<std::uint32_t> station_count;
  std::vector<Variant> variants;
};
Result<RenderedTicket> rendered_ticket_from_value(const json::Json& v);

// The argument of print_guest_local.
struct GuestDocument {
  std::string key;
  std::string kind;
  std::optional<std::string> order_id;
  std::optional<std::int64_t> number;
  std::vector<Variant> variants;
  std::vector<Variant> copy_variants;
  bool reprint = false;
};
Result<GuestDocument> guest_document_from_value(const json::Json& v);

}  // namespace till::print_loop
