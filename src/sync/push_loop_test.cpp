// The push loop against the fake cloud over TLS and a real till.sqlite: batches and their order,
// the batch body, the answers' texts, revocation, the restart after a crash, the rows a failed
// reset left 'sending', the passing over of unsupported operations, and exactly-once delivery
// when the server applies a batch and the answer is lost.
#include "sync/push_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "core/iso_time.h"
#include "store/meta.h"
#include "sync/connection.h"
#include "sync/testing/sync_fixture.h"

namespace till::sync {
namespace {

using json::Json;
using testing::make_op;

TEST(PushWaits, FollowTheBackoffAndResetAfterIdle) {
  SyncConfig config;  // the production timings
  std::atomic<std::uint64_t> failures{0};
  struct Step {
    PushOutcome outcome;
    std::int64_t wait_ms;
  } steps[] = {
      {PushOutcome::Failed, 500},    {PushOutcome::Stalled, 1000}, {PushOutcome::Failed, 2000},
      {PushOutcome::Failed, 4000},   {PushOutcome::Failed, 8000},  {PushOutcome::Failed, 16000},
      {PushOutcome::Failed, 32000},  {PushOutcome::Failed, 60000}, {PushOutcome::Failed, 60000},
      {PushOutcome::Revoked, 30000},  // keeps the count
      {PushOutcome::Failed, 60000},  {PushOutcome::Idle, 30000},   {PushOutcome::Failed, 500},
  };
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(wait_after_pass(s.outcome, failures, config).count(), s.wait_ms);
  }
}

TEST(SyncBatchOp, CopiesTheSentMembersAndFormatsTimes) {
  Json row = {{"seq", 7},
              {"opId", "o"},
              {"idempotencyKey", "k"},
              {"kind", "note"},
              {"v", 2},
              {"payload", {{"a", 1}}},
              {"actor", {{"proof", "p"}}},
              {"approver", nullptr},
              {"check", nullptr},
              {"clientTime", 1000},
              {"serverTimeEstimate", "x"},
              {"entityKeys", {"e"}},
              {"state", "sending"}};
  Json op = build_sync_batch_op(row);
  EXPECT_EQ(
      op.dump(),
      R"({"actor":{"proof":"p"},"clientTime":"1970-01-01T00:00:01.000Z","idempotencyKey":"k",)"
      R"("kind":"note","opId":"o","payload":{"a":1},"seq":7,)"
      R"("serverTimeEstimate":"1970-01-01T00:00:00.000Z","v":2})");
  row["approver"] = {{"proof", "q"}};
  row["check"] = false;
  row.erase("clientTime");
  op = build_sync_batch_op(row);
  EXPECT_EQ(op["approver"], row["approver"]);
  EXPECT_EQ(op["check"], false);
  EXPECT_EQ(op["clientTime"], "1970-01-01T00:00:00.000Z");
}

TEST(ServerErrorMessage, ReadsTextOrTextsOfAnArray) {
  struct Case {
    const char* body;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"message":"boom"})", "boom"}, {R"({"message":["a","b",1]})", "a, b"},
      {R"({"message":[]})", ""},         {R"({"message":5})", std::nullopt},
      {R"({"code":"x"})", std::nullopt}, {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(server_error_message(json::parse(c.body).value()), c.message);
  }
  EXPECT_EQ(server_error_message(std::nullopt), std::nullopt);
}

TEST(ServerOffset, ParsesSignedDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {{"+1500", 1500},
               {"-200", -200},
               {"0", 0},
               {"12.5", std::nullopt},
               {"+", std::nullopt},
               {"abc", std::nullopt},
               {"", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_server_offset(c.text), c.value);
  }
}

class PushLoop : public testing::SyncFixture {
 protected:
  std::vector<Json> batches() {
    std::vector<Json> out;
    for (const auto& r : cloud.requests()) {
      if (r.path == "/device-sync/ops") out.push_back(json::parse(r.body).value());
    }
    return out;
  }
  std::int64_t count_state(const std::string& state) {
    return static_cast<std::int64_t>(
        rows("SELECT seq FROM outbox WHERE state = '" + state + "'").size());
  }
};

