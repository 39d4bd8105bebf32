// Outbox rows in their JSON form (OutboxRow), the signer columns read back, the seq-list
// parameter, and the answer records of the outbox commands with their JSON writers. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "localdb/sql_row.h"

namespace till::store {

// The OutboxRow of one "SELECT * FROM outbox" row; never fails (unreadable columns take their
// defaults).
json::Json outbox_row_to_json(const localdb::SqlRow& row);

// The members of that OutboxRow the order replay reads ("kind", "payload", "display",
// "clientTime"), with the same values, from a row holding at least the columns kind, payload,
// display and client_time.
json::Json outbox_row_replay_fields(const localdb::SqlRow& row);

// {"membershipId", "passId", "proof"} from the three named columns; NULL reads as "".
json::Json signer_from_row(const localdb::SqlRow& row, const char* membership_column,
                           const char* pass_column, const char* proof_column);

// The JSON array text of the seqs, bound as one parameter and opened with json_each.
json::Json seq_list_param(const std::vector<std::int64_t>& seqs);

struct OutboxCounts {
  std::uint64_t pending = 0;
  std::optional<std::int64_t> oldest_pending_at;
  std::uint64_t errors = 0;
  std::uint64_t issues = 0;
};

struct SyncIssue {
  std::string op_id;
  std::string code;
  std::string message;
  json::Json details;  // null when none
  std::optional<std::int64_t> created_at;
};

struct ConfirmedKind {
  std::string kind;
  std::int64_t ms = 0;
};

struct SyncApplied {
  std::vector<std::string> order_ids;
  bool shift_touched = false;
  std::vector<ConfirmedKind> confirmed;
};

struct EnqueueResult {
  json::Json op;    // the stored operation as an OutboxRow
  json::Json view;  // the order's view after the operation, or null
  // write_canonical(view) when enqueue_op had it at hand (the text it stored), else empty; the
  // answer writer uses it instead of writing the view again. Clear it when changing view.
  std::string view_text;
};

// {"pending":..,"oldestPendingAt":..,"errors":..,"issues":..}
std::string outbox_counts_to_json_text(const OutboxCounts& counts);
// {"opId":..,"code":..,"message":..,"details":..,"createdAt":..}
std::string sync_issue_to_json_text(const SyncIssue& issue);
// [issue, ...]
std::string sync_issues_to_json_text(const std::vector<SyncIssue>& issues);
// {"orderIds":[..],"shiftTouched":..,"confirmed":[{"kind":..,"ms":..},..]}
std::string apply_result_to_json_text(const SyncApplied& applied);
// {"op":OutboxRow,"view":OrderView or null}
std::string enqueue_result_to_json_text(const EnqueueResult& result);
// [OutboxRow, ...]
std::string outbox_rows_to_json_text(const std::vector<json::Json>& rows);

}  // namespace till::store
