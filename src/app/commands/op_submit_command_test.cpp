// The body of op_submit over doubles of the pass store, the outbox and the native sync: the answer
// (row, view, time), both forms of the operation record, and the refusals in the page's words.
#include <gtest/gtest.h>

#include "app/commands/ops.h"
#include "app/test_support.h"
#include "ops/test_passes.h"
#include "reducer/reducer.h"

namespace till::app {
namespace {

using json::Json;
using ops::EnqueueOutcome;
using ops::OpEnqueuer;
using ops::PassSigner;
using ops::SyncKicker;

// Stands in for the till's outbox: keeps what it was given for the tests to inspect, and builds
// the view with the real reducer, so the expected views follow the real rules.
class RecordingStore : public OpEnqueuer {
 public:
  Result<EnqueueOutcome> enqueue_op(const Json& envelope, const std::vector<Json>& print,
                                    const std::optional<Json>& base) override {
    // Checked before anything is recorded, so a failed write leaves the lists empty, as Refusals
    // expects at its end.
    if (!error.empty()) return fail(error);
    envelopes.push_back(envelope);
    prints.push_back(print);
    EnqueueOutcome out;
    out.op = Json::object();
    // Counted after the push, so the first operation gets 1. Each test has its own store and
    // starts from 1 again.
    out.op["seq"] = static_cast<std::int64_t>(envelopes.size());
    out.op["opId"] = envelope["opId"].get<std::string>();
    // An operation without an order has no view. order.guests names order o1 and gets one;
    // shift.movement does not, and its view is null.
    if (envelope["orderId"].is_string()) {
      out.view = reducer::apply_op_to_view(base, reducer::replay_op_from_row(envelope),
                                           reducer::make_kitchen_not_printed_notice(false));
    }
    return out;
  }
  std::string error;
  std::vector<Json> envelopes;
  std::vector<std::vector<Json>> prints;
};

class CountingSync : public SyncKicker {
 public:
  // Adds 1 for a kick with reset and 100 for one without, so a total of 1 proves exactly one kick,
  // with reset. One of each would give 101.
  void kick_sync(bool reset) override { kicks += reset ? 1 : 100; }
  int kicks = 0;
};

// Has the parts the accessors in SetUp ask for. Setting open to false plays a till whose database
// did not open.
struct TestTill {
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  std::shared_ptr<CountingSync> sync = std::make_shared<CountingSync>();
  bool open = true;
};

struct TestKeys {
  ops::testing::FakePasses passes;
};

// The members are public because the arrange functions in Refusals reach them through an
// OpSubmitCommand reference, which protected access would not allow from the derived test class.
class OpSubmitCommand : public ::testing::Test {
 public:
  void SetUp() override {
    // Handle h1 and pass-1 are the ones named by the actor in the requests below; without this the
    // signing would be refused.
    keys->passes.open("h1", "pass-1", 9);
    ASSERT_TRUE(h.app.states().manage(till, "till"));
    ASSERT_TRUE(h.app.states().manage(keys, "keys"));
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // argument. read_print stays empty, so print entries are taken as plain JSON values.
    ASSERT_TRUE((wire_op_submit<TestTill, TestKeys>(
        h.table, {.passes = [](TestKeys& k) -> const PassSigner& { return k.passes; },
                  .store = [](TestTill& t) -> std::shared_ptr<OpEnqueuer> {
                    return t.open ? t.store : nullptr;
                  },
                  .sync = [](TestTill& t) -> std::shared_ptr<SyncKicker> { return t.sync; },
                  .read_print = {}})));
  }
  testing::Harness h;
  std::shared_ptr<TestTill> till = std::make_shared<TestTill>();
  std::shared_ptr<TestKeys> keys = std::make_shared<TestKeys>();
};

// The answer up to its time member, after checking that the time is a whole number of
// milliseconds (the harness runs on the real clock).
std::string without_time(const std::string& answer) {
  const auto at = answer.rfind("\"nativeMs\":");
  // An answer without the time is returned whole, so the comparison that follows fails and shows
  // it in full.
  if (at == std::string::npos) return answer;
  // The 11 characters are the quoted name and its colon. The cut text ends right there, as in the
  // expected strings.
  const std::string head = answer.substr(0, at + 11);
  auto parsed = json::parse(answer);
  EXPECT_TRUE(parsed.ok() && json::whole_number((*parsed)["nativeMs"]).has_value()) << answer;
  return head;
}

constexpr const char* kGuests =
    R"({"submit":{"kind":"order.guests","payload":{"orderId":"o1","guestCount":3},"opId":"op-1",
        "check":false,"actor":{"membershipId":"m1","passId":"pass-1","handle":"h1"},
        "clientTime":0},"print":[],"base":{"id":"o1","guestCount":2}})";

