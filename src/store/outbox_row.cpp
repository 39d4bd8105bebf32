/*
 * Turns outbox rows into the JSON objects the rest of the program reads, and writes the answer
 * records as JSON text. Columns are read through row_text, row_i64 and row_json, and one that
 * gives no value takes a default or null, so the set of keys does not depend on the row. The full
 * row and the replay fields share display_from_row and the same defaults, which keeps a replay
 * from a few columns equal to one from the full row. The text writers join strings by hand, so
 * text goes in through json::quote and nested values through json::write_canonical.
 */
#include "store/outbox_row.h"

#include <fmt/format.h>

namespace till::store {

using json::Json;
using localdb::row_i64;
using localdb::row_json;
using localdb::row_text;

// The result has its three members whatever the row holds: an actor without a pass gets passId "",
// not null.
Json signer_from_row(const localdb::SqlRow& row, const char* membership_column,
                     const char* pass_column, const char* proof_column) {
  Json s = Json::object();
  s["membershipId"] = row_text(row, membership_column).value_or("");
  s["passId"] = row_text(row, pass_column).value_or("");
  s["proof"] = row_text(row, proof_column).value_or("");
  return s;
}

namespace {

Json display_from_row(const localdb::SqlRow& row) {
  // A display that row_json can read is passed on as it stands, with no check that it is an object
  // or has the two members of the fallback.
  if (auto display = row_json(row, "display")) return std::move(*display);
  return Json{{"currency", "KZT"}, {"staffName", nullptr}};
}

}  // namespace

// Keys and defaults here must stay in step with outbox_row_to_json: a default changed in one place
// alone would make a rebuilt order differ from the operation shown in the queue.
Json outbox_row_replay_fields(const localdb::SqlRow& row) {
  Json out = Json::object();
  out["kind"] = row_text(row, "kind").value_or("");
  out["payload"] = row_json(row, "payload").value_or(Json());
  out["display"] = display_from_row(row);
  out["clientTime"] = row_i64(row, "client_time").value_or(0);
  return out;
}

Json outbox_row_to_json(const localdb::SqlRow& row) {
  Json out = Json::object();
  out["seq"] = row_i64(row, "seq").value_or(0);
  out["opId"] = row_text(row, "op_id").value_or("");
  out["idempotencyKey"] = row_text(row, "idempotency_key").value_or("");
  out["kind"] = row_text(row, "kind").value_or("");
  out["v"] = row_i64(row, "v").value_or(1);
  out["entityKeys"] = row_json(row, "entity_keys").value_or(Json::array());
  out["payload"] = row_json(row, "payload").value_or(Json());
  out["display"] = display_from_row(row);
  out["actor"] = signer_from_row(row, "actor_membership_id", "actor_pass_id", "actor_proof");
  // The membership column alone decides whether there is an approver. A row with approver_pass_id
  // "pp" but no approver membership gives null, and the pass is not reported.
  if (row_text(row, "approver_membership_id")) {
    out["approver"] =
        signer_from_row(row, "approver_membership_id", "approver_pass_id", "approver_proof");
  } else {
    out["approver"] = nullptr;
  }
  out["clientTime"] = row_i64(row, "client_time").value_or(0);
  out["serverTimeEstimate"] = row_i64(row, "server_time_estimate").value_or(0);

  std::string state = row_text(row, "state").value_or("");
  // "held" is derived here and is not the stored state: a row in "issues" whose result is
  // {"status":"held"} reads as "held", while SQL must still look for 'issues'. A "done" row with
  // the same result stays "done", and a missing or non-object result leaves "issues".
  if (state == "issues") {
    if (auto result = row_json(row, "result"); result && result->is_object()) {
      const Json* status = json::find_key(*result, "status");
      if (status && status->is_string() && *status == "held") state = "held";
    }
  }
  out["state"] = std::move(state);
  out["attempts"] = row_i64(row, "attempts").value_or(0);
  // An absent error becomes null rather than "", so a reader can tell no error from an empty text;
  // done_at, order_id and shift_id below follow the same rule.
  if (auto e = row_text(row, "last_error")) {
    out["lastError"] = std::move(*e);
  } else {
    out["lastError"] = nullptr;
  }
  out["createdAt"] = row_i64(row, "created_at").value_or(0);
  if (auto d = row_i64(row, "done_at")) {
    out["doneAt"] = *d;
  } else {
    out["doneAt"] = nullptr;
  }
  if (auto o = row_text(row, "order_id")) {
    out["orderId"] = std::move(*o);
  } else {
    out["orderId"] = nullptr;
  }
  if (auto s = row_text(row, "shift_id")) {
    out["shiftId"] = std::move(*s);
  } else {
    out["shiftId"] = nullptr;
  }
  // Three outcomes: NULL gives null, 0 gives false and any other number, such as 7, gives true.
  if (auto c = row_i64(row, "check_mode")) {
    out["check"] = *c != 0;
  } else {
    out["check"] = nullptr;
  }
  return out;
}

// The result is a JSON string holding the array text, not a JSON array. {-1, 2} gives "[-1,2]",
// and an empty list gives "[]", which json_each opens to no rows.
Json seq_list_param(const std::vector<std::int64_t>& seqs) {
  std::string text = "[";
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(seqs[i]);
  }
  text += ']';
  return Json(std::move(text));
}

