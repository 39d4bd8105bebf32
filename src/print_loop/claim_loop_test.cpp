// The claim loop against the fake cloud over TLS: request bodies and classes, statuses and
// pauses, claim order, unreadable items, leases and wake times with the server's clock offset.
#include <gtest/gtest.h>

#include "core/iso_time.h"
#include "print_loop/testing/print_fixture.h"
#include "print_loop/texts.h"

namespace till::print_loop {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::printer;
using testing::variant;

class ClaimLoop : public testing::PrintFixture {
 protected:
  json::Json kitchen(const std::string& order, const std::string& round,
                     std::optional<std::string> station = std::nullopt) {
    json::Json ticket = {{"orderId", order}, {"roundId", round}, {"number", 7}};
    if (station) ticket["station"] = {{"id", *station}, {"name", "Бар"}};
    return {{"ticket", ticket},
            {"rendered",
             {{"variants",
               json::Json::array(
                   {{{"width", 48}, {"station", false}, {"lines", {"Заказ " + order}}}})}}}};
  }
  void caps(std::vector<std::string> list) {
    cloud.print().set_capabilities(std::move(list));
    ASSERT_TRUE(send_heartbeat(*p, std::nullopt).ok());
  }
  std::vector<fake_cloud::LoggedRequest> claims() {
    std::vector<fake_cloud::LoggedRequest> out;
    for (auto& r : cloud.requests())
      if (r.path == "/device/print-jobs/claim") out.push_back(r);
    return out;
  }
};

TEST_F(ClaimLoop, BodiesFollowTheCapabilities) {
  milliseconds backoff = config.claim_idle_wait;
  EXPECT_EQ(claim_pass(*p, backoff), config.claim_idle_wait);  // empty, no long wait
  caps({"print_wait", "print_precheck"});
  cloud.print().set_max_wait_ms(20);
  EXPECT_EQ(claim_pass(*p, backoff), 0ms);  // the request carried the wait
  auto sent = claims();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"limit":5})");
  EXPECT_EQ(sent[1].body, R"({"kinds":["kitchen","precheck"],"limit":5,"waitMs":300})");
  EXPECT_EQ(sent[1].header("accept"), "application/json");
  EXPECT_EQ(p->loop_status.state, "online");
  EXPECT_TRUE(p->loop_status.wait);
}

TEST_F(ClaimLoop, StatusesAndPauses) {
  config.claim_idle_wait = 1500ms;
  config.claim_backoff_max = 15000ms;
  make_printing();
  cloud.script("POST", "/device/print-jobs/claim", fake_cloud::reply(503, "{}"));
  cloud.script("POST", "/device/print-jobs/claim", fake_cloud::reply(503, "{}"));
  cloud.script("POST", "/device/print-jobs/claim", fake_cloud::reply(503, "{}"));
  cloud.script("POST", "/device/print-jobs/claim", fake_cloud::reply(503, "{}"));
  cloud.script("POST", "/device/print-jobs/claim", fake_cloud::reply(503, "{}"));
  milliseconds backoff = config.claim_idle_wait;
  for (auto expected : {3000ms, 6000ms, 12000ms, 15000ms, 15000ms}) {
    EXPECT_EQ(claim_pass(*p, backoff), expected);
    EXPECT_EQ(p->loop_status.state, "offline");
    EXPECT_EQ(p->loop_status.retry_in_ms, static_cast<std::uint64_t>(expected.count()));
    EXPECT_EQ(p->loop_status.error, "HTTP 503");
  }
  // 15000 twice in a row is one event.
  EXPECT_EQ(events_of<PrintLoopStatus>().size(), 4u);
  EXPECT_EQ(claim_pass(*p, backoff), 1500ms);
  EXPECT_EQ(backoff, 1500ms);
  EXPECT_EQ(p->loop_status.state, "online");

  cloud.script("POST", "/device/print-jobs/claim", fake_cloud::reply(401, "{}"));
  EXPECT_EQ(claim_pass(*p, backoff), config.claim_blocked_wait);
  EXPECT_EQ(p->loop_status.state, "revoked");
  EXPECT_EQ(backoff, 1500ms);

  set_printers({});
  EXPECT_EQ(claim_pass(*p, backoff), config.claim_blocked_wait);
  EXPECT_EQ(p->loop_status.state, "noPrinters");
  {
    std::lock_guard<std::mutex> l(mu);
    ctx.printers = {printer("p1", 48)};
    ctx.print_loop_in_window = true;
  }
  EXPECT_EQ(claim_pass(*p, backoff), config.claim_blocked_wait);
  EXPECT_EQ(p->loop_status.state, "window");
  {
    std::lock_guard<std::mutex> l(mu);
    ctx.print_loop_in_window = false;
    ctx.syncing = true;
  }
  const auto before = cloud.requests().size();
  EXPECT_EQ(claim_pass(*p, backoff), p->env.pauses.busy_pause);
  EXPECT_EQ(cloud.requests().size(), before);
  EXPECT_EQ(p->loop_status.state, "window");  // unchanged

  backend = std::make_shared<credentials::MemoryCredentialBackend>();
  {
    std::lock_guard<std::mutex> l(mu);
    ctx.syncing = false;
  }
  auto fresh = net::new_net_state(
      std::make_shared<credentials::DeviceKeyStore>(
          std::make_shared<credentials::CredentialStore>(backend)),
      [this] { return std::optional<std::string>(cloud.base_url()); }, "1.4.2",
      [](const std::string&) {}, net::NetOptions{});
  ASSERT_TRUE(fresh.ok());
  net = std::move(fresh).value();
  make_printing();
  EXPECT_EQ(claim_pass(*p, backoff), config.claim_blocked_wait);
  EXPECT_EQ(p->loop_status.state, "notPaired");
}