TEST_F(OpSubmitCommand, AnswersRowViewAndTime) {
  const Answer a = h.call("op_submit", kGuests);
  ASSERT_TRUE(a.ok) << a.json;
  // guestCount goes from 2 in the base to 3 from the payload, and tillPending marks the change as
  // not yet confirmed. Members inside op and view come sorted by name: opId precedes seq although
  // seq was set first.
  EXPECT_EQ(without_time(a.json),
            R"({"op":{"opId":"op-1","seq":1},"view":{"guestCount":3,"id":"o1","tillPending":true},)"
            R"("nativeMs":)");
  EXPECT_EQ(till->sync->kicks, 1);
  ASSERT_EQ(till->store->envelopes.size(), 1u);
  EXPECT_EQ(till->store->envelopes[0]["idempotencyKey"], Json("till:op-1"));
}

TEST_F(OpSubmitCommand, ArrayFormAndPrintEntries) {
  // The ten values stand in fixed places, with null for those left out, and the actor is an array
  // too. No base is sent.
  const Answer a = h.call(
      "op_submit",
      R"({"submit":["shift.movement",{"shiftId":"s1"},null,"op-2",null,null,["m1","pass-1","h1"],
          null,5,0],"print":[{"key":"k","printedAt":1,"printers":["p"],"ok":true}]})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(without_time(a.json), R"({"op":{"opId":"op-2","seq":1},"view":null,"nativeMs":)");
  ASSERT_EQ(till->store->prints.size(), 1u);
  EXPECT_EQ(till->store->prints[0].size(), 1u);
}

TEST_F(OpSubmitCommand, Refusals) {
  struct Case {
    const char* name;
    std::function<void(OpSubmitCommand&)> arrange;
    std::string args;
    const char* error;  // the JSON text of the failure; empty: only that the call failed
  } cases[] = {
      {"unknown kind", [](OpSubmitCommand&) {},
       R"({"submit":{"kind":"x","payload":{},"opId":"o","actor":["m1","pass-1","h1"],"clientTime":0}})",
       R"("Неизвестная операция")"},
      {"closed pass", [](OpSubmitCommand& t) { t.keys->passes.release("h1"); }, kGuests,
       R"("Пропуск закрыт: войдите по PIN ещё раз")"},
      {"no database", [](OpSubmitCommand& t) { t.till->open = false; }, kGuests,
       R"("Местная база не открылась")"},
      {"store failure", [](OpSubmitCommand& t) { t.till->store->error = "Ошибка местной базы: x"; },
       kGuests, R"("Ошибка местной базы: x")"},
      {"clientTime with exponent", [](OpSubmitCommand&) {},
       R"({"submit":{"kind":"order.guests","payload":{},"opId":"o","actor":["m1","pass-1","h1"],
           "clientTime":1.7e12}})",
       ""},
  };
  for (const auto& c : cases) {
    // Undoes what the previous case arranged: a released pass, a closed till or a store error.
    // Otherwise a later case could fail for an earlier case's reason.
    keys->passes.open("h1", "pass-1", 9);
    till->open = true;
    till->store->error.clear();
    c.arrange(*this);
    const Answer a = h.call("op_submit", c.args);
    EXPECT_FALSE(a.ok) << c.name;
    if (*c.error != '\0') {
      EXPECT_EQ(a.json, c.error) << c.name;
    } else {
      // 1.7e12 is a whole number in value, but its exponent form is refused while the record is
      // read. The check looks for the expected type's name, not the full wording.
      EXPECT_NE(a.json.find("i64"), std::string::npos) << a.json;
    }
  }
  // Checked once for all the cases together: no refusal leaves an operation behind, and the sync
  // is not kicked even when the write itself was what failed.
  EXPECT_TRUE(till->store->envelopes.empty());
  EXPECT_EQ(till->sync->kicks, 0);
}

}  // namespace
}  // namespace till::app
