// The heartbeat (bodies, answers, failures, extras), the result reporter, the printer watch, the
// status snapshot and the start of the loop.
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

// Runs the loop's functions against the fixture's scripted cloud, fake printers and queue
// database, then checks what was sent, stored and emitted. Many tests call one send or one cycle
// on the test thread, so their counts are exact; those that spawn the reporter or start all the
// loops poll with eventually instead. Scripted replies replace the cloud's answer to a chosen
// request. Events, reports and request counts add up through a test, so the order of its steps
// matters.
class Heartbeat : public testing::PrintFixture {};

TEST_F(Heartbeat, Bodies) {
  // The smallest body: with no printers, no backlog and no time zone, the optional keys are absent
  // rather than null.
  set_printers({});
  EXPECT_EQ(json::write_canonical(build_heartbeat_body(*p, std::nullopt)),
            R"({"appVersion":"1.4.2","printerCount":0})");

  std::vector<PrinterConfig> many;
  // 25 printers go past the 20 that are listed. Only p3 gets true as its last argument, and it is
  // what sets "others" in the stations expected below.
  for (int i = 0; i < 25; ++i) many.push_back(printer("p" + std::to_string(i), 48, {"s1"}, i == 3));
  // Six characters over the id limit of 64. It replaces the id of the first printer, so p1 and p2
  // can still be looked up by theirs.
  many[0].id = std::string(70, 'i');
  set_printers(many);
  // The reason is ten characters over its limit of 300. p1 is the only printer given a status
  // here.
  set_printer_status(*p, "p1", "Бар", "problem", std::string(310, 'r'));
  {
    std::lock_guard<std::mutex> l(mu);
    ctx.outbox_backlog = OutboxBacklog{4, std::nullopt};
  }
  Extras e;
  // Differs from the 4 in the context's backlog, so the body shows which source was used.
  e.outbox_pending = 9;
  e.time_zone = "Asia/Almaty";
  ASSERT_TRUE(heartbeat_extras(*p, e, false).ok());
  auto body = build_heartbeat_body(*p, json::Json{{"fps", 60}});
  EXPECT_EQ(body["printerCount"], 25);
  ASSERT_EQ(body["printers"].size(), 20u);
  EXPECT_EQ(body["printers"][0]["id"].get<std::string>().size(), 64u);
  // p2 has no status yet, so this is the whole form of an unknown printer: null reason, null
  // since, but still its id and name.
  EXPECT_EQ(json::write_canonical(body["printers"][2]),
            R"({"id":"p2","name":"Принтер p2","reason":null,"since":null,"state":"unknown"})");
  EXPECT_EQ(body["printers"][1]["state"], "problem");
  EXPECT_EQ(body["printers"][1]["reason"].get<std::string>().size(), 300u);
  EXPECT_EQ(json::write_canonical(body["stations"]), R"({"ids":["s1"],"others":true})");
  // The native backlog wins over the window's.
  EXPECT_EQ(body["outboxPending"], 4);
  EXPECT_TRUE(body["oldestPendingAt"].is_null());
  // The extras gave a time zone but no station count, which is then sent as 0.
  EXPECT_EQ(json::write_canonical(body["printContext"]),
            R"({"stationCount":0,"timeZone":"Asia/Almaty"})");
  EXPECT_EQ(json::write_canonical(body["perf"]), R"({"fps":60})");
  {
    std::lock_guard<std::mutex> l(mu);
    ctx.outbox_backlog.reset();
  }
  // With the context's backlog gone, the 9 stored by heartbeat_extras comes through. That call
  // gave no oldest time, hence the null below.
  body = build_heartbeat_body(*p, std::nullopt);
  EXPECT_EQ(body["outboxPending"], 9);
  EXPECT_TRUE(body["oldestPendingAt"].is_null());
  EXPECT_FALSE(body.contains("perf"));
}

