// A real till.sqlite (in the target's private folder) with an outbox, for the targets that apply
// the server's answers to sent operations: every input starts from the same four pending
// operations on two orders. They are enqueued with the real reducer once per run; the rows of the
// three tables an answer changes are then kept in an attached in-memory database and copied back
// before each input, so that an input costs its own work, not the set-up's.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "fuzz/integrity.h"
#include "fuzz/temp_folder.h"
#include "json/json.h"
#include "localdb/runner.h"
#include "localdb/shared_db.h"
#include "reducer/store_reducer.h"
#include "store/enqueue.h"
#include "store/mirror.h"
#include "store/till_store.h"

namespace till::fuzz {

struct OutboxStore {
  ManualClock clock{1'700'000'000'000};
  std::shared_ptr<localdb::SharedDb> db;
  std::unique_ptr<store::TillStore> till;
};

inline json::Json outbox_envelope(const std::string& op_id, const std::string& order,
                                  const std::string& kind, json::Json payload) {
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
          {"entityKeys", json::Json::array({"order:" + order})}};
}

// The tables an answer to sent operations changes; kept once, copied back before each input.
inline constexpr const char* kAnswerTables[] = {"outbox", "orders_mirror", "sync_issues"};

// Runs SQL on the raw connection (the statement runner refuses ATTACH); aborts on failure.
inline void exec_or_abort(localdb::SharedDb& db, const std::string& sql) {
  auto lock = db.lock();
  if (!lock ||
      sqlite3_exec(lock->conn().raw(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    std::abort();
}

// The four pending operations, enqueued with the real reducer (the set-up).
inline void enqueue_pending_ops(OutboxStore& s) {
  for (const char* order : {"A", "B"}) {
    json::Json view = {{"id", order},      {"locationId", "L1"}, {"number", 1},
                       {"status", "open"}, {"type", "table"},    {"items", json::Json::array()},
                       {"total", 0}};
    if (!store::put_server_order(*s.db, view, 1)) std::abort();
  }
  const json::Json ops[] = {
      outbox_envelope("a", "A", "order.guests", {{"guestCount", 2}}),
      outbox_envelope("b", "A", "payment.record",
                      {{"id", "p1"}, {"method", "cash"}, {"amount", 700}, {"shiftId", "s1"}}),
      outbox_envelope("c", "B", "order.status", {{"status", "ready"}}),
      outbox_envelope("d", "B", "item.void", {{"itemId", "L"}, {"reason", "r"}}),
  };
  for (const json::Json& op : ops) {
    if (!store::enqueue_op(*s.till, op, {}, std::nullopt)) std::abort();
  }
}

inline OutboxStore& outbox_store_once() {
  static OutboxStore* s = [] {
    auto* s = new OutboxStore;
    auto opened = localdb::open_local_db(temp_folder() / "till.sqlite");
    if (!opened) std::abort();
    s->db = std::move(opened).value();
    // The run checks what an answer does to the rows, not what survives a power cut, and the file
    // lives in memory (/dev/shm): commits skip the flush.
    exec_or_abort(*s->db, "PRAGMA synchronous = OFF");
    s->till =
        std::make_unique<store::TillStore>(s->db, reducer::make_store_reducer(), false, s->clock);
    enqueue_pending_ops(*s);
    std::string keep = "ATTACH DATABASE ':memory:' AS kept;";
    for (const char* table : kAnswerTables)
      keep += std::string("CREATE TABLE kept.") + table + " AS SELECT * FROM main." + table + ";";
    exec_or_abort(*s->db, keep);
    return s;
  }();
  return *s;
}

// The statements of one transaction that replaces the three tables of schema `to` with those of
// schema `from`.
inline std::vector<std::string> copy_answer_tables(const std::string& from, const std::string& to) {
  std::vector<std::string> sql{"BEGIN IMMEDIATE"};
  for (const char* table : kAnswerTables) {
    sql.push_back("DELETE FROM " + to + "." + table);
    sql.push_back("INSERT INTO " + to + "." + table + " SELECT * FROM " + from + "." + table);
  }
  sql.push_back("COMMIT");
  return sql;
}

// Makes the three tables as they are now the state reset_outbox() puts back (a target whose
// inputs all start after the same steps, whatever the input, takes those steps once).
inline void keep_as_start(OutboxStore& s) {
  for (const std::string& sql : copy_answer_tables("main", "kept")) exec_or_abort(*s.db, sql);
}

// Puts the three tables back as the set-up (or the last keep_as_start) left them.
inline void reset_outbox(OutboxStore& s) {
  auto lock = s.db->lock();
  if (!lock) std::abort();
  static std::vector<std::unique_ptr<Prepared>> restore = [&] {
    std::vector<std::unique_ptr<Prepared>> steps;
    for (const std::string& sql : copy_answer_tables("kept", "main"))
      steps.push_back(std::make_unique<Prepared>(lock->conn().raw(), sql.c_str()));
    return steps;
  }();
  for (auto& step : restore)
    if (!step->run()) std::abort();
}

}  // namespace till::fuzz