TEST_F(PushLoop, DrainsAQueueInBatchesOfFiftyInSeqOrderThenIdles) {
  for (int i = 1; i <= 120; ++i) enqueue(make_op(i, "order-" + std::to_string(i % 7)));
  make_engine();
  ASSERT_TRUE(eventually([&] { return count_state("done") == 120; }));
  ASSERT_TRUE(eventually([&] { return read_sync_status(*engine).counts.pending == 0; }));
  auto sent = batches();
  ASSERT_EQ(sent.size(), 3u);
  std::int64_t last = 0;
  std::vector<std::size_t> sizes;
  for (const auto& b : sent) {
    sizes.push_back(b["ops"].size());
    for (const auto& op : b["ops"]) {
      EXPECT_GT(op["seq"].get<std::int64_t>(), last);
      last = op["seq"].get<std::int64_t>();
      EXPECT_FALSE(op.contains("approver"));
    }
    EXPECT_EQ(b["appVersion"], "1.4.2");
    EXPECT_EQ(b["capabilities"], Json::array({"held"}));
    EXPECT_TRUE(parse_iso_time_ms(b["deviceTime"].get<std::string>()).has_value());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  // No offset known yet for the first batch: the estimate is the device time.
  EXPECT_EQ(sent[0]["serverTimeEstimate"], sent[0]["deviceTime"]);
  // A batch's event follows its rows into the store: the last one may come a moment after them.
  EXPECT_TRUE(wait_events([](const auto& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const auto& e) { return e.first == "sync:applied"; }) >= 3;
  }));
  EXPECT_EQ(event_payloads("sync:applied").size(), 3u);
  auto last_sync = store::read_meta_value(*db, "last_sync_at");
  ASSERT_TRUE(last_sync.ok());
  EXPECT_TRUE(last_sync->has_value());
  // Idle afterwards: nothing more is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(batches().size(), 3u);
}

// While batches go the full counts are recounted at most once per gap; the counts on show when
// the drain stops are still those of the store, even with a gap longer than the whole drain.
TEST_F(PushLoop, TheCountsOnShowWhenTheDrainStopsAreTheStores) {
  for (int i = 1; i <= 120; ++i) enqueue(make_op(i, "order-" + std::to_string(i % 7)));
  auto config = testing::fast_config();
  config.recount_gap = Millis(600'000);
  make_engine(config);
  ASSERT_TRUE(eventually([&] { return count_state("done") == 120; }));
  ASSERT_TRUE(wait_events([](const auto& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->first == "sync:state") {
        return it->second.find(R"("counts":{"pending":0,"oldestPendingAt":null,)") !=
               std::string::npos;
      }
    }
    return false;
  }));
  auto status = read_sync_status(*engine);
  EXPECT_EQ(status.counts.pending, 0u);
  EXPECT_EQ(status.connection.pending, 0u);
  EXPECT_EQ(status.connection.oldest_pending_at, std::nullopt);
  EXPECT_EQ(event_payloads("sync:state").back(), sync_status_to_json(status));
}

TEST_F(PushLoop, TheStoredOffsetStandsInUntilTheServerGivesItsTime) {
  ASSERT_TRUE(store::write_meta_value(*db, {{"server_offset_ms", "+1500"}}).ok());
  enqueue(make_op(1));
  make_engine(testing::fast_config(), false);
  PushMemory memory;
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Progress);
  auto b = batches().at(0);
  EXPECT_EQ(*parse_iso_time_ms(b["serverTimeEstimate"].get<std::string>()) -
                *parse_iso_time_ms(b["deviceTime"].get<std::string>()),
            1500);
  // The answer's serverTime (the fake's clock moved by an hour) replaces it.
  cloud.sync().set_server_time_offset_ms(3'600'000);
  enqueue(make_op(2));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Progress);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - before)
                        .count();
  enqueue(make_op(3));
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Progress);
  b = batches().at(2);
  auto moved = *parse_iso_time_ms(b["serverTimeEstimate"].get<std::string>()) -
               *parse_iso_time_ms(b["deviceTime"].get<std::string>());
  // The offset is taken when the answer arrives, so it falls short of the hour by the time the
  // answer took to come back, which is within the time the whole pass took (and a few ms of
  // rounding).
  EXPECT_LE(moved, 3'600'000 + 5);
  EXPECT_GE(moved, 3'600'000 - took - 5) << "the pass took " << took << " ms";
}

