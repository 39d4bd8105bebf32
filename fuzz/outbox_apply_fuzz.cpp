// The server's answer to a sent batch of outbox operations, applied to a real till.sqlite. Each
// input starts from the same four sent operations on two orders. Whatever the answer holds (an
// order it carries that the mirror cannot hold included), the outbox stays whole: no sent row is
// left "sending", no row is lost, and the file passes the engine's integrity check.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "fuzz/check.h"
#include "fuzz/temp_folder.h"
#include "json/json.h"
#include "localdb/runner.h"
#include "localdb/shared_db.h"
#include "reducer/store_reducer.h"
#include "store/apply.h"
#include "store/enqueue.h"
#include "store/mirror.h"
#include "store/till_store.h"

using namespace till;
using json::Json;

namespace {

struct Store {
  ManualClock clock{1'700'000'000'000};
  std::shared_ptr<localdb::SharedDb> db;
  std::unique_ptr<store::TillStore> till;
};

Store& store_once() {
  static Store* s = [] {
    auto* s = new Store;
    auto opened = localdb::open_local_db(fuzz::temp_folder() / "till.sqlite");
    if (!opened) std::abort();
    s->db = std::move(opened).value();
    s->till =
        std::make_unique<store::TillStore>(s->db, reducer::make_store_reducer(), false, s->clock);
    return s;
  }();
  return *s;
}

Json envelope(const std::string& op_id, const std::string& order, const std::string& kind,
              Json payload) {
  payload["orderId"] = order;
  return {{"opId", op_id},
          {"idempotencyKey", "idem-" + op_id},
          {"kind", kind},
          {"v", 1},
          {"payload", std::move(payload)},
          {"display", {{"staffName", "Aida"}}},
          {"actor", {{"membershipId", "m1"}, {"passId", "p1"}, {"proof", "sig"}}},
          {"approver", nullptr},
          {"clientTime", 5},
          {"serverTimeEstimate", 6},
          {"createdAt", 7},
          {"orderId", order},
          {"entityKeys", Json::array({"order:" + order})}};
}

void reset(Store& s) {
  auto cleared = localdb::run_statements(*s.db, {{"DELETE FROM outbox", {}},
                                                 {"DELETE FROM orders_mirror", {}},
                                                 {"DELETE FROM sync_issues", {}}});
  if (!cleared) std::abort();
  for (const char* order : {"A", "B"}) {
    Json view = {{"id", order},     {"locationId", "L1"},     {"number", 1}, {"status", "open"},
                 {"type", "table"}, {"items", Json::array()}, {"total", 0}};
    if (!store::put_server_order(*s.db, view, 1)) std::abort();
  }
  const Json ops[] = {
      envelope("a", "A", "order.guests", {{"guestCount", 2}}),
      envelope("b", "A", "payment.record",
               {{"id", "p1"}, {"method", "cash"}, {"amount", 700}, {"shiftId", "s1"}}),
      envelope("c", "B", "order.status", {{"status", "ready"}}),
      envelope("d", "B", "item.void", {{"itemId", "L"}, {"reason", "r"}}),
  };
  for (const Json& op : ops) {
    if (!store::enqueue_op(*s.till, op, {}, std::nullopt)) std::abort();
  }
  if (!localdb::run_statements(*s.db, {{"UPDATE outbox SET state = 'sending'", {}}})) std::abort();
}

// PRAGMA integrity_check on the raw connection (the statement runner refuses pragmas).
bool integrity_ok(localdb::SharedDb& db) {
  auto lock = db.lock();
  if (!lock) return false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(lock->conn().raw(), "PRAGMA integrity_check", -1, &stmt, nullptr) !=
      SQLITE_OK)
    return false;
  bool ok = sqlite3_step(stmt) == SQLITE_ROW &&
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok" &&
            sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto response = json::parse(fuzz::as_text(data, size));
  if (!response) return 0;
  Store& s = store_once();
  reset(s);
  auto applied = store::apply_outbox_response(*s.till, {"a", "b", "c", "d"}, *response);
  // An order snapshot the mirror cannot hold fails the answer after the outbox rows are written
  // (the order is tried again later); nothing else may fail.
  if (!applied) {
    FUZZ_CHECK(applied.error().rfind("Ошибка местной базы: ", 0) == 0,
               "an answer failed otherwise");
  }

  auto sending = localdb::query_rows(*s.db, "SELECT op_id FROM outbox WHERE state = 'sending'");
  FUZZ_CHECK(sending && sending->empty(), "a sent row is left sending");
  auto count = localdb::query_rows(*s.db, "SELECT count(*) AS n FROM outbox");
  FUZZ_CHECK(count && count->size() == 1 && (*count)[0]["n"] == 4, "an outbox row was lost");
  FUZZ_CHECK(integrity_ok(*s.db), "till.sqlite fails the integrity check");
  return 0;
}