TEST_F(ClaimLoop, OrderUnreadableItemsLeasesAndWakeTimes) {
  cloud.print().set_server_offset_ms(60000);  // the server's clock runs a minute ahead
  cloud.print().set_lease_ms(120000);
  // The offset is read when the answer arrives, so it falls short of the minute by as much as
  // the heartbeat took, and the claim's times on our clock move by as much as the claim took:
  // a busy machine widens each bound by the time it measured.
  const std::int64_t beat_start = now_millis();
  ASSERT_TRUE(send_heartbeat(*p, std::nullopt).ok());
  const double beat_ms = static_cast<double>(now_millis() - beat_start);
  ASSERT_TRUE(p->server_offset_ms);
  EXPECT_NEAR(static_cast<double>(*p->server_offset_ms), 60000.0, 2000.0 + beat_ms);

  const std::int64_t now = now_millis();
  cloud.print().add_kitchen_job("j-late", kitchen("o2", "r1"), format_iso_time(now + 60000 - 1000));
  cloud.print().add_kitchen_job("j-early", kitchen("o1", "r1"),
                                format_iso_time(now + 60000 - 5000));
  cloud.print().add_kitchen_job("j-none", kitchen("o3", "r1"));
  cloud.print().add_raw_item(false, json::Json{{"jobId", "bad"}});
  milliseconds backoff = config.claim_idle_wait;
  EXPECT_EQ(claim_pass(*p, backoff), 0ms);  // it held jobs: the next claim follows at once
  const double late_ms = beat_ms + static_cast<double>(now_millis() - now);
  auto results = wait_results(3);
  ASSERT_EQ(results.size(), 3u);
  // One printer prints in the order the tickets were handed over.
  auto docs = printers.documents();
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].lines, std::vector<std::string>{"Заказ o3"});
  EXPECT_EQ(docs[1].lines, std::vector<std::string>{"Заказ o1"});
  EXPECT_EQ(docs[2].lines, std::vector<std::string>{"Заказ o2"});
  std::map<std::string, PrintResult> by_id;
  for (auto& r : results) by_id[r.id] = r;
  EXPECT_FALSE(by_id["j-none"].timings.wake_ms);
  ASSERT_TRUE(by_id["j-early"].timings.wake_ms);
  EXPECT_NEAR(static_cast<double>(*by_id["j-early"].timings.wake_ms), 5000.0, 2000.0 + late_ms);
  auto warns = log_lines(LogLevel::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].rfind("print: a job the till cannot read was skipped: ", 0), 0u) << warns[0];

  auto stored = row("j-early");
  ASSERT_TRUE(stored && stored->lease_until);
  // The lease is in the till's clock: two minutes from now, not three.
  EXPECT_NEAR(static_cast<double>(*stored->lease_until - now), 120000.0, 3000.0 + late_ms);
  EXPECT_NEAR(static_cast<double>(stored->created_at - now), -5000.0, 3000.0 + late_ms);
  EXPECT_EQ(stored->ticket_key, "kitchen:o1:r1");
  EXPECT_TRUE(eventually([&] { return cloud.print().reports().size() == 3; }));
  for (const auto& r : cloud.print().reports()) EXPECT_EQ(r.action, "printed");
}