TEST_F(Heartbeat, AnswersAndFailures) {
  // The cloud's ordinary answer carries this list, so the first send shows the unscripted path
  // from answer to stored capabilities and event.
  cloud.print().set_capabilities({"print_wait"});
  auto a = send_heartbeat(*p, std::nullopt);
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ((*a)["perfSent"], false);
  EXPECT_EQ(p->capabilities, std::vector<std::string>{"print_wait"});
  ASSERT_EQ(events_of<HeartbeatAnswer>().size(), 1u);

  // Entries that are not strings are skipped one by one; they do not spoil the list or fail the
  // heartbeat.
  cloud.script("POST", "/device/heartbeat",
               fake_cloud::reply(200, R"({"capabilities":["print_wait",5,null]})"));
  ASSERT_TRUE(send_heartbeat(*p, std::nullopt).ok());
  EXPECT_EQ(p->capabilities, std::vector<std::string>{"print_wait"});
  // An array is valid JSON, so the send succeeds. It has no capabilities key, which empties the
  // stored list, and no perfSent is added because the value is not an object.
  cloud.script("POST", "/device/heartbeat", fake_cloud::reply(200, R"([1,2])"));
  auto array = send_heartbeat(*p, std::nullopt);
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(json::write_canonical(*array), "[1,2]");
  EXPECT_TRUE(p->capabilities.empty());

  // The three ways an answer can fail: the key is refused, the status is outside 200 to 299, or
  // the status is good but the body cannot be parsed.
  struct Case {
    int status;
    const char* body;
    const char* kind;
    const char* message;
  } cases[] = {
      {401, "{}", "unauthorized", "Касса отвязана: ключ кассы больше не действует"},
      {500, "{}", "other", "Сигнал не принят: HTTP 500"},
      {200, "not json", "other", "Неверный ответ на сигнал"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    cloud.script("POST", "/device/heartbeat", fake_cloud::reply(c.status, c.body));
    auto r = send_heartbeat(*p, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Set by the 401 of the first case; the two failures after it leave the loop status alone.
  EXPECT_EQ(p->loop_status.state, "revoked");
}

TEST_F(Heartbeat, ExtrasPauseClaimsAndWake) {
  Extras e;
  // One Extras object serves both calls: true sets the pause time and false clears it. An absent
  // value would leave the pause unchanged.
  e.claim_paused = true;
  auto r = heartbeat_extras(*p, e, false);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(is_claim_paused(*p));
  e.claim_paused = false;
  ASSERT_TRUE(heartbeat_extras(*p, e, false).ok());
  EXPECT_FALSE(is_claim_paused(*p));

  // A changed time zone wakes the heartbeat once; the same again does not.
  p->heartbeat_wake.clear();
  // No wake is pending at this point, so each zero wait below speaks only for the call just before
  // it.
  Extras tz;
  tz.time_zone = "Asia/Almaty";
  ASSERT_TRUE(heartbeat_extras(*p, tz, false).ok());
  // The zero wait also uses up the wake; otherwise the check after the repeated call would see
  // this one again.
  EXPECT_TRUE(p->heartbeat_wake.wait_for(0ms));
  ASSERT_TRUE(heartbeat_extras(*p, tz, false).ok());
  EXPECT_FALSE(p->heartbeat_wake.wait_for(0ms));

  Extras perf;
  // Perf forces a send even though send_now is false, so the result is the server's answer and not
  // the null of a call that only stores.
  perf.perf = json::Json{{"fps", 1}};
  auto sent = heartbeat_extras(*p, perf, false);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ((*sent)["perfSent"], true);
  // What was sent is not kept: perf is taken out before the extras are stored.
  EXPECT_FALSE(p->extras.perf);
  EXPECT_FALSE(p->extras.time_zone);  // replaced whole
}

TEST_F(Heartbeat, ReporterTakesTwentyOfEachAndStopsAtAFailure) {
  // Leaves 50 finished but unreported rows, 25 printed and 25 failed, five more of each than one
  // cycle takes.
  for (int i = 0; i < 25; ++i) {
    for (bool printed : {true, false}) {
      std::string id = (printed ? "ok" : "bad") + std::to_string(i);
      NewPrintJob j;
      j.id = id;
      j.claim_id = "c";
      j.ticket_key = id;
      j.kind = "order";
      j.ticket.variants = {variant(48, false, {"x"})};
      // A row has to be stored, then claimed, before a result can be recorded for it; the finish
      // refers to the job as it was stored.
      auto stored = store_print_job_locked(*db, j, now_millis());
      ASSERT_TRUE(claim_queued_for_printing_locked(*db, id).ok());
      ASSERT_TRUE(
          record_print_result_locked(
              *db, JobFinish{*stored->job, printed ? std::nullopt : std::optional<std::string>(),
                             json::Json::array(), printed})
              .ok());
      cloud.print().add_kitchen_job(id, json::Json::object());
    }
  }
  EXPECT_FALSE(report_cycle(*p));
  // Twenty of each kind make 40. The printed ones go first, so reports 0 to 19 are "printed" and
  // 20 to 39 are "failed".
  EXPECT_EQ(cloud.print().reports().size(), 40u);
  // The rows were finished with no error text in either case, so this is the fallback wording for
  // a failed print.
  EXPECT_EQ(cloud.print().reports()[20].body["error"], "Не напечатано");
  EXPECT_EQ(cloud.print().reports()[0].action, "printed");
  EXPECT_EQ(cloud.print().reports()[20].action, "failed");

  // The third report of the next cycle fails: two go, the rest wait.
  auto listed = list_unreported_results_locked(*db);
  ASSERT_EQ(listed->size(), 10u);
  // Ten rows remain, five of each kind. The third has to be a printed one for this path to match,
  // which holds because the printed rows are reported first.
  cloud.script("POST", "/device/print-jobs/" + (*listed)[2].id + "/printed",
               fake_cloud::reply(503, "{}"));
  EXPECT_TRUE(report_cycle(*p));
  // 40 plus the two accepted before the 503; the refused report is not counted. The script answers
  // once, so the next cycle sends the other eight and reaches 50.
  EXPECT_EQ(cloud.print().reports().size(), 42u);
  EXPECT_FALSE(report_cycle(*p));
  EXPECT_EQ(cloud.print().reports().size(), 50u);
}

// next_report_wait returns the current backoff after a failure and doubles it through the
// reference, with the interval as its ceiling. From 1000 the waits are 1000, 2000, 4000, 8000,
// then 15000 in place of 16000. A success returns the interval and puts the backoff back to its
// start, so the failure after it waits 1000 again.
TEST(ReporterPauses, DoubleToTheIntervalAndStartOver) {
  PrintLoopConfig c;
  PrintPauses s;
  milliseconds backoff = s.report_backoff_start;
  std::vector<long> waits;
  for (bool failed : {true, true, true, true, true, true, false, true}) {
    waits.push_back(
        next_report_wait(failed, backoff, c.report_interval, s.report_backoff_start).count());
  }
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 15000, 15000, 15000, 1000}));
}

