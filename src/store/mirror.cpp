/*
 * Keeps server orders as rows of orders_mirror and hands their views back as JSON text. An order
 * on its way in is checked and completed by check_server_order, turned into one statement by
 * upsert_server_order, and run alone, with the stream cursor, or with a whole location's list. The
 * writers append their own WHERE to that shared upsert to decide when an existing row may be
 * replaced. Reads return the stored view text after check_stored_json, so it is not built into a
 * value unless the quick check declines it. The fetch time and the cursor live in the meta table
 * and are written in the same batch as the orders they describe.
 */
#include "store/mirror.h"

#include <fmt/format.h>

#include "localdb/sql_row.h"
#include "localdb/texts.h"
#include "store/json_check.h"
#include "store/meta.h"
#include "store/texts.h"

namespace till::store {

using json::Json;

namespace {

// The literal 0 for pending_ops counts only when the row is new; the update part does not name
// that column. The text ends inside DO UPDATE SET, so a caller can append a WHERE that limits the
// update.
constexpr const char* kUpsertServerOrder =
    "INSERT INTO orders_mirror (id, location_id, number, kind, table_id, status, closed, "
    "server_snapshot, server_revision, view, pending_ops, updated_at)\n"
    "  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)\n"
    "  ON CONFLICT (id) DO UPDATE SET location_id = excluded.location_id, number = "
    "excluded.number, kind = excluded.kind, table_id = excluded.table_id,\n"
    "  status = excluded.status, closed = excluded.closed, server_snapshot = "
    "excluded.server_snapshot, server_revision = excluded.server_revision,\n"
    "  view = CASE WHEN orders_mirror.pending_ops = 0 THEN excluded.view ELSE orders_mirror.view "
    "END, updated_at = excluded.updated_at";

// When this condition is false the conflicting row is left as it is and the statement still
// succeeds, so the rest of the batch goes on. With 7 stored, a 6 is skipped and a 7 is written
// again; a missing revision on either side lets the update through.
constexpr const char* kRevisionGuard =
    " WHERE orders_mirror.server_revision IS NULL OR excluded.server_revision IS NULL OR "
    "excluded.server_revision >= orders_mirror.server_revision";

bool is_text(const Json& order, std::string_view key) {
  const Json* v = json::find_key(order, key);
  return v != nullptr && v->is_string();
}

}  // namespace

std::string join_view_texts(const std::vector<localdb::SqlRow>& rows) {
  // Two bytes for the brackets and one per text for its comma. Numbers are not counted, so this is
  // only a reservation and the string may still grow.
  std::size_t size = 2;
  for (const auto& row : rows) {
    const Json* v = json::find_key(row, "view");
    if (v && v->is_string()) size += v->get_ref<const std::string&>().size() + 1;
  }
  std::string joined;
  joined.reserve(size);
  joined += '[';
  bool first = true;
  for (const auto& row : rows) {
    const Json* v = json::find_key(row, "view");
    if (v == nullptr) continue;
    if (v->is_string()) {
      if (!first) joined += ',';
      joined += v->get_ref<const std::string&>();
    } else if (v->is_number()) {
      if (!first) joined += ',';
      joined += json::write_canonical(*v);
    } else {
      continue;
    }
    // Cleared only once an element has been written, so skipped rows leave no stray comma: a NULL
    // view followed by two texts a and b gives [a,b].
    first = false;
  }
  joined += ']';
  return joined;
}

Status check_stored_json(std::string_view text) {
  // A false here is not yet a refusal; the reader below has the last word and supplies the
  // description.
  if (quick_json_check(text)) return {};
  auto parsed = json::parse(text);
  if (!parsed) return fail(std::string(localdb::kDbBadDataPrefix) + parsed.error());
  return {};
}

std::optional<Json> check_server_order(const Json& order) {
  if (!order.is_object()) return std::nullopt;
  if (!is_text(order, "id") || !is_text(order, "locationId") || !is_text(order, "status") ||
      !is_text(order, "type"))
    return std::nullopt;
  const Json* number = json::find_key(order, "number");
  // A whole number is required, not just a number: 5.0, "5" and 9223372036854775808 are all
  // refused.
  if (number == nullptr || !json::whole_number(*number)) return std::nullopt;

  Json out = order;
  // Presence is what counts, so an explicit null payment stays null. When absent, an order with
  // total 900 gets due 900, and one without a total gets due 0.
  if (!out.contains("payment")) {
    const Json* total = json::find_key(order, "total");
    Json payment = Json::object();
    payment["status"] = "unpaid";
    payment["paid"] = 0;
    payment["due"] = total ? *total : Json(0);
    payment["method"] = nullptr;
    out["payment"] = std::move(payment);
  }
  if (!out.contains("payments")) out["payments"] = Json::array();
  return out;
}

localdb::SqlStatement upsert_server_order(const Json& order, std::int64_t at) {
  std::string text = json::write_canonical(order);
  Json table_id;
  if (const Json* table = json::find_key(order, "table")) {
    if (const Json* id = json::find_key(*table, "id")) table_id = *id;
  }
  const Json status = json::json_or_null(order, "status");
  // The match is exact, so "Cancelled" leaves the row open.
  bool closed = status.is_string() && (status == "picked_up" || status == "cancelled");
  // The values follow the column order of kUpsertServerOrder. The same text is bound twice, as
  // server_snapshot and as view; the two drift apart only while the row has pending operations.
  return {kUpsertServerOrder,
          {json::json_or_null(order, "id"), json::json_or_null(order, "locationId"),
           json::json_or_null(order, "number"), json::json_or_null(order, "type"), table_id, status,
           Json(closed ? 1 : 0), Json(text), json::json_or_null(order, "revision"), Json(text),
           Json(at)}};
}

Status put_server_order(localdb::SharedDb& db, const Json& order, std::int64_t at) {
  auto checked = check_server_order(order);
  if (!checked) return fail(kBadOrder);
  auto done = localdb::run_statements(db, {upsert_server_order(*checked, at)});
  if (!done) return fail(std::move(done).error());
  return {};
}

Status put_stream_order(localdb::SharedDb& db, const Json& order, const std::string& cursor,
                        std::int64_t at) {
  auto checked = check_server_order(order);
  if (!checked) return fail(kBadOrder);
  localdb::SqlStatement upsert = upsert_server_order(*checked, at);
  // The guard belongs to DO UPDATE, so a new order is inserted whatever its revision.
  upsert.sql += kRevisionGuard;
  std::string cursor_text = fmt::format("{{\"at\":{},\"cursor\":{}}}", at, json::quote(cursor));
  // An order held back by the guard is no failure, so the cursor still advances past it. A failing
  // order statement takes the cursor down with it, and the event is not counted as stored.
  auto done = localdb::run_statements(
      db, {std::move(upsert), meta_upsert_statement(kStreamCursorKey, cursor_text)});
  if (!done) return fail(std::move(done).error());
  return {};
}

Result<std::optional<CachedPayload>> load_order_entry(localdb::SharedDb& db,
                                                      const std::string& order_id) {
  auto rows = localdb::query_rows(db, "SELECT view, updated_at FROM orders_mirror WHERE id = ?",
                                  {Json(order_id)});
  if (!rows) return fail(std::move(rows).error());
  if (rows->empty()) return std::optional<CachedPayload>();
  const auto& row = rows->front();
  // A NULL view becomes the JSON text null, which passes the check below.
  std::string text = localdb::row_text(row, "view").value_or("null");
  if (auto st = check_stored_json(text); !st) return fail(std::move(st).error());
  return std::optional<CachedPayload>(
      CachedPayload{std::move(text), localdb::row_i64(row, "updated_at").value_or(0)});
}

Result<std::optional<CachedPayload>> load_location_orders(localdb::SharedDb& db,
                                                          const std::string& location_id) {
  auto fetched = read_meta_value(db, "orders_fetched_at:" + location_id);
  if (!fetched) return fail(std::move(fetched).error());
  // The recorded time, not the number of rows, tells a list that was never stored from an empty
  // one.
  if (!*fetched) return std::optional<CachedPayload>();
  auto rows = localdb::query_rows(
      db, "SELECT view FROM orders_mirror WHERE location_id = ? ORDER BY number",
      {Json(location_id)});
  if (!rows) return fail(std::move(rows).error());
  std::string joined = join_view_texts(*rows);
  // The array is checked as a whole, so one broken view fails the entire list.
  if (auto st = check_stored_json(joined); !st) return fail(std::move(st).error());
  std::int64_t at = localdb::parse_decimal_i64(**fetched).value_or(0);
  return std::optional<CachedPayload>(CachedPayload{std::move(joined), at});
}

Status store_location_orders(localdb::SharedDb& db, const std::string& location_id,
                             const Json& orders, std::int64_t at,
                             std::optional<std::int64_t> asked_at) {
  std::vector<Json> kept;
  Json ids = Json::array();
  if (orders.is_array()) {
    for (const auto& order : orders) {
      auto checked = check_server_order(order);
      if (!checked) continue;
      // Only accepted orders are listed here, so the stored row of a rejected one falls under the
      // delete below like that of an absent order.
      ids.push_back((*checked)["id"]);
      kept.push_back(std::move(*checked));
    }
  }
  std::vector<localdb::SqlStatement> batch;
  batch.reserve(kept.size() + 2);
  // Rows written since the list was asked for (none without the time) stay as they are.
  const Json since = asked_at ? Json(*asked_at) : Json();
  // The ids travel as one JSON array parameter, whatever their number. Without asked_at the bound
  // NULL makes the last condition true for every row; with asked_at 50, a row updated at 10 can go
  // and one updated at 60 stays.
  batch.push_back(
      {"DELETE FROM orders_mirror WHERE location_id = ? AND pending_ops = 0 AND id "
       "NOT IN (SELECT value FROM json_each(?)) AND (? IS NULL OR updated_at < ?)",
       {Json(location_id), Json(json::write_canonical(ids)), since, since}});
  for (const auto& order : kept) {
    localdb::SqlStatement upsert = upsert_server_order(order, at);
    if (asked_at) {
      // This limits only the update of an existing row; an order not yet stored is still inserted.
      // Its placeholder is the last in the text, so its value goes at the end of the parameters.
      upsert.sql += " WHERE orders_mirror.updated_at < ?";
      upsert.params.push_back(since);
    }
    batch.push_back(std::move(upsert));
  }
  batch.push_back(meta_upsert_statement("orders_fetched_at:" + location_id, std::to_string(at)));
  auto done = localdb::run_statements(db, batch);
  if (!done) return fail(std::move(done).error());
  return {};
}

Result<std::optional<Json>> load_order_view(localdb::SharedDb& db, const std::string& order_id) {
  auto rows =
      localdb::query_rows(db, "SELECT view FROM orders_mirror WHERE id = ?", {Json(order_id)});
  if (!rows) return fail(std::move(rows).error());
  if (rows->empty()) return std::optional<Json>();
  return localdb::row_json(rows->front(), "view");
}

Result<std::optional<StreamCursor>> read_orders_stream_cursor(localdb::SharedDb& db) {
  auto text = read_meta_value(db, kStreamCursorKey);
  if (!text) return fail(std::move(text).error());
  if (!*text) return std::optional<StreamCursor>();
  auto parsed = json::parse(**text);
  // An unreadable cursor counts as no cursor rather than as an error, as do the cases below.
  if (!parsed) return std::optional<StreamCursor>();
  const Json* cursor = json::find_key(*parsed, "cursor");
  const Json* at = json::find_key(*parsed, "at");
  if (cursor == nullptr || !cursor->is_string() || at == nullptr)
    return std::optional<StreamCursor>();
  const auto& c = cursor->get_ref<const std::string&>();
  // Eighteen digits always fit a signed 64-bit integer, whose largest value has nineteen.
  if (c.empty() || c.size() > 18) return std::optional<StreamCursor>();
  for (char ch : c)
    if (ch < '0' || ch > '9') return std::optional<StreamCursor>();
  auto at_value = json::whole_number(*at);
  if (!at_value) return std::optional<StreamCursor>();
  return std::optional<StreamCursor>(StreamCursor{c, *at_value});
}

}  // namespace till::store
