/*
 * Turns the server's results for sent operations into one batch of SQL on the outbox and
 * sync_issues, then rebuilds the mirror rows of the orders concerned. The sent rows are read first
 * and matched to results by operation id; the walk over the results gathers statements, order ids,
 * snapshots and refused rows. Batch order matters: old issues go out, results are written,
 * unanswered rows are released, later operations are blocked, and the caller's statements come
 * last. The rebuild starts after the batch has succeeded, so its failure returns an error while
 * the outbox changes stand.
 */
#include "store/apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "localdb/runner.h"
#include "store/mirror_repair.h"
#include "store/texts.h"

namespace till::store {

using json::Json;

namespace {

// The issue member as stored: a text as it is; absent or of any other type, the empty text
// (a non-text value bound as is would break NOT NULL and drop the whole answer).
Json issue_text(const Json& issue, std::string_view key) {
  const Json* m = json::find_key(issue, key);
  return (m && m->is_string()) ? *m : Json("");
}

// Null, a non-object and a missing or non-text member all give nullopt, so a find_key result can
// be passed straight in. An empty text counts as present: a rejection message of "" is stored as
// "", not replaced by the default.
std::optional<std::string> text_member(const Json* obj, std::string_view key) {
  if (obj == nullptr || !obj->is_object()) return std::nullopt;
  const Json* m = json::find_key(*obj, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace

Result<SyncApplied> apply_outbox_response(TillStore& till, const std::vector<std::string>& sent,
                                          const Json& response) {
  return apply_outbox_response(till, sent, response, {});
}

Result<SyncApplied> apply_outbox_response(TillStore& till, const std::vector<std::string>& sent,
                                          const Json& response,
                                          std::vector<localdb::SqlStatement> also) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  const std::int64_t now = till.now_ms();
  const bool kazakh = read_kazakh_flag(till);

  Json sent_ids = Json::array();
  for (const auto& id : sent) sent_ids.push_back(id);
  // The ids travel as one JSON array in one parameter, so the SQL stays the same for any number of
  // them; an empty `sent` binds "[]" and matches no row.
  auto rows = localdb::query_rows(
      till.db(), "SELECT * FROM outbox WHERE op_id IN (SELECT value FROM json_each(?))",
      {Json(json::write_canonical(sent_ids))});
  if (!rows) return fail(std::move(rows).error());
  std::map<std::string, Json> by_op_id;
  std::vector<std::string> sent_order;  // op ids of the sent rows, in the order read
  for (const auto& r : *rows) {
    Json row = outbox_row_to_json(r);
    std::string id = row["opId"].is_string() ? row["opId"].get<std::string>() : std::string();
    if (by_op_id.emplace(id, std::move(row)).second) sent_order.push_back(id);
  }

  SyncApplied applied;
  std::vector<std::string> answered;
  std::map<std::string, Json> snapshots;
  // Points into the values of by_op_id. Map nodes do not move and nothing is erased, so the
  // pointers hold until the blocking loop below.
  std::vector<const Json*> refused;
  std::vector<localdb::SqlStatement> per_result;

  const Json* results = json::find_key(response, "results");
  if (results && results->is_array()) {
    for (const Json& result : *results) {
      const Json* op_id = json::find_key(result, "opId");
      if (!op_id || !op_id->is_string()) continue;
      auto it = by_op_id.find(op_id->get<std::string>());
      // A result for an operation outside the sent rows is skipped, so an answer cannot change the
      // state of a row that was not sent.
      if (it == by_op_id.end()) continue;
      const Json& row = it->second;
      const std::int64_t seq = json::whole_number(row["seq"]).value_or(0);

      // An id repeated in the results is listed once here, yet each of its results still adds its
      // own statements, which run in answer order.
      if (std::find(answered.begin(), answered.end(), it->first) == answered.end())
        answered.push_back(it->first);
      if (const Json* oid = json::find_key(row, "orderId"); oid && oid->is_string()) {
        const auto& s = oid->get_ref<const std::string&>();
        if (std::find(applied.order_ids.begin(), applied.order_ids.end(), s) ==
            applied.order_ids.end())
          applied.order_ids.push_back(s);
      }
      // Taken before the status is looked at, so a rejected operation's snapshot counts too. The
      // key is the snapshot's own id, which may differ from the row's order; a later snapshot of
      // the same order replaces an earlier one.
      if (const Json* order = json::find_key(result, "order"); order && order->is_object()) {
        if (const Json* id = json::find_key(*order, "id"); id && id->is_string())
          snapshots[id->get<std::string>()] = *order;
      }
      if (const Json* shift = json::find_key(result, "shift"); shift && shift->is_object())
        applied.shift_touched = true;

      const std::string result_text = json::write_canonical(result);
      const Json* status = json::find_key(result, "status");
      const bool is_status = status && status->is_string();
      const std::string status_text = is_status ? status->get<std::string>() : std::string();

      if (is_status && status_text == "rejected") {
        const Json* rejection = json::find_key(result, "rejection");
        std::string message =
            text_member(rejection, "message").value_or(kazakh ? kRejectedKk : kRejectedRu);
        auto code = text_member(rejection, "code");
        // The row returns to pending with the attempt counted, and stays out of `refused`, so it
        // holds back no later operation.
        if (code && *code == "unsupported_op") {
          per_result.push_back(
              {"UPDATE outbox SET state = 'pending', attempts = attempts + 1, last_error = ?, "
               "result = ? WHERE seq = ?",
               {Json(fmt::format(fmt::runtime(kazakh ? kUnsupportedKk : kUnsupportedRu), message)),
                Json(result_text), Json(seq)}});
          continue;
        }
        per_result.push_back(
            {"UPDATE outbox SET state = 'rejected', attempts = attempts + 1, last_error = ?, "
             "result "
             "= ? WHERE seq = ?",
             {Json(message), Json(result_text), Json(seq)}});
        refused.push_back(&row);
        continue;
      }

      ConfirmedKind confirmed;
      if (const Json* k = json::find_key(row, "kind"); k && k->is_string())
        confirmed.kind = k->get<std::string>();
      if (auto created = json::whole_number(json::json_or_null(row, "createdAt"))) {
        // With now 5000 and createdAt 4000 this gives 1000; with now 1000 and createdAt 5000 the
        // difference is -4000 and 0 is reported.
        std::int64_t diff = now - *created;
        confirmed.ms = diff > 0 ? diff : 0;
      }
      applied.confirmed.push_back(std::move(confirmed));

      // Whatever is not "rejected" counts as accepted, including an unknown, non-text or missing
      // status. The null error clears last_error unless a hold message fills it.
      const char* state = "done";
      Json error;
      if (is_status && status_text == "applied_with_issues") {
        state = "issues";
      } else if (is_status && status_text == "held") {
        state = "issues";
        if (auto m = text_member(json::find_key(result, "hold"), "message")) error = *m;
      }
      per_result.push_back(
          {"UPDATE outbox SET state = ?, attempts = attempts + 1, last_error = ?, "
           "result = ?, done_at = ? WHERE seq = ?",
           {Json(state), error, Json(result_text), Json(now), Json(seq)}});
      // Depends on the issues array alone, not on the status: an "applied" result with issues
      // stores them as well.
      if (const Json* issues = json::find_key(result, "issues"); issues && issues->is_array()) {
        for (const Json& issue : *issues) {
          const Json* details = json::find_key(issue, "details");
          per_result.push_back(
              {"INSERT INTO sync_issues (op_id, code, message, details, created_at) VALUES (?, ?, "
               "?, ?, ?)",
               {Json(it->first), issue_text(issue, "code"), issue_text(issue, "message"),
                (details && !details->is_null()) ? Json(json::write_canonical(*details)) : Json(),
                Json(now)}});
        }
      }
    }
  }

  std::vector<localdb::SqlStatement> batch;
  // Must precede the inserts in per_result, or it would delete the issues just stored. Rejected
  // operations are included, so their earlier issues go too.
  if (!answered.empty()) {
    Json ids = Json::array();
    for (const auto& id : answered) ids.push_back(id);
    batch.push_back({"DELETE FROM sync_issues WHERE op_id IN (SELECT value FROM json_each(?))",
                     {Json(json::write_canonical(ids))}});
  }
  for (auto& st : per_result) batch.push_back(std::move(st));
  std::vector<std::int64_t> unanswered;
  for (const auto& id : sent_order) {
    if (std::find(answered.begin(), answered.end(), id) != answered.end()) continue;
    unanswered.push_back(json::whole_number(by_op_id[id]["seq"]).value_or(0));
  }
  if (!unanswered.empty()) {
    batch.push_back(
        {"UPDATE outbox SET state = 'pending' WHERE state = 'sending' AND seq IN "
         "(SELECT value FROM json_each(?))",
         {seq_list_param(unanswered)}});
  }
  // Runs after the results are written, so a later operation answered in the same batch is already
  // done and is not caught. If 17 is refused, 18 applied and 19 unanswered on one order, only 19
  // becomes blocked. With two refusals a row keeps the number of the first, because a blocked row
  // no longer matches the state test.
  for (const Json* row : refused) {
    const std::int64_t seq = json::whole_number((*row)["seq"]).value_or(0);
    batch.push_back(
        {"UPDATE outbox SET state = 'blocked', last_error = ? WHERE seq > ? AND state IN "
         "('pending', 'sending')\n  AND EXISTS (SELECT 1 FROM json_each(outbox.entity_keys) k "
         "WHERE k.value IN (SELECT value FROM json_each(?)))",
         {Json(fmt::format(fmt::runtime(kazakh ? kBlockedKk : kBlockedRu), seq)), Json(seq),
          Json(json::write_canonical(json::json_or_null(*row, "entityKeys")))}});
  }
  for (auto& st : also) batch.push_back(std::move(st));
  if (!batch.empty()) {
    auto done = localdb::run_statements(till.db(), batch);
    if (!done) return fail(std::move(done).error());
  }

  // Orders known only from a snapshot are added to this copy, so they are rebuilt but not reported
  // in applied.order_ids.
  std::vector<std::string> to_rebuild = applied.order_ids;
  for (const auto& [id, snap] : snapshots)  // std::map: ascending byte order of the ids
    if (std::find(to_rebuild.begin(), to_rebuild.end(), id) == to_rebuild.end())
      to_rebuild.push_back(id);
  if (auto st = rebuild_orders_now(till, to_rebuild, snapshots); !st)
    return fail(std::move(st).error());
  return applied;
}

}  // namespace till::store
