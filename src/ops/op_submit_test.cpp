/*
 * Runs op_submit through a real one-thread pool with fakes for the store, the sync, the passes and
 * the clock. The fake store records what it was given and can be told to throw or to answer an
 * error, which reaches the two kinds of write failure. The tests then compare the JSON answer, the
 * number of store calls and the number of sync wake-ups.
 */
#include "ops/op_submit.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "ops/test_passes.h"
#include "reducer/reducer.h"

namespace till::ops {
namespace {

using json::Json;

Json parsed(std::string_view text) { return *json::parse(text); }

// The outbox enqueue as a double: replays the envelope over the base view with the real reducer,
// as the store's mirror rebuild does, and answers a pending row.
class FakeStore : public OpEnqueuer {
 public:
  explicit FakeStore(ManualClock& clock) : clock_(clock) {}
  Result<EnqueueOutcome> enqueue_op(const Json& envelope, const std::vector<Json>& print,
                                    const std::optional<Json>& base) override {
    ++calls;
    // Nothing else here moves the manual clock, so a successful submit must report exactly 7 as
    // nativeMs.
    clock_.advance(7);
    // An exception stands for a unit that did not complete: the caller sees "Запрос к местной базе
    // прерван" and not the exception's text. The error string below takes the other path and is
    // passed on unchanged.
    if (throw_inside) throw std::runtime_error("dropped");
    if (!error.empty()) return fail(error);
    last_envelope = envelope;
    last_print = print;
    EnqueueOutcome out;
    out.op = Json::object();
    out.op["seq"] = 1;
    out.op["opId"] = envelope["opId"].get<std::string>();
    out.op["state"] = "pending";
    // Without an order there is nothing to replay, so the view stays empty.
    if (envelope["orderId"].is_string()) {
      std::optional<Json> start = base;
      const reducer::ReplayOp op = reducer::replay_op_from_row(envelope);
      out.view = reducer::apply_op_to_view(std::move(start), op,
                                           reducer::make_kitchen_not_printed_notice(false));
    }
    return out;
  }
  int calls = 0;
  bool throw_inside = false;
  std::string error;
  Json last_envelope;
  std::vector<Json> last_print;

