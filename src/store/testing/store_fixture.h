// Test fixture of the store: a real till.sqlite in a fresh temporary folder, a hand-set clock and
// a small order reducer double. Tests only; one thread unless a test starts its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "localdb/runner.h"
#include "localdb/testing/temp_dir.h"
#include "store/order_reducer.h"
#include "store/till_store.h"

namespace till::store::testing {

using json::Json;

// The reducer double:
// - "order.create" makes a fresh view: the payload's "order" with "printedBy" set to the kitchen
//   texts' name of the till and "tillPending" true;
// - "note" appends the payload's "note" to the view's "notes" (no view: stays none);
// - "order.drop" ends with no view;
// - every other kind leaves the view as it is.
class TestReducer : public OrderReducer {
 public:
  std::optional<Json> apply_op_to_view(std::optional<Json> view, const ReplayOp& op,
                                       const KitchenTexts& texts) const override {
    if (op.kind == "order.create") {
      Json v = json::json_or_null(*op.payload, "order");
      if (!v.is_object()) return view;
      v["printedBy"] = texts.printed_here;
      v["tillPending"] = true;
      return v;
    }
    if (op.kind == "note") {
      if (!view || !view->is_object()) return view;
      (*view)["notes"].push_back(json::json_or_null(*op.payload, "note"));
      return view;
    }
    if (op.kind == "order.drop") return std::nullopt;
    return view;
  }
};

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen(bool kazakh = false) {
    till_.reset();
    db_.reset();
    auto opened = localdb::open_local_db(dir_ / "till.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
    till_ = std::make_shared<TillStore>(db_, std::make_shared<TestReducer>(), kazakh, clock_);
  }

  std::vector<localdb::SqlRow> rows(const std::string& sql, const std::vector<Json>& params = {}) {
    auto r = localdb::query_rows(*db_, sql, params);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : std::vector<localdb::SqlRow>{};
  }
  Json one(const std::string& sql, const std::vector<Json>& params = {}) {
    auto r = rows(sql, params);
    EXPECT_EQ(r.size(), 1u) << sql;
    return r.empty() ? Json() : r.front();
  }
  void exec(const std::string& sql, const std::vector<Json>& params = {}) {
    auto r = localdb::run_statements(*db_, {{sql, params}});
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // Statements the runner refuses on purpose (triggers, views), on the raw connection.
  void raw_exec(const std::string& sql) {
    auto lock = db_->lock();
    ASSERT_TRUE(lock.ok());
    auto st = lock->conn().exec(sql.c_str());
    ASSERT_TRUE(st.ok()) << st.error();
  }

  // An outbox row written directly, for states that only the server's answers reach.
  std::int64_t insert_row(const std::string& op_id, const std::string& state,
                          const Json& order_id = Json(), const Json& entity_keys = Json::array(),
                          std::int64_t created_at = 1000, const std::string& kind = "note",
                          const Json& payload = Json::object()) {
    auto r = localdb::run_statements(
        *db_, {{"INSERT INTO outbox (op_id, idempotency_key, kind, v, entity_keys, payload, "
                "actor_membership_id, actor_proof, client_time, server_time_estimate, created_at, "
                "state, order_id) VALUES (?, ?, ?, 1, ?, ?, 'm', 'p', 0, 0, ?, ?, ?)",
                {Json(op_id), Json("idem-" + op_id), Json(kind),
                 Json(json::write_canonical(entity_keys)), Json(json::write_canonical(payload)),
                 Json(created_at), Json(state), order_id}}});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->front().last_insert_rowid : 0;
  }

  ::till::testing::TempDir dir_;
  ManualClock clock_{1'700'000'000'000};
  std::shared_ptr<localdb::SharedDb> db_;
  std::shared_ptr<TillStore> till_;
};

// A signed envelope as the window hands it over.
inline Json envelope(const std::string& op_id, const Json& order_id, const std::string& kind,
                     const Json& payload = Json::object()) {
  Json op = {{"opId", op_id},
             {"idempotencyKey", "idem-" + op_id},
             {"kind", kind},
             {"v", 1},
             {"payload", payload},
             {"display", {{"staffName", "Aida"}}},
             {"actor", {{"membershipId", "m1"}, {"passId", "p1"}, {"proof", "sig"}}},
             {"approver", nullptr},
             {"clientTime", 5},
             {"serverTimeEstimate", 6},
             {"createdAt", 7}};
  if (!order_id.is_null()) {
    op["orderId"] = order_id;
    if (order_id.is_string()) op["entityKeys"] = Json::array({"order:" + order_id.get<std::string>()});
  }
  return op;
}

inline Json server_order(const std::string& id, std::int64_t number, const std::string& loc = "L1",
                         const std::string& status = "open") {
  return {{"id", id}, {"locationId", loc}, {"number", number}, {"status", status}, {"type", "table"}};
}

}  // namespace till::store::testing