TEST_F(Heartbeat, ReporterRunsUntilTheReportIsTaken) {
  NewPrintJob j;
  j.id = "r1";
  j.claim_id = "c";
  j.ticket_key = "r1";
  j.kind = "order";
  auto stored = store_print_job_locked(*db, j, now_millis());
  ASSERT_TRUE(claim_queued_for_printing_locked(*db, "r1").ok());
  ASSERT_TRUE(record_print_result_locked(
                  *db, JobFinish{*stored->job, std::nullopt, json::Json::array(), true})
                  .ok());
  cloud.print().add_kitchen_job("r1", json::Json::object());
  fake_cloud::Scripted s = fake_cloud::reply(503, "{}");
  // Three refusals and then the cloud's ordinary answer, so the count below has to be exactly four
  // requests.
  s.times = 3;
  cloud.script("POST", "/device/print-jobs/r1/printed", s);
  p->spawn("reporter", [this](std::stop_token st) { run_result_reporter(*p, st); });
  // The row becomes Done only once the report is taken, so after this wait no further request for
  // it is expected.
  ASSERT_TRUE(eventually([&] { return row("r1")->state == PrintJobState::Done; }));
  EXPECT_EQ(cloud.count("POST", "/device/print-jobs/r1/printed"), 4u);
}