TEST_F(ClaimLoop, PrechecksOnlyWhenAskedAndWithoutLinesSkipped) {
  json::Json rendered = {
      {"variants",
       json::Json::array({{{"width", 48}, {"station", false}, {"lines", {"Пречек"}}}})}};
  cloud.print().add_precheck(
      "pc1", {{"orderId", "o1"}, {"number", 3}, {"printNo", 0}, {"rendered", rendered}});
  cloud.print().add_precheck(
      "pc2",
      {{"orderId", "o2"}, {"printNo", 1}, {"rendered", {{"variants", json::Json::array()}}}});
  milliseconds backoff = config.claim_idle_wait;
  claim_pass(*p, backoff);
  EXPECT_TRUE(events_of<PrintResult>().empty());
  caps({"print_precheck"});
  claim_pass(*p, backoff);
  auto results = wait_results(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].key, "precheck:o1:1");
  EXPECT_EQ(results[0].kind, "precheck");
  auto warns = log_lines(LogLevel::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0], "print: a pre-bill came without lines and was skipped");
}

TEST_F(ClaimLoop, AlreadyPrintedIsReportedWithoutPrinting) {
  cloud.print().add_kitchen_job("j1", kitchen("o1", "r1"));
  milliseconds backoff = config.claim_idle_wait;
  claim_pass(*p, backoff);
  wait_results(1);
  // The server offers a second job of the same ticket (same key): skipped, reported printed.
  cloud.print().add_kitchen_job("j2", kitchen("o1", "r1"));
  claim_pass(*p, backoff);
  auto results = wait_results(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].outcome, PrintOutcome::Skipped);
  EXPECT_TRUE(results[1].results.empty());
  EXPECT_EQ(printers.documents().size(), 1u);
  EXPECT_TRUE(eventually([&] { return cloud.print().reports().size() == 2; }));
  EXPECT_EQ(cloud.print().reports()[1].id, "j2");
  EXPECT_EQ(cloud.print().reports()[1].action, "printed");
}

// The jobs of one answer are stored and claimed together: a second job of the same ticket in
// the same answer waits for the first and is then skipped, never printed twice.
TEST_F(ClaimLoop, TwoJobsOfOneTicketInOneAnswerPrintItOnce) {
  cloud.print().add_kitchen_job("j1", kitchen("o1", "r1"));
  cloud.print().add_kitchen_job("j2", kitchen("o1", "r1"));
  cloud.print().add_kitchen_job("j3", kitchen("o2", "r1"));
  milliseconds backoff = config.claim_idle_wait;
  claim_pass(*p, backoff);
  auto results = wait_results(3);
  ASSERT_EQ(results.size(), 3u);
  std::map<std::string, PrintOutcome> outcome;
  for (const auto& r : results) outcome[r.id] = r.outcome;
  EXPECT_EQ(outcome["j1"], PrintOutcome::Printed);
  EXPECT_EQ(outcome["j2"], PrintOutcome::Skipped);
  EXPECT_EQ(outcome["j3"], PrintOutcome::Printed);
  auto docs = printers.documents();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].lines, std::vector<std::string>{"Заказ o1"});
  EXPECT_EQ(docs[1].lines, std::vector<std::string>{"Заказ o2"});
  EXPECT_TRUE(eventually([&] { return cloud.print().reports().size() == 3; }));
  for (const auto& r : cloud.print().reports()) EXPECT_EQ(r.action, "printed");
}

