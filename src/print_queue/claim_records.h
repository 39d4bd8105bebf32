// Records of claimed print jobs: the server's claim answer, kitchen jobs and pre-bills with their
// ready-made renderings, and the Variant and Station records the whole print path shares. Each
// reader accepts the object form and the array form (fields by position) and refuses a record with
// one message in the JSON reader's words. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"

namespace till {

struct Station {
  std::string id;
  std::string name;
  bool operator==(const Station&) const = default;
};

struct Variant {
  std::uint32_t width = 0;
  bool station = false;
  std::vector<std::string> lines;
  bool operator==(const Variant&) const = default;
};

struct Rendered {
  std::vector<Variant> variants;
};

struct GuestRendered {
  std::vector<Variant> variants;
  std::vector<Variant> copy_variants;
};

struct ClaimedJob {
  std::string job_id;
  std::string claim_id;
  std::string lease_expires_at;
  std::optional<std::string> created_at;
  json::Json ticket;
  std::optional<Rendered> rendered;
  std::optional<std::uint32_t> station_count;
};

struct ClaimedPrecheck {
  std::string job_id;
  std::string claim_id;
  std::string lease_expires_at;
  std::optional<std::string> created_at;
  std::string order_id;
  std::optional<std::int64_t> number;
  std::int64_t print_no = 0;
  GuestRendered rendered;
};

struct ClaimAnswer {
  std::vector<json::Json> jobs;
  std::vector<json::Json> prechecks;
};

enum class ClaimKind { KitchenJob, Precheck };

struct ClaimEntry {
  std::optional<std::string> created_at;
  ClaimKind kind = ClaimKind::KitchenJob;
  json::Json item;
};

// The keys of the server's ticket that printing reads; each falls back to its default alone.
struct TicketFields {
  std::string order_id;
  std::optional<Station> station;
  std::optional<std::string> round_id;
  std::optional<std::int64_t> round_no;
  std::string kind = "order";
  std::optional<std::int64_t> number;
};

Result<ClaimAnswer> parse_claim_answer(std::string_view body);
std::vector<ClaimEntry> collect_claim_entries(ClaimAnswer&& answer);
Result<ClaimedJob> claimed_job_from_value(json::Json item);
Result<ClaimedPrecheck> claimed_precheck_from_value(json::Json item);
Result<Station> station_from_value(const json::Json& v);
// Null gives none.
Result<std::optional<Station>> opt_station_from_value(const json::Json& v);
Result<Variant> variant_from_value(const json::Json& v);
Result<std::vector<Variant>> variant_list_from_value(const json::Json& v);
Result<Variant> read_variant_json(std::string_view text);
Result<std::vector<Variant>> variant_list_from_json_text(std::string_view text);
Result<Station> read_station_json(std::string_view text);
TicketFields read_ticket_fields(const json::Json& ticket);

// The record forms written into stored documents: {"width","station","lines"} and {"id","name"}.
json::OrderedJson variant_to_json(const Variant& v);
json::OrderedJson station_to_json(const Station& s);

// A job id as one segment of a request path: every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string job_path_segment(std::string_view job_id);

}  // namespace till
