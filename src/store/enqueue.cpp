#include "store/enqueue.h"

#include "applog/applog.h"
#include "localdb/runner.h"
#include "store/mirror.h"
#include "store/rebuild.h"
#include "store/texts.h"

namespace till::store {

using json::Json;

namespace {

constexpr const char* kInsertOp =
    "INSERT INTO outbox (op_id, idempotency_key, kind, v, entity_keys, payload, display, "
    "actor_membership_id, actor_pass_id, actor_proof, approver_membership_id, approver_pass_id, "
    "approver_proof, client_time, server_time_estimate, state, created_at, order_id, shift_id, "
    "check_mode)\n"
    "  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?)";

const Json* string_member(const Json& v, std::string_view key) {
  const Json* m = json::find_key(v, key);
  return m && m->is_string() ? m : nullptr;
}

Json text_or(const Json& v, std::string_view key, Json fallback) {
  const Json* m = string_member(v, key);
  return m ? *m : std::move(fallback);
}

Json compact_or(const Json& v, std::string_view key, const char* fallback) {
  const Json* m = json::find_key(v, key);
  return Json(m ? json::write_canonical(*m) : std::string(fallback));
}

}  // namespace

Result<EnqueueResult> enqueue_op(TillStore& till, const Json& op,
                                 const std::vector<PrintEntry>& print,
                                 const std::optional<Json>& base) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());

  const Json* op_id = string_member(op, "opId");
  const Json* idem = string_member(op, "idempotencyKey");
  const Json* kind = string_member(op, "kind");
  if (!op_id || !idem || !kind) return fail(kBadOperation);
  const Json* actor = json::find_key(op, "actor");
  const Json* proof = actor ? string_member(*actor, "proof") : nullptr;
  if (!proof || proof->get_ref<const std::string&>().empty()) return fail(kUnsignedOperation);

  auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
    const Json* m = json::find_key(op, key);
    return m ? json::whole_number(*m) : std::nullopt;
  };
  const std::int64_t created_at = integer("createdAt").value_or(till.now_ms());
  const Json* approver = json::find_key(op, "approver");
  static const Json kNoApprover;
  const Json& appr = approver ? *approver : kNoApprover;
  const Json* order_id = string_member(op, "orderId");
  Json check_mode;
  if (const Json* check = json::find_key(op, "check"); check && check->is_boolean())
    check_mode = check->get<bool>() ? 1 : 0;

  localdb::SqlStatement insert{
      kInsertOp,
      {*op_id, *idem, *kind, Json(integer("v").value_or(1)), compact_or(op, "entityKeys", "[]"),
       compact_or(op, "payload", "null"), compact_or(op, "display", "{}"),
       text_or(*actor, "membershipId", Json("")), text_or(*actor, "passId", Json("")), *proof,
       text_or(appr, "membershipId", Json()), text_or(appr, "passId", Json()),
       text_or(appr, "proof", Json()), Json(integer("clientTime").value_or(created_at)),
       Json(integer("serverTimeEstimate").value_or(created_at)), Json(created_at),
       order_id ? *order_id : Json(), text_or(op, "shiftId", Json()), check_mode}};

  Json row = op;
  row["seq"] = 0;
  row["state"] = "pending";
  row["attempts"] = 0;
  row["lastError"] = nullptr;
  row["doneAt"] = nullptr;

  std::vector<localdb::SqlStatement> batch;
  batch.reserve(2 + print.size());
  batch.push_back(std::move(insert));
  std::optional<Json> rebuilt_view;
  std::string rebuilt_text;
  if (order_id) {
    auto mirror = rebuild_order_mirror_with_view(till, order_id->get<std::string>(), {&row},
                                                 std::nullopt, base);
    if (!mirror) return fail(std::move(mirror).error());
    for (auto& st : mirror->statements) batch.push_back(std::move(st));
    rebuilt_view = std::move(mirror->view);
    rebuilt_text = std::move(mirror->view_text);
  }
  for (const auto& entry : print) batch.push_back(print_journal_statement(entry));

  auto done = localdb::run_statements(till.db(), batch);
  if (!done) return fail(std::move(done).error());
  row["seq"] = done->front().last_insert_rowid;

  EnqueueResult result{std::move(row), Json(), std::string()};
  if (order_id) {
    // The answer is the order's stored view. The row just written holds the canonical text of the
    // rebuilt view, which reads back as a value with that same text, so the rebuilt view answers
    // without a read and a parse. It does so only when the row is the order's own (the view's id
    // is the order id) and the reader would take the text; otherwise the row is read back.
    // The operation is stored by then: a failed read of its view must not fail the call, or a
    // retry would queue it (and its number and ticket) a second time. The row answers with view
    // null.
    const Json* view_id = rebuilt_view ? json::find_key(*rebuilt_view, "id") : nullptr;
    if (!rebuilt_view) {
      // No view: the row was deleted, or never existed.
    } else if (view_id && view_id->is_string() && *view_id == *order_id &&
               json::within_read_depth(*rebuilt_view)) {
      result.view = std::move(*rebuilt_view);
      result.view_text = std::move(rebuilt_text);
    } else {
      auto view = load_order_view(till.db(), order_id->get<std::string>());
      if (!view)
        log_warn("local database", "order view not read after queueing " +
                                       op_id->get<std::string>() + ": " + view.error());
      else if (*view)
        result.view = std::move(**view);
    }
  }
  return result;
}

}  // namespace till::store