TEST_F(PushLoop, FailedAnswersReleaseTheBatchWithTheirText) {
  struct Case {
    int status;
    std::string body;
    bool kazakh;
    std::string text;
  } cases[] = {
      {500, R"({"message":"boom"})", false, "boom"},
      {500, R"({"message":["a",1,"b"]})", false, "a, b"},
      {500, "not json", false, "HTTP 500"},
      {409, R"({"code":"x"})", false, "HTTP 409"},
      {503, "", false, "Сервер недоступен (503)"},
      {503, "", true, "Сервер уақытша істемейді (503)"},
      {404, "", false,
       "Сервер ещё не принимает операции, сделанные без связи — они сохранены на кассе."},
      {404, "", true,
       "Сервер байланыссыз жасалған операцияларды әлі қабылдамайды — олар кассада сақталды."},
      {200, "{}", false, "Неверный ответ сервера: HTTP 200"},
      {200, "[]", true, "Неверный ответ сервера: HTTP 200"},
  };
  enqueue(make_op(1));
  make_engine(testing::fast_config(), false);
  int attempts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    store::set_kazakh_flag(*store, c.kazakh);
    cloud.script("POST", "/device-sync/ops", fake_cloud::reply(c.status, c.body));
    PushMemory memory;
    EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Failed);
    auto row = rows("SELECT state, attempts, last_error FROM outbox").at(0);
    EXPECT_EQ(row["state"], "pending");
    EXPECT_EQ(row["attempts"], ++attempts);
    EXPECT_EQ(row["last_error"], c.text);
    EXPECT_EQ(read_sync_status(*engine).error, c.text);
  }
  // The next good answer clears the error.
  PushMemory memory;
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Progress);
  EXPECT_EQ(read_sync_status(*engine).error, std::nullopt);
}

TEST_F(PushLoop, A401StopsPushingUntilPairingClearsIt) {
  enqueue(make_op(1));
  make_engine(testing::fast_config(), false);
  cloud.script("POST", "/device-sync/ops", fake_cloud::reply(401, R"({"code":"other"})"));
  PushMemory memory;
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Revoked);
  EXPECT_EQ(rows("SELECT last_error FROM outbox").at(0)["last_error"],
            "Сервер не узнал кассу (привязка отозвана) — операции сохранены на кассе и уйдут "
            "после новой привязки.");
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Revoked);
  EXPECT_EQ(batches().size(), 1u);
  clear_revoked_and_wake_sync(*engine);
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Progress);
  EXPECT_EQ(batches().size(), 2u);
}

TEST_F(PushLoop, RowsLeftSendingByACrashAreSentAgainAtStartWithTheirKeys) {
  for (int i = 1; i <= 3; ++i) enqueue(make_op(i));
  ASSERT_TRUE(store::claim_outbox_ops(*store, 2).ok());  // in flight when the till stopped
  make_engine();
  ASSERT_TRUE(eventually([&] { return count_state("done") == 3; }));
  auto applied = cloud.sync().applied();
  ASSERT_EQ(applied.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(applied[i].op_id, "op-" + std::to_string(i + 1));
    EXPECT_EQ(applied[i].idempotency_key, "key-" + std::to_string(i + 1));
  }
}

TEST_F(PushLoop, RowsAFailedResetLeftSendingAreResetBeforeTheNextClaim) {
  for (int i = 1; i <= 2; ++i) enqueue(make_op(i));
  ASSERT_TRUE(store::claim_outbox_ops(*store, 1).ok());
  make_engine(testing::fast_config(), false);
  PushMemory memory;
  memory.sending_left = true;  // as after a release or start-up reset that did not take
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Progress);
  EXPECT_FALSE(memory.sending_left);
  EXPECT_EQ(count_state("done"), 2);
  EXPECT_EQ(batches().at(0)["ops"].size(), 2u);
}

