/*
 * Exercises the enqueue and the mirror rebuild beneath it against the fixture's database. The
 * enqueue tests send envelopes through enqueue_op and compare the answer with the rows left in
 * outbox, orders_mirror and print_journal, including what remains after a refusal. The rebuild
 * tests call the rebuild directly and look at the statements it returns, applying them where the
 * resulting row matters. Within a test the calls share one database, so later expectations build
 * on the rows of earlier calls.
 */
#include "store/enqueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "store/mirror.h"
#include "store/rebuild.h"
#include "store/testing/store_fixture.h"

namespace till::store {
namespace {

using json::Json;
using testing::envelope;
using testing::server_order;
using testing::StoreFixture;

Json create_order_payload(const std::string& id, std::int64_t number = 1) {
  return {{"order", server_order(id, number)}};
}

class EnqueueTest : public StoreFixture {};

// Each case alters one thing in a fresh envelope and checks one column. The envelopes start with a
// null order id, so no mirror is rebuilt and the view has to stay null, also in the case where the
// order id is a number.
TEST_F(EnqueueTest, ColumnsFromTheEnvelope) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string column;
    Json want;
  };
  // A member of the wrong type is treated like a missing one and takes the column's default: 2.5
  // and the text "2" both store v as 1, while -3 is a whole number and is kept. A missing actor
  // pass becomes an empty text, but a missing approver pass becomes null.
  const std::vector<Case> cases = {
      {"v fraction", [](Json& op) { op["v"] = 2.5; }, "v", 1},
      {"v text", [](Json& op) { op["v"] = "2"; }, "v", 1},
      {"v negative", [](Json& op) { op["v"] = -3; }, "v", -3},
      {"check true", [](Json& op) { op["check"] = true; }, "check_mode", 1},
      {"check false", [](Json& op) { op["check"] = false; }, "check_mode", 0},
      {"check null", [](Json& op) { op["check"] = nullptr; }, "check_mode", Json()},
      {"check number", [](Json& op) { op["check"] = 1; }, "check_mode", Json()},
      {"no check", [](Json&) {}, "check_mode", Json()},
      {"order id number", [](Json& op) { op["orderId"] = 5; }, "order_id", Json()},
      {"no entity keys", [](Json& op) { op.erase("entityKeys"); }, "entity_keys", "[]"},
      {"no payload", [](Json& op) { op.erase("payload"); }, "payload", "null"},
      {"no display", [](Json& op) { op.erase("display"); }, "display", "{}"},
      {"actor without pass", [](Json& op) { op["actor"].erase("passId"); }, "actor_pass_id", ""},
      {"approver null", [](Json& op) { op["approver"] = nullptr; }, "approver_proof", Json()},
      {"approver without pass",
       [](Json& op) {
         op["approver"] = {{"membershipId", "boss"}, {"proof", "s2"}};
       },
       "approver_pass_id", Json()},
      {"shift", [](Json& op) { op["shiftId"] = "S1"; }, "shift_id", "S1"},
      {"empty op id", [](Json& op) { op["opId"] = ""; }, "op_id", ""},
      {"other state asked", [](Json& op) { op["state"] = "done"; }, "state", "pending"},
      {"payload compact",
       [](Json& op) {
         op["payload"] = {{"b", 1}, {"a", {1, 2}}};
       },
       "payload", "{\"a\":[1,2],\"b\":1}"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The op id differs per case because all the rows land in the same outbox, which refuses a
    // repeated envelope.
    Json op = envelope("op" + std::to_string(++n), Json(), "shift.movement");
    c.change(op);
    auto r = enqueue_op(*till_, op, {}, std::nullopt);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    // Looking the row up by the answered seq also proves that seq is the row id of the outbox
    // insert, which enqueue_op takes from the first statement of its batch.
    Json row = one("SELECT * FROM outbox WHERE seq = ?", {r->op["seq"]});
    EXPECT_EQ(row[c.column], c.want) << c.name;
    EXPECT_EQ(row["attempts"], 0);
    EXPECT_TRUE(row["last_error"].is_null());
    EXPECT_TRUE(r->view.is_null()) << c.name;
    // The answer is the envelope itself with the queue's members set.
    Json read_back = outbox_row_to_json(row);
    // Other members may differ from the row, because the answer keeps them as sent: in the first
    // case it still says v is 2.5 while the column holds 1.
    for (const char* key : {"seq", "opId", "state", "attempts", "lastError", "doneAt"})
      EXPECT_EQ(r->op[key], read_back[key]) << c.name << " " << key;
  }
}

// The fallback has two steps: clientTime and serverTimeEstimate fall back to createdAt, and
// createdAt falls back to the clock. With all three missing, each column gets 123456.
TEST_F(EnqueueTest, TimesFallBackToOneCurrentTime) {
  clock_.set_now(123456);
  Json op = envelope("t", Json(), "shift.movement");
  op.erase("clientTime");
  op.erase("serverTimeEstimate");
  op.erase("createdAt");
  ASSERT_TRUE(enqueue_op(*till_, op, {}, std::nullopt).ok());
  Json row = one("SELECT client_time, server_time_estimate, created_at FROM outbox");
  EXPECT_EQ(
      row,
      (Json{{"client_time", 123456}, {"server_time_estimate", 123456}, {"created_at", 123456}}));
  op = envelope("u", Json(), "shift.movement");
  op.erase("clientTime");
  op["createdAt"] = 99;
  ASSERT_TRUE(enqueue_op(*till_, op, {}, std::nullopt).ok());
  // The envelope's own createdAt of 99 is used here, not the clock's 123456.
  EXPECT_EQ(one("SELECT client_time FROM outbox WHERE op_id = 'u'")["client_time"], 99);
}

TEST_F(EnqueueTest, RefusedEnvelopesWriteNothing) {
  struct Case {
    Json op;
    const char* want;
  };
  Json no_kind = envelope("a", Json(), "k");
  no_kind["kind"] = 5;
  Json no_idem = envelope("a", Json(), "k");
  no_idem.erase("idempotencyKey");
  Json empty_proof = envelope("a", Json(), "k");
  empty_proof["actor"]["proof"] = "";
  Json no_actor = envelope("a", Json(), "k");
  no_actor.erase("actor");
  Json proof_number = envelope("a", Json(), "k");
  proof_number["actor"]["proof"] = 1;
  // Op id, idempotency key and kind are checked before the signature. An envelope that is not an
  // object has none of them, so it gets the first error. A proof that is a number counts as no
  // proof.
  const std::vector<Case> cases = {
      {Json("text"), "Неверная операция"}, {no_kind, "Неверная операция"},
      {no_idem, "Неверная операция"},      {empty_proof, "Операция не подписана"},
      {no_actor, "Операция не подписана"}, {proof_number, "Операция не подписана"}};
  for (const auto& c : cases) {
    auto r = enqueue_op(*till_, c.op, {}, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_TRUE(rows("SELECT * FROM outbox").empty());
}

TEST_F(EnqueueTest, OperationMirrorAndJournalInOneTransaction) {
  PrintEntry first{"kitchen:A:1", std::string("A"), 10, {"p1"}, false};
  // Shares its key with the first entry, so the journal ends with one row. That row takes time 20,
  // both printers and ok 1 from this entry, but keeps order id A, which this entry does not give.
  PrintEntry second{"kitchen:A:1", std::nullopt, 20, {"p1", "p2"}, true};
  auto r = enqueue_op(*till_, envelope("c1", "A", "order.create", create_order_payload("A", 4)),
                      {first, second}, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->op["seq"], 1);
  EXPECT_EQ(r->op["state"], "pending");
  EXPECT_EQ(r->op["display"], (Json{{"staffName", "Aida"}}));
  EXPECT_EQ(r->view["printedBy"], "эта касса");
  Json mirror = one("SELECT * FROM orders_mirror");
  // The mirror is rebuilt before the operation is inserted, so this 1 comes from the row handed to
  // the rebuild in memory, not from a read of outbox.
  EXPECT_EQ(mirror["pending_ops"], 1);
  EXPECT_EQ(mirror["number"], 4);
  // The order came from the operation's payload and not from a server view or a base, so there is
  // no snapshot to store.
  EXPECT_TRUE(mirror["server_snapshot"].is_null());
  EXPECT_EQ(one("SELECT * FROM print_journal"), (Json{{"key", "kitchen:A:1"},
                                                      {"order_id", "A"},
                                                      {"printed_at", 20},
                                                      {"printers", "[\"p1\",\"p2\"]"},
                                                      {"ok", 1}}));

  auto note = enqueue_op(*till_, envelope("n1", "A", "note", {{"note", "x"}}), {}, std::nullopt);
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(note->view["notes"], Json::array({"x"}));
  // One operation already in outbox plus the one being queued.
  EXPECT_EQ(one("SELECT pending_ops FROM orders_mirror")["pending_ops"], 2);

  // The same envelope again: refused by the table, nothing of the call is written.
  PrintEntry third{"kitchen:A:2", std::nullopt, 30, {}, true};
  auto again =
      enqueue_op(*till_, envelope("n1", "A", "note", {{"note", "x"}}), {third}, std::nullopt);
  ASSERT_FALSE(again.ok());
  // Matched as a prefix up to the table name, which leaves open which unique column the database
  // reports.
  EXPECT_EQ(again.error().rfind("Ошибка местной базы: UNIQUE constraint failed: outbox.", 0), 0u);
  EXPECT_EQ(rows("SELECT * FROM print_journal").size(), 1u);
  EXPECT_EQ(one("SELECT pending_ops FROM orders_mirror")["pending_ops"], 2);

  // A mirror row that cannot be written (no location) takes the operation and the journal with it.
  Json bad_order = create_order_payload("B");
  bad_order["order"].erase("locationId");
  auto bad =
      enqueue_op(*till_, envelope("c2", "B", "order.create", bad_order), {third}, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "Ошибка местной базы: NOT NULL constraint failed: orders_mirror.location_id");
  // The outbox insert runs first in the batch and has succeeded by the time the mirror row is
  // refused. Finding just c1 and n1 therefore shows that it was rolled back.
  EXPECT_EQ(rows("SELECT * FROM outbox").size(), 2u);
  EXPECT_EQ(rows("SELECT * FROM print_journal").size(), 1u);
}

TEST_F(EnqueueTest, BaseOrderOnlyForAnOrderTheMirrorDoesNotHold) {
  Json base = server_order("A", 3);
  base["revision"] = 4;
  // The mirror has no row for A, so the base becomes its server snapshot, revision included, and
  // the note is applied on top.
  auto r = enqueue_op(*till_, envelope("n1", "A", "note", {{"note", "x"}}), {}, base);
  ASSERT_TRUE(r.ok());
  Json row = one("SELECT server_snapshot, server_revision, pending_ops FROM orders_mirror");
  EXPECT_EQ(row["server_revision"], 4);
  EXPECT_EQ(json::parse(row["server_snapshot"].get<std::string>()).value(), base);
  EXPECT_EQ(r->view["notes"], Json::array({"x"}));

  // Offered while the row exists: ignored.
  Json other_base = server_order("A", 99);
  r = enqueue_op(*till_, envelope("n2", "A", "note", {{"note", "y"}}), {}, other_base);
  // The number is still 3 and not 99, and both notes are present: the view is replayed from the
  // stored snapshot.
  EXPECT_EQ(r->view["number"], 3);
  EXPECT_EQ(r->view["notes"], Json::array({"x", "y"}));

  struct Case {
    Json base;
  };
  // A note cannot make a view without an order beneath it, so a null view in the checks below is
  // the sign that the base was not used. The operation itself is accepted either way.
  Json pending_base = server_order("B", 1);
  pending_base["tillPending"] = true;
  Json not_bool = server_order("C", 1);
  not_bool["tillPending"] = "true";
  // A pending base and another order's base are ignored; a non-boolean tillPending passes.
  EXPECT_TRUE(enqueue_op(*till_, envelope("b1", "B", "note", {{"note", 1}}), {}, pending_base)
                  ->view.is_null());
  EXPECT_TRUE(
      enqueue_op(*till_, envelope("b2", "B", "note", {{"note", 1}}), {}, server_order("Z", 1))
          ->view.is_null());
  EXPECT_FALSE(
      enqueue_op(*till_, envelope("c1", "C", "note", {{"note", 1}}), {}, not_bool)->view.is_null());
}

// The answered view is the order's stored view as a read of its row gives it, byte for byte,
// whatever the rebuilt view holds: texts with ill-formed UTF-8, numbers whose kind or spelling the
// text changes, nesting the reader refuses, a view stored under another id, or no view.
TEST_F(EnqueueTest, AnsweredViewIsTheStoredViewReadBack) {
  Json tricky = server_order("T", 1);
  // The byte D0 opens a two-byte letter but is followed by another lead byte, and FF and C0 never
  // occur in UTF-8, so neither this text nor the key below is well formed.
  tricky["name"] = std::string("Ла\xD0гман\xFF");
  tricky[std::string("k\xC0")] = 1;
  tricky["small"] = std::uint64_t{5};
  tricky["large"] = std::uint64_t{18446744073709551615u};
  tricky["whole"] = 2.0;
  tricky["negativeZero"] = -0.0;
  // JSON has no number form for NaN or infinity, so the stored text cannot give these two values
  // back as they were.
  tricky["notANumber"] = std::nan("");
  tricky["infinite"] = std::numeric_limits<double>::infinity();
  tricky["tiny"] = 1e-7;
  tricky["lines"] = Json::array({{{"qty", 1}, {"total", 2500}}});
  // Wraps an empty array depth - 1 times: 1 gives [] and 3 gives [[[]]].
  auto nested = [](int depth) {
    Json v = Json::array();
    for (int k = 1; k < depth; ++k) v = Json::array({std::move(v)});
    return v;
  };
  Json deep_ok = server_order("D1", 1);
  deep_ok["deep"] = nested(127);  // 128 levels with the order itself: the reader takes them
  Json too_deep = server_order("D2", 1);
  too_deep["deep"] = nested(128);
  // Sent below under order id X, but the mirror row is filed under the view's own id. A read of X
  // then finds nothing, and the answer has to be null as well.
  Json elsewhere = server_order("other", 1);

  struct Case {
    std::string name;
    std::string order_id;
    std::string kind;
    Json payload;
  };
  // Order matters for P: the drop case removes the row that the first case created.
  const std::vector<Case> cases = {
      {"plain", "P", "order.create", {{"order", server_order("P", 1)}}},
      {"tricky values", "T", "order.create", {{"order", tricky}}},
      {"nesting at the limit", "D1", "order.create", {{"order", deep_ok}}},
      {"nesting beyond the limit", "D2", "order.create", {{"order", too_deep}}},
      {"view of another id", "X", "order.create", {{"order", elsewhere}}},
      {"dropped", "P", "order.drop", Json::object()},
      {"never a view", "N", "note", {{"note", 1}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto r = enqueue_op(*till_, envelope("v" + std::to_string(++n), c.order_id, c.kind, c.payload),
                        {}, std::nullopt);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    auto stored = load_order_view(*db_, c.order_id);
    ASSERT_TRUE(stored.ok()) << c.name;
    const Json expected = *stored ? **stored : Json();
    // Compared as text because values can differ where their text does not, and NaN is not even
    // equal to itself.
    EXPECT_EQ(json::write_canonical(r->view), json::write_canonical(expected)) << c.name;
    // The answer text, whether it reuses the stored text or writes the view.
    EXPECT_EQ(enqueue_result_to_json_text(*r), "{\"op\":" + json::write_canonical(r->op) +
                                                   ",\"view\":" + json::write_canonical(expected) +
                                                   "}")
        << c.name;
  }
  // The cases reach both ends: a stored view that reads back, and none.
  EXPECT_TRUE(load_order_view(*db_, "T").value().has_value());
  // The D2 row was written, but its 129 levels are more than the reader takes. That counts as no
  // view, not as a failed read.
  EXPECT_FALSE(load_order_view(*db_, "D2").value().has_value());
}

// The operation is stored before its view is read back: a read that fails then leaves the row
// queued and answers view null, so that the caller does not queue it again. The read fails here
// because SQLite's own authorizer, set on the connection by this test, refuses the view column.
TEST_F(EnqueueTest, AFailedViewReadAfterTheCommitAnswersTheStoredRowWithoutView) {
  {
    // The inner scope gives the connection back before enqueue_op needs it.
    auto lock = db_->lock();
    ASSERT_TRUE(lock.ok());
    sqlite3_set_authorizer(
        lock->conn().raw(),
        [](void*, int action, const char* table, const char* column, const char*, const char*) {
          // The names can be null for other actions, so they are tested before a string_view is
          // built from them. Other reads stay allowed, so the rebuild and the batch still work and
          // the failure falls on the read after the commit.
          bool view_read = action == SQLITE_READ && table && column &&
                           std::string_view(table) == "orders_mirror" &&
                           std::string_view(column) == "view";
          return view_read ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
  }
  // The rebuilt view carries another id than the order's, so the answer is read back.
  auto r = enqueue_op(*till_,
                      envelope("late", "X", "order.create", {{"order", server_order("other", 1)}}),
                      {}, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->view.is_null());
  EXPECT_EQ(r->op["opId"], "late");
  EXPECT_EQ(one("SELECT state FROM outbox WHERE op_id = 'late'")["state"], "pending");
  // Selects a single column on purpose: the authorizer is still set, and a statement that reads
  // view would be refused.
  EXPECT_EQ(one("SELECT pending_ops FROM orders_mirror WHERE id = 'other'")["pending_ops"], 1);
}

// The rebuild returns statements and leaves running them to its caller, so a test can inspect them
// first and then pass them to apply to see the row they produce.
class RebuildTest : public StoreFixture {
 protected:
  Result<std::vector<localdb::SqlStatement>> rebuild(const std::string& id,
                                                     std::vector<Json> extra = {},
                                                     std::optional<Json> server = std::nullopt,
                                                     std::optional<Json> base = std::nullopt) {
    return rebuild_order_mirror(*till_, id, extra, server, base);
  }
  void apply(const std::vector<localdb::SqlStatement>& st) {
    auto r = localdb::run_statements(*db_, st);
    ASSERT_TRUE(r.ok()) << r.error();
  }
};

TEST_F(RebuildTest, NothingToRebuild) {
  auto r = rebuild("none");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

TEST_F(RebuildTest, ServerViewReplacesSnapshotAndKeepsFirstColumns) {
  Json table_order = server_order("A", 1);
  table_order["table"] = {{"id", "T1"}};
  table_order["revision"] = 9;
  ASSERT_TRUE(put_server_order(*db_, table_order, 1).ok());
  // Of these three operations just the rejected one still counts. It is replayed into the view and
  // makes pending_ops 1, while the done and dismissed ones add neither a note nor to the count.
  insert_row("n1", "rejected", "A", Json::array({"order:A"}), 1, "note", {{"note", "kept"}});
  insert_row("n2", "done", "A", Json::array({"order:A"}), 1, "note", {{"note", "settled"}});
  insert_row("n3", "dismissed", "A", Json::array({"order:A"}), 1, "note", {{"note", "gone"}});

  Json moved = server_order("A", 2, "L9", "picked_up");
  moved["table"] = {{"id", "T2"}};
  moved["revision"] = 3;  // lower than stored: replaced all the same
  auto st = rebuild("A", {}, moved);
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(st->size(), 1u);
  apply(*st);
  Json row = one("SELECT * FROM orders_mirror");
  // Table and location keep the values of the first write, T1 and L1, although the new view says
  // T2 and L9. Number, closed and revision follow the new view, and the view text itself shows T2.
  EXPECT_EQ(row["table_id"], "T1");
  EXPECT_EQ(row["location_id"], "L1");
  EXPECT_EQ(row["number"], 2);
  EXPECT_EQ(row["closed"], 1);
  EXPECT_EQ(row["server_revision"], 3);
  EXPECT_EQ(row["pending_ops"], 1);
  Json view = json::parse(row["view"].get<std::string>()).value();
  EXPECT_EQ(view["notes"], Json::array({"kept"}));
  EXPECT_EQ(view["table"]["id"], "T2");

  // Without a source the stored snapshot stays, and a view lacking members takes the defaults.
  exec("UPDATE orders_mirror SET server_snapshot = ?", {Json(R"({"id":"A","locationId":"L1"})")});
  st = rebuild("A");
  apply(*st);
  row = one("SELECT * FROM orders_mirror");
  EXPECT_EQ(row["server_snapshot"], R"({"id":"A","locationId":"L1"})");
  EXPECT_EQ(row["number"], 0);
  EXPECT_EQ(row["status"], "");
  // The snapshot no longer carries a revision, so the column keeps its earlier 3 instead of
  // falling to a default.
  EXPECT_EQ(row["server_revision"], 3);
}

TEST_F(RebuildTest, NoViewDeletesAnExistingRow) {
  exec(
      "INSERT INTO orders_mirror (id, location_id, number, kind, status, view, pending_ops, "
      "updated_at) VALUES ('A', 'L', 1, 't', 's', '{}', 1, 0)");
  // The pending drop leaves the order without a view. As a mirror row exists, the rebuild answers
  // with a delete, unlike the unknown order above, which gives no statements.
  insert_row("d", "pending", "A", Json::array(), 1, "order.drop");
  auto st = rebuild("A");
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(st->size(), 1u);
  EXPECT_EQ((*st)[0].sql, "DELETE FROM orders_mirror WHERE id = ?");
  // A snapshot that does not parse counts as none, and the base is still ignored (the row exists).
  exec("UPDATE outbox SET state = 'dismissed'");
  exec("UPDATE orders_mirror SET server_snapshot = '{'");
  st = rebuild("A", {}, std::nullopt, server_order("A", 5));
  ASSERT_EQ(st->size(), 1u);
  EXPECT_EQ((*st)[0].sql, "DELETE FROM orders_mirror WHERE id = ?");
}

TEST_F(RebuildTest, KazakhTextsReachTheReducer) {
  till_->set_kazakh(true);
  // The envelope is passed only as an extra operation and is not in outbox, which is enough for
  // the rebuild to create the order from it.
  auto st = rebuild("N", {envelope("c", "N", "order.create", create_order_payload("N"))});
  apply(*st);
  auto view = load_order_view(*db_, "N");
  EXPECT_EQ((**view)["printedBy"], "осы касса");
  EXPECT_EQ(make_kitchen_texts(true).not_printed,
            "Кухняға чек кассада басылмады — қайта басып шығарыңыз немесе ауызша айтыңыз");
}

TEST(ReplayOpFromRow, Table) {
  // Members of the wrong type fall back without an error: the numeric kind becomes an empty text
  // and the fractional-typed 2.0 becomes time 0.
  Json op = {{"kind", 5}, {"payload", {{"a", 1}}}, {"clientTime", 2.0}};
  ReplayOp r = replay_op_from_row(op);
  EXPECT_EQ(r.kind, "");
  EXPECT_EQ(*r.payload, (Json{{"a", 1}}));
  // A missing member is given as a pointer to a null JSON value, so it can be dereferenced without
  // a check.
  EXPECT_TRUE(r.display->is_null());
  EXPECT_EQ(r.client_time, 0);
  Json note = {{"kind", "note"}, {"clientTime", -7}};
  r = replay_op_from_row(note);
  EXPECT_EQ(r.kind, "note");
  EXPECT_TRUE(r.payload->is_null());
  EXPECT_EQ(r.client_time, -7);
}

}  // namespace
}  // namespace till::store