namespace {

// The word null is returned bare because callers splice it in as a JSON value, not as a string.
std::string optional_int(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : std::string("null");
}

}  // namespace

std::string outbox_counts_to_json_text(const OutboxCounts& c) {
  std::string out;
  out.reserve(128);
  out += fmt::format("{{\"pending\":{},\"oldestPendingAt\":{},\"errors\":{},\"issues\":{}}}",
                     c.pending, optional_int(c.oldest_pending_at), c.errors, c.issues);
  return out;
}

std::string sync_issue_to_json_text(const SyncIssue& i) {
  return fmt::format(R"({{"opId":{},"code":{},"message":{},"details":{},"createdAt":{}}})",
                     json::quote(i.op_id), json::quote(i.code), json::quote(i.message),
                     json::write_canonical(i.details), optional_int(i.created_at));
}

std::string sync_issues_to_json_text(const std::vector<SyncIssue>& issues) {
  std::string out = "[";
  for (std::size_t k = 0; k < issues.size(); ++k) {
    if (k) out += ',';
    out += sync_issue_to_json_text(issues[k]);
  }
  out += ']';
  return out;
}

std::string apply_result_to_json_text(const SyncApplied& a) {
  std::string out;
  out.reserve(128);
  out += "{\"orderIds\":[";
  for (std::size_t k = 0; k < a.order_ids.size(); ++k) {
    if (k) out += ',';
    out += json::quote(a.order_ids[k]);
  }
  out += "],\"shiftTouched\":";
  out += a.shift_touched ? "true" : "false";
  out += ",\"confirmed\":[";
  for (std::size_t k = 0; k < a.confirmed.size(); ++k) {
    if (k) out += ',';
    out += fmt::format("{{\"kind\":{},\"ms\":{}}}", json::quote(a.confirmed[k].kind),
                       a.confirmed[k].ms);
  }
  out += "]}";
  return out;
}

std::string enqueue_result_to_json_text(const EnqueueResult& r) {
  std::string out = "{\"op\":" + json::write_canonical(r.op) + ",\"view\":";
  // Empty can stand for "no text at hand" because a written view is at least the four characters
  // of null. A non-empty text wins over view without being compared with it.
  out += r.view_text.empty() ? json::write_canonical(r.view) : r.view_text;
  out += '}';
  return out;
}

std::string outbox_rows_to_json_text(const std::vector<Json>& rows) {
  std::string out = "[";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k) out += ',';
    out += json::write_canonical(rows[k]);
  }
  out += ']';
  return out;
}

}  // namespace till::store