TEST_F(PushLoop, ABatchOfUnsupportedOperationsIsPassedOverUntilItsBackoffEnds) {
  cloud.sync().set_outcome_for_kind(
      "future", {{"status", "rejected"},
                 {"rejection", {{"code", "unsupported_op"}, {"message", "Неизвестно"}}}});
  for (int i = 1; i <= 50; ++i) enqueue(make_op(i, "order-a", "future"));
  enqueue(make_op(51, "order-b"));  // another order: may pass
  enqueue(make_op(52, "order-a"));  // after the parked rows of its order: waits for them
  SyncConfig config = testing::fast_config();
  config.backoff.assign(8, Millis(200));
  // The parking is timed on a clock the test moves, so a slow machine cannot end it early.
  ManualClock clock(now_millis(), 0);
  make_engine(config, false, {}, &clock);
  PushMemory memory;
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Stalled);
  EXPECT_EQ(memory.parked.size(), 50u);
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Progress);
  auto second = batches().at(1)["ops"];
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["opId"], "op-51");
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Stalled);  // only parked rows left
  EXPECT_EQ(batches().size(), 2u);
  clock.advance(250);
  EXPECT_EQ(push_outbox_once(*engine, memory), PushOutcome::Stalled);
  auto third = batches().at(2)["ops"];
  EXPECT_EQ(third.size(), 50u);
  EXPECT_EQ(third[0]["opId"], "op-1");
  auto row = rows("SELECT state, last_error FROM outbox WHERE seq = 1").at(0);
  EXPECT_EQ(row["state"], "pending");
  EXPECT_EQ(row["last_error"], "Неизвестно (обновите приложение кассы)");
}

// Fault mended: the loop's wait after a parking pass is as long as the park, so the park used to
// end just as the next pass began and the same fifty rows were claimed again at every pass, while
// the ten behind them (other orders) never went out.
TEST_F(PushLoop, UnsupportedOperationsDoNotStarveTheRowsBehindThemWithTheDefaultTimings) {
  cloud.sync().set_outcome_for_kind(
      "future", {{"status", "rejected"},
                 {"rejection", {{"code", "unsupported_op"}, {"message", "Неизвестно"}}}});
  for (int i = 1; i <= 50; ++i) enqueue(make_op(i, "order-a", "future"));
  for (int i = 51; i <= 60; ++i) enqueue(make_op(i, "order-" + std::to_string(i)));
  make_engine(SyncConfig{});
  ASSERT_TRUE(eventually([&] { return count_state("done") == 10; }, std::chrono::seconds(20)))
      << batches().size() << " batches";
  auto sent = batches();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0]["ops"].size(), 50u);
  ASSERT_EQ(sent[1]["ops"].size(), 10u);  // the very next pass
  EXPECT_EQ(sent[1]["ops"][0]["opId"], "op-51");
}

TEST_F(PushLoop, AppliedBatchesWhoseAnswerIsLostAreAppliedOnce) {
  for (int i = 1; i <= 60; ++i) enqueue(make_op(i, "order-" + std::to_string(i % 4)));
  cloud.sync().after_apply(fake_cloud::AfterApply::Drop, 2);
  make_engine();
  ASSERT_TRUE(eventually([&] { return count_state("done") == 60; }));
  auto applied = cloud.sync().applied();
  ASSERT_EQ(applied.size(), 60u);
  std::size_t receipts = 0;
  std::set<std::string> keys;
  for (const auto& a : applied) {
    keys.insert(a.idempotency_key);
    receipts += a.receipts;
  }
  EXPECT_EQ(keys.size(), 60u);
  EXPECT_GT(receipts, 60u);  // the dropped batches came again and were answered "replayed"
}

TEST_F(PushLoop, ALateAnswerFailsThePassAndTheBatchIsAppliedOnce) {
  for (int i = 1; i <= 5; ++i) enqueue(make_op(i));
  // The answer is held until the till sends the batch again; the limit only has to be longer
  // than a prompt answer takes on a busy machine.
  cloud.sync().after_apply(fake_cloud::AfterApply::AnswerLate, 1, std::chrono::seconds(60));
  net::RequestLimits limits;
  limits.write = std::chrono::seconds(3);
  // The timed-out pass puts the till offline; it is back as soon as a probe gets through.
  auto config = testing::fast_config();
  config.online_again_delay_ms = 0;
  make_engine(config, true, limits);
  ASSERT_TRUE(eventually([&] { return count_state("done") == 5; }, std::chrono::seconds(30)));
  auto applied = cloud.sync().applied();
  ASSERT_EQ(applied.size(), 5u);
  EXPECT_EQ(applied[0].receipts, 2u);
  EXPECT_EQ(rows("SELECT attempts FROM outbox WHERE seq = 1").at(0)["attempts"], 2);
}

}  // namespace
}  // namespace till::sync