 private:
  ManualClock& clock_;
};

class FakeSync : public SyncKicker {
 public:
  void kick_sync(bool reset) override {
    ++kicks;
    last_reset = reset;
  }
  int kicks = 0;
  bool last_reset = false;
};

// The members are public because the table's lambdas reach them through an OpSubmit&; a derived
// test class could not use protected members that way.
class OpSubmit : public ::testing::Test {
 public:
  OpSubmit() : store(clock), blocking(1, "blocking-test") { passes.open("h", "pass-a", 3); }
  SubmitContext ctx(bool with_store = true) {
    return SubmitContext{passes, with_store ? &store : nullptr, blocking, &sync, clock};
  }
  Submit guests() {
    Submit s;
    s.kind = "order.guests";
    s.payload = parsed(R"({"orderId":"o1","guestCount":4})");
    s.op_id = "op-1";
    s.actor = {"m", "pass-a", "h"};
    s.check = false;
    return s;
  }
  // Must be declared before store, which is constructed with a reference to it.
  ManualClock clock;
  FakeStore store;
  ThreadPool blocking;
  FakeSync sync;
  testing::FakePasses passes;
};

TEST_F(OpSubmit, SignsStoresWakesAndAnswers) {
  const std::vector<Json> print = {parsed(R"({"key":"k1","printedAt":1,"printers":[],"ok":true})")};
  auto result = op_submit(ctx(), guests(), print, parsed(R"({"id":"o1","guestCount":2})"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(store.calls, 1);
  EXPECT_EQ(store.last_envelope["actor"]["passId"], Json("pass-a"));
  // An HMAC-SHA-256 has 32 bytes, or 256 bits; at 6 bits per character without padding that takes
  // 43 characters.
  EXPECT_EQ(store.last_envelope["actor"]["proof"].get<std::string>().size(), 43u);
  EXPECT_EQ(store.last_print.size(), 1u);
  EXPECT_EQ(sync.kicks, 1);
  EXPECT_TRUE(sync.last_reset);
  EXPECT_EQ(result->native_ms, 7);
  // The guest count goes from 2 in the base to 4, which shows that the envelope was replayed over
  // it. The row's members come out sorted, although the fake sets seq first.
  EXPECT_EQ(submit_result_to_json_text(*result),
            R"({"op":{"opId":"op-1","seq":1,"state":"pending"},)"
            R"("view":{"guestCount":4,"id":"o1","tillPending":true},"nativeMs":7})");
}

TEST_F(OpSubmit, ShiftOperationAnswersNoView) {
  Submit s = guests();
  s.kind = "shift.movement";
  // There is no orderId, so the envelope carries null and the answer must spell out "view":null
  // instead of leaving the member out.
  s.payload = parsed(R"({"shiftId":"s1"})");
  auto result = op_submit(ctx(), s, {}, std::nullopt);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(submit_result_to_json_text(*result),
            R"({"op":{"opId":"op-1","seq":1,"state":"pending"},"view":null,"nativeMs":7})");
}

TEST_F(OpSubmit, RefusalsInOrderWriteNothing) {
  struct Case {
    const char* name;
    // Receives the fixture too, since several faults are set on the pass store or the outbox fake
    // and not on the Submit.
    std::function<void(Submit&, OpSubmit&)> arrange;
    bool with_store;
    const char* error;
  } cases[] = {
      {"unknown kind with a closed pass",
       [](Submit& s, OpSubmit& t) {
         s.kind = "order.Guests";
         t.passes.release("h");
       },
       true, "Неизвестная операция"},
      {"payload not an object", [](Submit& s, OpSubmit&) { s.payload = parsed("[]"); }, true,
       "Неверная операция"},
      {"pass store broken", [](Submit&, OpSubmit& t) { t.passes.set_broken(true); }, true,
       "Пропуска недоступны"},
      {"actor pass released", [](Submit&, OpSubmit& t) { t.passes.release("h"); }, true,
       "Пропуск закрыт: войдите по PIN ещё раз"},
      {"approver pass closed",
       [](Submit& s, OpSubmit&) {
         s.approver = SignerRef{"m2", "p2", "closed"};
       },
       true, "Пропуск закрыт: войдите по PIN ещё раз"},
      {"no database", [](Submit&, OpSubmit&) {}, false, "Местная база не открылась"},
      {"blocking unit dropped", [](Submit&, OpSubmit& t) { t.store.throw_inside = true; }, true,
       "Запрос к местной базе прерван"},
      {"poisoned outbox lock",
       [](Submit&, OpSubmit& t) { t.store.error = "poisoned lock: another task failed inside"; },
       true, "poisoned lock: another task failed inside"},
      {"duplicate op id",
       [](Submit&, OpSubmit& t) {
         t.store.error = "Ошибка местной базы: UNIQUE constraint failed: outbox.op_id";
       },
       true, "Ошибка местной базы: UNIQUE constraint failed: outbox.op_id"},
  };
  for (const auto& c : cases) {
    // The rows share one fixture, so the faults of the previous row are undone first; opening "h"
    // again restores the pass that some rows release.
    passes.set_broken(false);
    passes.open("h", "pass-a", 3);
    store.throw_inside = false;
    store.error.clear();
    Submit s = guests();
    c.arrange(s, *this);
    // The counters run on across rows, so they are compared with their values before the call and
    // not with zero.
    const int kicks = sync.kicks;
    const int calls = store.calls;
    auto result = op_submit(ctx(c.with_store), s, {}, std::nullopt);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    // Refusals of the builder come before the store is asked to write anything.
    const bool built = std::string(c.error).rfind("Неизвестная", 0) != 0 &&
                       std::string(c.error).rfind("Неверная", 0) != 0 &&
                       std::string(c.error).rfind("Пропуск", 0) != 0;
    // The prefix "Пропуск" also covers "Пропуска недоступны". Rows that fail in the store itself
    // do raise the call count and are left out here.
    if (!built) {
      EXPECT_EQ(store.calls, calls) << c.name;
    }
    EXPECT_EQ(sync.kicks, kicks) << c.name;  // the sync is woken only after a write
  }
}

TEST_F(OpSubmit, NoNativeSyncStillWrites) {
  // A null sync must skip the wake-up without turning a finished write into a failure.
  SubmitContext context{passes, &store, blocking, nullptr, clock};
  EXPECT_TRUE(op_submit(context, guests(), {}, std::nullopt).ok());
  EXPECT_EQ(store.calls, 1);
}

}  // namespace
}  // namespace till::ops
