// op_submit against a real till.sqlite in a temporary folder, with the real order reducer in the
// mirror rebuild.
#include "ops/store_enqueuer.h"

#include <gtest/gtest.h>

#include "localdb/runner.h"
#include "localdb/shared_db.h"
#include "localdb/testing/temp_dir.h"
#include "ops/test_passes.h"
#include "reducer/reducer.h"
#include "reducer/store_reducer.h"

namespace till::ops {
namespace {

using json::Json;

// Dereferences the parse result unchecked, so it is meant for literals known to be valid JSON.
Json J(std::string_view text) { return *json::parse(text); }

// Gives each test its own folder and database file, with a real store and enqueuer behind
// op_submit and only the passes and the clock replaced. The order of the fields matters: members
// are destroyed in reverse, so the enqueuer, the store and the database handle go before clock_
// and dir_.
class OpSubmitOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with db_ unset.
    auto opened = localdb::open_local_db(dir_.path() / "till.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
    till_ = std::make_shared<store::TillStore>(db_, reducer::make_store_reducer(), false, clock_);
    enqueuer_ = std::make_unique<StoreEnqueuer>(till_);
    // Handle, pass id and a secret of 32 bytes of value 4. The handle and the pass id must match
    // the actor that submit() fills in, or signing is refused.
    passes_.open("h", "pass-1", 4);
  }

  // Each operation gets the same actor and display and an explicit check of false, which the first
  // test finds again as check_mode 0. No idempotency key is set, so one is chosen from the
  // operation id.
  Submit submit(std::string op_id, std::string kind, std::string_view payload,
                std::int64_t client_time) {
    Submit s;
    s.op_id = std::move(op_id);
    s.kind = std::move(kind);
    s.payload = J(payload);
    s.display = J(R"({"staffName":"Асель","currency":"KZT","locationName":"Центр",
                      "tableName":"5","hallName":"Зал","serviceChargePercent":10})");
    s.actor = {"m1", "pass-1", "h"};
    s.client_time = client_time;
    s.check = false;
    return s;
  }

  Result<SubmitResult> run(const Submit& s, const std::vector<Json>& print = {}) {
    return op_submit(SubmitContext{passes_, enqueuer_.get(), blocking_, nullptr, clock_}, s, print,
                     std::nullopt);
  }

  // A failed query records a failure and returns no rows, so a test that asserts the row count
  // stops there and does not index into nothing.
  std::vector<localdb::SqlRow> rows(const std::string& sql) {
    auto r = localdb::query_rows(*db_, sql, {});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : std::vector<localdb::SqlRow>{};
  }

  ::till::testing::TempDir dir_;
  ManualClock clock_{1'765'699'200'000};
  ThreadPool blocking_{1, "ops-store-test"};
  std::shared_ptr<localdb::SharedDb> db_;
  std::shared_ptr<store::TillStore> till_;
  std::unique_ptr<StoreEnqueuer> enqueuer_;
  testing::FakePasses passes_;
};

