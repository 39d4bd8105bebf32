// The server's answer to a batch of operations as the push loop reads it, on a real till.sqlite:
// the loop claims the pending rows, then an answer whose "results" is an array is applied (its
// "serverTime" read as the clock offset, its all-"unsupported_op" rejection noted) and any other
// answer, or an apply that failed, puts the rows back with the server's message. Also the stored
// clock offset's reader over the same bytes. Checked: no row is left "sending", none is lost, the
// file passes the integrity check; an offset read back from its own text is the same number.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/iso_time.h"
#include "core/utf8.h"
#include "fuzz/check.h"
#include "fuzz/temp_folder.h"
#include "json/json.h"
#include "localdb/runner.h"
#include "localdb/shared_db.h"
#include "reducer/store_reducer.h"
#include "store/apply.h"
#include "store/enqueue.h"
#include "store/mirror.h"
#include "store/outbox.h"
#include "store/till_store.h"
#include "sync/push_loop.h"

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
  const std::string text(fuzz::as_text(data, size));
  if (auto offset = sync::parse_server_offset(text)) {
    FUZZ_CHECK(sync::parse_server_offset(std::to_string(*offset)) == offset,
               "a stored clock offset reads back as another");
  }

  auto parsed = json::parse(text);
  std::optional<Json> body;
  if (parsed) body = std::move(parsed).value();

  Store& s = store_once();
  reset(s);
  auto claimed = store::claim_outbox_ops(*s.till, sync::kBatchSize);
  if (!claimed || claimed->size() != 4) std::abort();
  for (const Json& row : *claimed) (void)sync::build_sync_batch_op(row);
  const auto op_ids = sync::collect_sent_op_ids(*claimed);
  const auto seqs = sync::collect_sent_seqs(*claimed);

  std::optional<std::string> failure;
  if (body && body->is_object() && body->contains("results") && (*body)["results"].is_array()) {
    if (auto st = body->find("serverTime"); st != body->end() && st->is_string()) {
      (void)server_clock_offset_ms(st->get<std::string>(), 1'700'000'000'000);
    }
    auto applied = store::apply_outbox_response(*s.till, op_ids, *body);
    if (applied) {
      (void)sync::all_unsupported(op_ids, *body);
    } else {
      FUZZ_CHECK(applied.error().rfind("Ошибка местной базы: ", 0) == 0,
                 "an answer failed otherwise");
      failure = applied.error();
    }
  } else {
    failure = sync::server_error_message(body).value_or("HTTP 400");
    FUZZ_CHECK(is_valid_utf8(*failure), "the server's message is not UTF-8");
  }
  if (failure) {
    FUZZ_CHECK(store::release_outbox_ops(*s.till, seqs, failure).ok(), "the rows were not put back");
  }

  auto sending = localdb::query_rows(*s.db, "SELECT op_id FROM outbox WHERE state = 'sending'");
  FUZZ_CHECK(sending && sending->empty(), "a sent row is left sending");
  auto count = localdb::query_rows(*s.db, "SELECT count(*) AS n FROM outbox");
  FUZZ_CHECK(count && count->size() == 1 && (*count)[0]["n"] == 4, "an outbox row was lost");
  FUZZ_CHECK(integrity_ok(*s.db), "till.sqlite fails the integrity check");
  return 0;
}