// A ticket waiting for a page (none listens: the window died or is still loading) waits alone:
// the ready ticket behind it in the same answer, and the next claim's, print at once; the held
// one prints once a page listens and answers.
TEST_F(ClaimLoop, ATicketWaitingForThePageHoldsUpNoOther) {
  pauses.render_listener_wait = 60000ms;
  make_printing();
  set_render_listener(*p, false);
  json::Json held = kitchen("o1", "r1");
  held.erase("rendered");
  cloud.print().add_kitchen_job("held", held);
  cloud.print().add_kitchen_job("ready", kitchen("o2", "r1"));
  milliseconds backoff = config.claim_idle_wait;
  std::thread loop([&] {
    claim_pass(*p, backoff);
    cloud.print().add_kitchen_job("next", kitchen("o3", "r1"));
    claim_pass(*p, backoff);
  });
  const bool others_printed = eventually([&] { return printers.documents().size() == 2; });
  set_render_listener(*p, true);
  loop.join();
  ASSERT_TRUE(others_printed);
  auto docs = printers.documents();
  EXPECT_EQ(docs[0].lines, std::vector<std::string>{"Заказ o2"});
  EXPECT_EQ(docs[1].lines, std::vector<std::string>{"Заказ o3"});
  ASSERT_TRUE(eventually([&] { return !events_of<RenderRequest>().empty(); }));
  EXPECT_EQ(events_of<RenderRequest>()[0].id, "held");
  deliver_render_answer(*p, "held", {variant(48, false, {"Окно"})});
  ASSERT_TRUE(eventually([&] { return cloud.print().reports().size() == 3; }));
  for (const auto& r : cloud.print().reports()) EXPECT_EQ(r.action, "printed") << r.id;
  EXPECT_EQ(printers.documents().back().lines, std::vector<std::string>{"Окно"});
}

TEST_F(ClaimLoop, RunsUntilStoppedAndWakesEarly) {
  config.claim_idle_wait = 60000ms;  // only a wake can end the pause
  make_printing();
  p->spawn("claim", [this](std::stop_token st) { run_claim_loop(*p, st); });
  EXPECT_TRUE(eventually([&] { return claims().size() == 1; }));
  cloud.print().add_kitchen_job("j1", kitchen("o1", "r1"));
  print_loop_wake(*p);
  EXPECT_TRUE(eventually([&] { return printers.documents().size() == 1; }));
  // The stop ends the pause: it returns before the pause would have ended by itself.
  const auto t0 = std::chrono::steady_clock::now();
  p->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, config.claim_idle_wait);
}

// The server can send any year, in its clock and in its items: a time that cannot be moved to our
// clock is dropped (no lease, the claim time as creation, no wake time), never wrapped around.
TEST(ClaimedRow, TimesOutOfRangeOnOurClockAreDropped) {
  // 2562047788015 hours from 1970 lie 775807 ms inside the 64-bit range.
  const std::string far_past = "1970-01-01T00:00:00+2562047788015:00";
  const std::string far_future = "1970-01-01T00:00:00-2562047788015:00";
  constexpr std::int64_t kFar = 9'223'372'036'854'000'000;
  constexpr std::int64_t kShift = 100'000'000;
  auto heartbeat = read_heartbeat_answer(
      R"({"serverTime":")" + far_past + R"(","capabilities":["print_wait",1]})", kShift);
  ASSERT_TRUE(heartbeat);
  EXPECT_FALSE(heartbeat->offset);  // -kFar - kShift does not fit
  EXPECT_EQ(heartbeat->capabilities, std::vector<std::string>{"print_wait"});

  auto entries = claim_entries_in_order(
      R"({"jobs":[{"jobId":"j1","claimId":"c1","leaseExpiresAt":")" + far_future +
      R"(","createdAt":")" + far_past + R"(","ticket":{"orderId":"o1"}}]})");
  ASSERT_EQ(entries.size(), 1u);
  auto behind = claimed_row(entries[0], -kShift, 7);  // the server's clock runs behind
  ASSERT_TRUE(behind) << behind.error();
  EXPECT_FALSE(behind->row.lease_until);  // kFar + kShift does not fit
  EXPECT_EQ(behind->row.created_at, -kFar + kShift);
  EXPECT_EQ(behind->wake_ms, 7 + kFar - kShift);
  auto ahead = claimed_row(entries[0], kShift, 7);
  ASSERT_TRUE(ahead);
  EXPECT_EQ(ahead->row.lease_until, kFar - kShift);
  EXPECT_EQ(ahead->row.created_at, 7);  // -kFar - kShift does not fit: the claim time
  EXPECT_FALSE(ahead->wake_ms);
}

}  // namespace
}  // namespace till::print_loop