// Three portions at 1000 make 3000; voiding one leaves a subtotal of 2000, and the 10 percent
// service charge brings the total to 2200. The void names a splitItemId because it takes only part
// of the item's quantity.
TEST_F(OpSubmitOnDisk, TableOrderRoundAndVoidReplayIntoTheMirror) {
  const std::vector<Submit> ops = {
      submit("op-1", "table.open",
             R"({"order":{"id":"o1","locationId":"L1","tableId":"t5","number":17,"guestCount":2}})",
             1000),
      submit("op-2", "round.send",
             R"({"orderId":"o1","roundId":"r1","kitchenPrinted":[{"stationId":"s"}],
                 "items":[{"id":"a","name":"Лагман","unitPrice":1000,"qty":3,"total":3000}]})",
             2000),
      submit("op-3", "item.void",
             R"({"orderId":"o1","itemId":"a","quantity":1,"splitItemId":"a2","reason":"отказ"})",
             3000),
  };
  // Overwritten in each round, so what remains is the view answered after the void, with all three
  // operations applied.
  std::optional<Json> last_view;
  for (const auto& s : ops) {
    auto r = run(s);
    ASSERT_TRUE(r.ok()) << s.op_id << ": " << r.error();
    last_view = r->view;
    EXPECT_EQ(r->op["opId"], Json(s.op_id));
    EXPECT_EQ(r->op["state"], Json("pending"));
  }
  // The answered view is the stored view, and both equal the reducer's own replay.
  std::vector<reducer::ReplayOp> replay;
  // Builds the same submissions a second time and replays them in memory, without the store, which
  // gives an expected view that does not depend on the enqueue path.
  for (const auto& s : ops) {
    auto env = build_submitted_op(s, passes_);
    replay.push_back(reducer::replay_op_from_row(*env));
  }
  auto expected =
      reducer::replay_ops(std::nullopt, replay, reducer::make_kitchen_not_printed_notice(false));
  ASSERT_TRUE(last_view);
  // Compares canonical texts, so a different order of members in the two views does not count as a
  // difference.
  EXPECT_EQ(json::write_canonical(*last_view), json::write_canonical(*expected));
  auto mirror = rows("SELECT view, pending_ops, table_id FROM orders_mirror WHERE id = 'o1'");
  ASSERT_EQ(mirror.size(), 1u);
  // The column holds the view as canonical text, so it is compared with a JSON string and not with
  // a parsed object.
  EXPECT_EQ(mirror[0]["view"], Json(json::write_canonical(*expected)));
  // One pending operation for each of the three submissions, none of which has been sent.
  EXPECT_EQ(mirror[0]["pending_ops"], Json(3));
  EXPECT_EQ(mirror[0]["table_id"], Json("t5"));
  EXPECT_EQ((*expected)["subtotal"], Json(2000));
  EXPECT_EQ((*expected)["total"], Json(2200));

  // Sorted by seq so that index 0 is op-1, the first one submitted.
  auto outbox =
      rows("SELECT op_id, actor_pass_id, actor_proof, check_mode FROM outbox ORDER BY seq");
  ASSERT_EQ(outbox.size(), 3u);
  EXPECT_EQ(outbox[0]["actor_pass_id"], Json("pass-1"));
  // An HMAC-SHA-256 in base64url without padding has 43 characters; the length shows that a proof
  // was stored without fixing its value.
  EXPECT_EQ(outbox[0]["actor_proof"].get<std::string>().size(), 43u);
  EXPECT_EQ(outbox[0]["check_mode"], Json(0));
}

// Covers two refusals after one accepted operation: a repeated operation id, which the database
// rejects, and a signer whose handle has been released. The row counts at the end must still be
// those of the first call.
TEST_F(OpSubmitOnDisk, DuplicateOperationAndClosedPassWriteNothing) {
  const Submit open = submit("op-1", "table.open", R"({"order":{"id":"o1","locationId":"L1",
                                                    "tableId":"t","number":1}})",
                             0);
  const std::vector<Json> print = {J(R"({"key":"k1","orderId":"o1","printedAt":5,
                                         "printers":["p1"],"ok":true})")};
  ASSERT_TRUE(run(open, print).ok());
  // Repeats both the operation id and the print entry's key.
  auto again = run(open, print);
  ASSERT_FALSE(again.ok());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the database's own wording open.
  EXPECT_EQ(again.error().rfind("Ошибка местной базы: ", 0), 0u) << again.error();

  // From here FakePasses no longer knows the handle and answers with the closed-pass text.
  passes_.release("h");
  auto closed = run(submit("op-2", "order.guests", R"({"orderId":"o1","guestCount":5})", 0));
  EXPECT_EQ(closed.error(), "Пропуск закрыт: войдите по PIN ещё раз");

  // Three calls were made but only the first left an outbox row and a journal row, and the mirror
  // still counts one pending operation.
  EXPECT_EQ(rows("SELECT op_id FROM outbox").size(), 1u);
  EXPECT_EQ(rows("SELECT key FROM print_journal").size(), 1u);
  auto mirror = rows("SELECT pending_ops FROM orders_mirror WHERE id = 'o1'");
  ASSERT_EQ(mirror.size(), 1u);
  EXPECT_EQ(mirror[0]["pending_ops"], Json(1));
}

// A shift movement names no order, so there is no view to answer. The JSON answer still carries
// the member as null instead of dropping it.
TEST_F(OpSubmitOnDisk, ShiftOperationHasNoView) {
  auto r = run(submit("op-1", "shift.movement", R"({"shiftId":"s1","amount":100})", 0));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->view);
  EXPECT_NE(submit_result_to_json_text(*r).find(R"("view":null)"), std::string::npos);
}

}  // namespace
}  // namespace till::ops