// finish_ticket's own report and the reporter's pass meet on one printed row: while either report
// is on its way the other sends nothing, and a row told since it was listed is not told again.
TEST_F(Heartbeat, AResultIsReportedOnceWhenFinishAndReporterMeet) {
  struct Case {
    const char* id;
    bool reporter_first;  // the reporter's report is on its way when finish_ticket reports
  };
  // Each order gets its own row, so the request counts, which are per row, do not mix.
  for (const Case& c : {Case{"f1", false}, Case{"f2", true}}) {
    SCOPED_TRACE(c.id);
    NewPrintJob j;
    j.id = c.id;
    j.claim_id = "c";
    j.ticket_key = c.id;
    j.kind = "order";
    auto stored = store_print_job_locked(*db, j, now_millis());
    ASSERT_TRUE(claim_queued_for_printing_locked(*db, c.id).ok());
    ASSERT_TRUE(record_print_result_locked(
                    *db, JobFinish{*stored->job, std::nullopt, json::Json::array(), true})
                    .ok());
    // A copy from before any report. It stands for a side that read the row earlier and knows
    // nothing of what happened since.
    const PrintJob listed = *row(c.id);
    cloud.print().add_kitchen_job(c.id, json::Json::object());

    // While the first report is with the server, the other side tries its own.
    std::optional<ReportSent> inner;
    // Starts as true, and inner starts empty, so a hook that never ran fails the checks below
    // instead of passing unnoticed.
    bool inner_cycle_failed = true;
    // Runs while the cloud is handling the first report. It unhooks itself first, so a second
    // report sent by mistake would show in the count rather than enter the hook again.
    cloud.print().on_report([&](const std::string&, const std::string&) {
      cloud.print().on_report(nullptr);
      if (c.reporter_first) {
        inner = report_result_once(*p, listed, true, "");
      } else {
        inner_cycle_failed = report_cycle(*p);
      }
    });
    if (c.reporter_first) {
      EXPECT_FALSE(report_cycle(*p));
      EXPECT_EQ(inner, ReportSent::OnItsWay);
    } else {
      EXPECT_EQ(report_result_once(*p, listed, true, ""), ReportSent::Accepted);
      // A cycle that passes over a row already on its way counts as a success, so the reporter
      // does not back off because of it.
      EXPECT_FALSE(inner_cycle_failed);
    }
    EXPECT_EQ(cloud.count("POST", std::string("/device/print-jobs/") + c.id + "/printed"), 1u);
    EXPECT_EQ(row(c.id)->state, PrintJobState::Done);

    // A side that read the row before it was told does not tell it again.
    EXPECT_EQ(report_result_once(*p, listed, true, ""), ReportSent::AlreadyTold);
    EXPECT_EQ(cloud.count("POST", std::string("/device/print-jobs/") + c.id + "/printed"), 1u);
  }
}

TEST_F(Heartbeat, ReporterPrunesOnItsFirstCycle) {
  // The same old clock gives the creation time and the finish time, so the row looks as if it was
  // both stored and done four days ago.
  ManualClock four_days_ago(now_millis() - 4LL * 24 * 3600 * 1000);
  NewPrintJob j;
  j.id = "local:old";
  j.source = JobSource::Local;
  j.ticket_key = "old";
  j.kind = "order";
  ASSERT_TRUE(store_print_job_locked(*db, j, four_days_ago.now_millis()).ok());
  ASSERT_TRUE(
      finish_without_printing_locked(*db, "local:old", QueueEnv{&four_days_ago, nullptr}).ok());
  NewPrintJob queued;  // a server row never claimed again: gone after ten minutes
  queued.id = "stale";
  queued.ticket_key = "stale";
  queued.kind = "order";
  // 660000 ms old, one minute past the ten minutes a queued server row is kept.
  ASSERT_TRUE(store_print_job_locked(*db, queued, now_millis() - 11 * 60 * 1000).ok());
  queued.id = "fresh";
  queued.ticket_key = "fresh";
  ASSERT_TRUE(store_print_job_locked(*db, queued, now_millis()).ok());
  p->spawn("reporter", [this](std::stop_token st) { run_result_reporter(*p, st); });
  // Waits for both removals before looking at "fresh"; checked earlier, that row might still be
  // there only because nothing had been pruned yet.
  EXPECT_TRUE(eventually([&] { return !row("local:old") && !row("stale"); }));
  EXPECT_TRUE(row("fresh"));
}

