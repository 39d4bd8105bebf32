// The order mirror's server side: server orders checked and upserted one at a time, from the
// order stream (with its revision guard and cursor) and as a location's whole list; and the reads
// of one order, of a location's list and of the stream cursor. Run on the blocking pool; each call
// is one read or one transaction; none takes write_lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/json.h"
#include "localdb/runner.h"
#include "localdb/shared_db.h"
#include "store/till_store.h"

namespace till::store {

// The order with "payment" and "payments" filled in when absent, or nothing when it is not an
// object with text "id", "locationId", "status", "type" and a signed 64-bit integer "number".
std::optional<json::Json> check_server_order(const json::Json& order);

// The upsert of a checked order's mirror row: every server column is replaced; the view only
// while the row carries no unsent operations; pending_ops is left alone.
localdb::SqlStatement upsert_server_order(const json::Json& order, std::int64_t at);

// Body of ldb_order_put: "Неверный заказ" for an order that fails the check.
Status put_server_order(localdb::SharedDb& db, const json::Json& order, std::int64_t at);

// Body of ldb_order_stream_put and of the native order stream's store: the order (unless the
// stored revision is higher) and the meta "orders_stream_cursor" in one transaction.
Status put_stream_order(localdb::SharedDb& db, const json::Json& order, const std::string& cursor,
                        std::int64_t at);

// Body of ldb_order_get: the stored view text and its update time, or nothing.
Result<std::optional<CachedPayload>> load_order_entry(localdb::SharedDb& db,
                                                      const std::string& order_id);

// Body of ldb_orders_get: the location's views by number and the time its list was stored, or
// nothing when the list was never stored.
Result<std::optional<CachedPayload>> load_location_orders(localdb::SharedDb& db,
                                                          const std::string& location_id);

// Body of ldb_orders_put: keeps the orders that pass the check, drops the location's other rows
// that carry no unsent operations, and records the fetch time; one transaction. With `asked_at`
// (when the list was asked for), a row written since then is newer than the list: it is neither
// dropped nor replaced (an order whose operation the server took while the list was on its way
// is not in the list, yet it is the server's now).
Status store_location_orders(localdb::SharedDb& db, const std::string& location_id,
                             const json::Json& orders, std::int64_t at,
                             std::optional<std::int64_t> asked_at = std::nullopt);

// Body of outbox_view: the order's view parsed, or nothing (no row, or a view that is not JSON).
Result<std::optional<json::Json>> load_order_view(localdb::SharedDb& db,
                                                  const std::string& order_id);

struct StreamCursor {
  std::string cursor;  // 1 to 18 decimal digits
  std::int64_t at = 0;
};

// Where the order stream stopped, or nothing when no usable cursor is stored.
Result<std::optional<StreamCursor>> read_orders_stream_cursor(localdb::SharedDb& db);

// The "view" texts of the rows joined into one JSON array text, rows whose view is not text (or a
// number) left out; the texts are not parsed.
std::string join_view_texts(const std::vector<localdb::SqlRow>& rows);

// Checks that text is one JSON value; the failure is "Неверные данные местной базы: " and the
// reader's description.
Status check_stored_json(std::string_view text);

}  // namespace till::store
