/*
 * Works out what an order's orders_mirror row should hold: a base state with the order's unsettled
 * operations replayed over it. The base is the server's view if given, else the stored snapshot,
 * else a usable base order; outbox rows are applied in seq order and the caller's extra operations
 * after them. The outcome is an upsert, a delete or nothing, returned as statements for the caller
 * to run, since no row is written here. Replay entries point into the JSON they were made from, so
 * that JSON must outlive the replay.
 */
#include "store/rebuild.h"

#include "localdb/sql_row.h"
#include "store/outbox_row.h"

namespace till::store {

using json::Json;

namespace {

// A ReplayOp holds pointers, so a missing member needs a null with a lasting address; a local one
// would dangle.
const Json& null_json() {
  static const Json kNull;
  return kNull;
}

// The last two parameters are flags beyond the twelve values: 1 takes the new snapshot and
// revision, 0 keeps those in the row. On conflict location_id, kind and table_id also stay as
// first inserted.
constexpr const char* kUpsertRebuilt =
    "INSERT INTO orders_mirror (id, location_id, number, kind, table_id, status, closed, "
    "server_snapshot, server_revision, view, pending_ops, updated_at)\n"
    "  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "  ON CONFLICT (id) DO UPDATE SET number = excluded.number, status = excluded.status, closed "
    "= excluded.closed, view = excluded.view,\n"
    "  pending_ops = excluded.pending_ops, updated_at = excluded.updated_at,\n"
    "  server_snapshot = CASE WHEN ? THEN excluded.server_snapshot ELSE "
    "orders_mirror.server_snapshot END,\n"
    "  server_revision = CASE WHEN ? THEN excluded.server_revision ELSE "
    "orders_mirror.server_revision END";

// The fallback covers an absent member only; one that is present and null comes back as null.
Json member_or(const Json& v, std::string_view key, Json fallback) {
  const Json* m = json::find_key(v, key);
  return m ? *m : std::move(fallback);
}

}  // namespace

// The result borrows from op: kind views its string, and payload and display point at its members,
// so op must not be changed or destroyed while the result is in use. A kind that is not a string
// stays empty, and a clientTime that gives no whole number becomes 0.
ReplayOp replay_op_from_row(const Json& op) {
  ReplayOp r{std::string_view(), &null_json(), &null_json(), 0};
  if (const Json* kind = json::find_key(op, "kind"); kind && kind->is_string())
    r.kind = kind->get_ref<const std::string&>();
  if (const Json* payload = json::find_key(op, "payload")) r.payload = payload;
  if (const Json* display = json::find_key(op, "display")) r.display = display;
  if (const Json* t = json::find_key(op, "clientTime"))
    r.client_time = json::whole_number(*t).value_or(0);
  return r;
}

Result<std::vector<localdb::SqlStatement>> rebuild_order_mirror(
    TillStore& till, const std::string& order_id, const std::vector<Json>& extra_ops,
    const std::optional<Json>& server_view, const std::optional<Json>& base_order) {
  std::vector<const Json*> extras;
  extras.reserve(extra_ops.size());
  for (const auto& op : extra_ops) extras.push_back(&op);
  auto rebuilt = rebuild_order_mirror_with_view(till, order_id, extras, server_view, base_order);
  if (!rebuilt) return fail(std::move(rebuilt).error());
  return std::move(rebuilt->statements);
}

// An empty statement list is a valid result: there was no row and there is nothing to store. An
// extra operation must not also be an unsettled outbox row of this order, or it would be replayed
// and counted twice.
Result<MirrorRebuild> rebuild_order_mirror_with_view(TillStore& till, const std::string& order_id,
                                                     const std::vector<const Json*>& extra_ops,
                                                     const std::optional<Json>& server_view,
                                                     const std::optional<Json>& base_order) {
  auto stored = localdb::query_rows(
      till.db(), "SELECT server_snapshot FROM orders_mirror WHERE id = ?", {Json(order_id)});
  if (!stored) return fail(std::move(stored).error());
  bool row_exists = !stored->empty();
  std::optional<Json> stored_snapshot;
  if (row_exists) stored_snapshot = localdb::row_json(stored->front(), "server_snapshot");

  bool base_usable = false;
  // The caller's order counts only while the mirror has no row for it, and only if its id matches
  // and tillPending is not true, which would mark it as not a plain server state.
  if (!row_exists && base_order) {
    const Json* id = json::find_key(*base_order, "id");
    const Json* pending = json::find_key(*base_order, "tillPending");
    base_usable = id && id->is_string() && *id == order_id &&
                  !(pending && pending->is_boolean() && pending->get<bool>());
  }

  // A row without a snapshot, as for an order created on this till, starts from no view at all; a
  // create among the operations then has to supply it.
  std::optional<Json> view;
  if (server_view) {
    view = *server_view;
  } else if (stored_snapshot) {
    view = std::move(stored_snapshot);
  } else if (base_usable) {
    view = *base_order;
  }

  // Only the columns the replay reads: the rest of an OutboxRow (keys, signers, results) would be
  // read, parsed and dropped for every unsettled operation.
  auto rows = localdb::query_rows(till.db(),
                                  "SELECT kind, payload, display, client_time FROM outbox WHERE "
                                  "order_id = ? AND state IN ('pending', 'sending', 'rejected', "
                                  "'blocked') ORDER BY seq",
                                  {Json(order_id)});
  if (!rows) return fail(std::move(rows).error());
  // The converted rows are kept here, and the list is filled before any ReplayOp is made, because
  // those entries point into its elements.
  std::vector<Json> stored_ops;
  stored_ops.reserve(rows->size());
  for (const auto& row : *rows) stored_ops.push_back(outbox_row_replay_fields(row));
  // This number is stored as pending_ops, so rejected and blocked operations count as well as
  // waiting ones.
  const std::size_t op_count = stored_ops.size() + extra_ops.size();

  const KitchenTexts texts = make_kitchen_texts(read_kazakh_flag(till));
  const OrderReducer& reducer = till.reducer();
  std::vector<ReplayOp> replay;
  replay.reserve(op_count);
  for (const auto& op : stored_ops) replay.push_back(replay_op_from_row(op));
  for (const Json* op : extra_ops) replay.push_back(replay_op_from_row(*op));
  view = reducer.replay(std::move(view), replay, texts);

  MirrorRebuild out;
  // No base and no operation that makes an order, as when a refused create is dismissed: an
  // existing row has to go.
  if (!view) {
    if (row_exists) {
      out.statements.push_back({"DELETE FROM orders_mirror WHERE id = ?", {Json(order_id)}});
    }
    return out;
  }

  // Names only a state that came in with this call. When the base was the stored snapshot it stays
  // null, and the upsert then leaves snapshot and revision alone.
  const Json* source = nullptr;
  if (server_view) {
    source = &*server_view;
  } else if (base_usable) {
    source = &*base_order;
  }
  Json table_id;
  if (const Json* table = json::find_key(*view, "table")) {
    if (const Json* id = json::find_key(*table, "id")) table_id = *id;
  }
  const Json* status = json::find_key(*view, "status");
  bool closed = status && status->is_string() && (*status == "picked_up" || *status == "cancelled");
  Json has_source(source ? 1 : 0);
  // Written from the replayed view once and used both for the view column and for the caller, so
  // the two texts are identical.
  out.view_text = json::write_canonical(*view);
  out.statements.push_back(
      {kUpsertRebuilt,
       {json::json_or_null(*view, "id"), json::json_or_null(*view, "locationId"),
        member_or(*view, "number", Json(0)), member_or(*view, "type", Json("")), table_id,
        member_or(*view, "status", Json("")), Json(closed ? 1 : 0),
        source ? Json(json::write_canonical(*source)) : Json(),
        source ? json::json_or_null(*source, "revision") : Json(), Json(out.view_text),
        Json(static_cast<std::int64_t>(op_count)), Json(till.now_ms()), has_source, has_source}});
  // Moved last, because the parameters above are still read from it.
  out.view = std::move(view);
  return out;
}

}  // namespace till::store