TEST_F(Heartbeat, WatchChecksOnlyWhileIdle) {
  set_printers({printer("p1", 48), printer("p2", 32)});
  // Stands for a print in progress: the cycle returns false and touches no printer.
  p->active_prints = 1;
  EXPECT_FALSE(watch_cycle(*p));
  EXPECT_EQ(printers.health_checks(), 0);
  p->active_prints = 0;
  EXPECT_TRUE(watch_cycle(*p));
  // One check for each of the two printers. Their first known status is a change, so each also
  // gives an event.
  EXPECT_EQ(printers.health_checks(), 2);
  EXPECT_EQ(events_of<PrinterStatus>().size(), 2u);
  EXPECT_TRUE(watch_cycle(*p));  // unchanged: nothing emitted
  EXPECT_EQ(events_of<PrinterStatus>().size(), 2u);
}

TEST_F(Heartbeat, StatusSnapshotAndLoopEvents) {
  set_loop_status(*p, "online");
  set_loop_status(*p, "online");
  EXPECT_EQ(events_of<PrintLoopStatus>().size(), 1u);
  // The retry delay counts as part of the status: 3000 and 6000 ms with the same reason are two
  // events, while the repeated "online" above gave one.
  set_loop_status(*p, "offline", 3000ms, std::string("HTTP 503"));
  set_loop_status(*p, "offline", 6000ms, std::string("HTTP 503"));
  EXPECT_EQ(events_of<PrintLoopStatus>().size(), 3u);

  // Added in an order that matches neither ids nor names. The snapshot has to come out as Bar,
  // Бар, Бар 2, although by id l1 would be last.
  set_printer_status(*p, "b2", "Бар 2", "ready", std::nullopt);
  set_printer_status(*p, "b1", "Бар", "ready", std::nullopt);
  set_printer_status(*p, "l1", "Bar", "ready", std::nullopt);
  set_printer_status(*p, "l1", "Bar", "ready", std::nullopt);
  EXPECT_EQ(events_of<PrinterStatus>().size(), 3u);
  // A new name alone is a change and is emitted; the exact repeat before it was not.
  set_printer_status(*p, "l1", "Bar renamed", "ready", std::nullopt);
  EXPECT_EQ(events_of<PrinterStatus>().size(), 4u);
  set_printer_status(*p, "l1", "Bar", "ready", std::nullopt);
  auto s = read_print_status(*p);
  ASSERT_EQ(s.printers.size(), 3u);
  EXPECT_EQ(s.printers[0].name, "Bar");
  EXPECT_EQ(s.printers[1].name, "Бар");
  EXPECT_EQ(s.printers[2].name, "Бар 2");
  EXPECT_EQ(
      write_print_status(read_print_status(*p))
              .find(R"("printedCount":0,"recent":[],"capabilities":[]})") != std::string::npos,
      true);
  db->poison();  // an unreadable queue still answers
  EXPECT_TRUE(read_print_status(*p).recent.empty());
}

TEST_F(Heartbeat, StartRunsTheFourLoopsOnce) {
  // A ready-made job waiting at the cloud, with one 48-wide variant already rendered, so printing
  // does not depend on the window.
  cloud.print().add_kitchen_job(
      "j1", {{"ticket", {{"orderId", "o1"}}},
             {"rendered",
              {{"variants",
                json::Json::array({{{"width", 48}, {"station", false}, {"lines", {"x"}}}})}}}});
  start_print_loop_tasks(*p);
  // The second start has to add nothing. The single document checked at the end would also reveal
  // a ticket printed twice.
  start_print_loop_tasks(*p);
  EXPECT_TRUE(eventually([&] { return cloud.print().reports().size() == 1; }))
      << "reports: " << cloud.print().reports().size();
  EXPECT_TRUE(eventually([&] { return cloud.count("POST", "/device/heartbeat") >= 1; }));
  EXPECT_TRUE(eventually([&] { return printers.health_checks() >= 1; }));
  // Checked last: the job's report has already arrived, so its printing is over and the count is
  // settled.
  EXPECT_EQ(printers.documents().size(), 1u);
}

}  // namespace
}  // namespace till::print_loop
