// Printing one ticket and finishing it: station routing, widths, reprint markers, the render
// handshake, leases, attempts, report statuses and the mended faults (escaped report path, state
// kept for a row claimed again, a lease-less job behind a busy key, every waiting call answered).
#include <gtest/gtest.h>

#include <future>

#include "print_loop/testing/print_fixture.h"
#include "print_loop/texts.h"

namespace till::print_loop {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::printer;
using testing::variant;

class Ticket : public testing::PrintFixture {
 protected:
  PrintJob store(NewPrintJob job) {
    if (job.ticket_key.empty()) job.ticket_key = "key:" + job.id;
    if (job.kind.empty()) job.kind = "order";
    auto r = store_print_job_locked(*db, job, now_millis());
    EXPECT_TRUE(r.ok()) << r.error();
    return *r->job;
  }
  NewPrintJob kitchen_row(const std::string& id, std::vector<Variant> variants) {
    NewPrintJob j;
    j.id = id;
    j.source = JobSource::Server;
    j.claim_id = "c1";
    j.lease_until = now_millis() + 60000;
    j.kind = "order";
    j.ticket.variants = std::move(variants);
    return j;
  }
  NewPrintJob guest_row(const std::string& id) {
    NewPrintJob j;
    j.id = id;
    j.source = JobSource::Local;
    j.kind = "guest_receipt";
    j.ticket.variants = {variant(32, false, {"Чек"}), variant(48, false, {"Чек 48"})};
    j.ticket.copy_variants = {variant(48, false, {"Копия 48"})};
    return j;
  }
  PrintResult print(PrintJob job) {
    const std::size_t before = events_of<PrintResult>().size();
    print_ticket(*p, std::move(job), std::nullopt, now_millis());
    auto all = wait_results(before + 1);
    EXPECT_GT(all.size(), before);
    return all.back();
  }
};

TEST_F(Ticket, StationPrintersAndWidths) {
  set_printers({printer("A", 48, {"s1"}, false), printer("B", 48, {}, true),
                printer("C", 42, {"s1"}, false)});
  auto job = kitchen_row("j1", {variant(48, true, {"Бар", "Суп"}), variant(48, false, {"Суп"}),
                                variant(32, true, {"Бар", "Суп"})});
  job.ticket.station = Station{"s1", "Бар"};
  job.ticket.station_count = 3;
  auto r = print(store(job));
  EXPECT_EQ(r.outcome, PrintOutcome::Printed);
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_TRUE(r.results[0].ok);
  EXPECT_EQ(r.results[1].error, "Нет билета для ширины 42 символов");
  EXPECT_EQ(printers.documents_of("A").at(0).lines, (std::vector<std::string>{"Бар", "Суп"}));
  EXPECT_TRUE(printers.documents_of("B").empty());
  auto statuses = events_of<PrinterStatus>();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].state, "problem");
  EXPECT_EQ(statuses[1].name, "Принтер C");
  EXPECT_EQ(row("j1")->state, PrintJobState::Done);  // reported and accepted... by nobody:
}

TEST_F(Ticket, NoPrinterTexts) {
  struct Case {
    std::vector<PrinterConfig> printers;
    std::optional<Station> station;
    const char* error;
  } cases[] = {
      {{}, Station{"s1", "Бар"}, "Нет настроенных принтеров"},
      {{printer("A", 48, {"s2"}, false)}, Station{"s1", "Бар"}, "Нет принтера для цеха «Бар»"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    set_printers(c.printers);
    auto job = kitchen_row("np" + std::to_string(n++), {variant(48, false, {"x"})});
    job.ticket.station = c.station;
    auto r = print(store(job));
    EXPECT_EQ(r.outcome, PrintOutcome::Failed);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.results.empty());
  }
}

TEST_F(Ticket, ReprintMarkers) {
  set_printers({printer("k32", 32), printer("g48", 48)});
  {
    std::lock_guard<std::mutex> l(mu);
    ctx.receipt_printer_id = "g48";
  }
  struct Case {
    const char* trace;
    NewPrintJob job;
    std::optional<std::string> receipt_printer;
    std::string printer;
    std::vector<std::string> lines;
  };
  auto kitchen = kitchen_row("rk", {variant(32, false, {"Суп"})});
  kitchen.source = JobSource::Local;
  kitchen.lease_until.reset();
  std::vector<Case> cases = {
      {"kitchen 32", kitchen, "g48", "k32", {std::string(8, ' ') + "ПОВТОРНАЯ ПЕЧАТЬ", "Суп"}},
      {"guest with a copy form", guest_row("rg1"), "g48", "g48", {"Копия 48"}},
      {"guest without a copy form",
       guest_row("rg2"),
       "k32",
       "k32",
       {std::string(13, ' ') + "КОПИЯ", "Чек"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.trace);
    {
      std::lock_guard<std::mutex> l(mu);
      ctx.receipt_printer_id = c.receipt_printer;
      ctx.printers = c.printer == "k32" && c.job.kind != "order"
                         ? std::vector<PrinterConfig>{printer("k32", 32)}
                         : std::vector<PrinterConfig>{printer("k32", 32), printer("g48", 48)};
    }
    if (c.job.kind == "order") {
      std::lock_guard<std::mutex> l(mu);
      ctx.printers = {printer("k32", 32)};
    }
    auto stored = store(c.job);
    auto requeued = requeue_for_reprint_locked(*db, stored.id);
    ASSERT_TRUE(requeued.ok());
    stored.reprint = true;
    auto r = print(stored);
    EXPECT_EQ(r.outcome, PrintOutcome::Printed) << r.error.value_or("");
    EXPECT_TRUE(r.reprint);
    auto docs = printers.documents_of(c.printer);
    ASSERT_FALSE(docs.empty());
    EXPECT_EQ(docs.back().lines, c.lines);
  }
}

TEST_F(Ticket, RenderHandshake) {
  set_printers({printer("p1", 48)});
  // The window answers the first request, and ignores the second.
  std::thread window([this] {
    eventually([&] { return !events_of<RenderRequest>().empty(); });
    deliver_render_answer(*p, events_of<RenderRequest>()[0].id, {variant(48, false, {"Окно"})});
  });
  auto job = kitchen_row("r1", {});
  job.ticket.raw = json::Json{{"orderId", "o1"}};
  auto r = print(store(job));
  window.join();
  EXPECT_EQ(r.outcome, PrintOutcome::Printed);
  EXPECT_EQ(printers.documents().at(0).lines, std::vector<std::string>{"Окно"});
  EXPECT_EQ(events_of<RenderRequest>()[0].ticket, (json::Json{{"orderId", "o1"}}));
  EXPECT_EQ(row("r1")->ticket.variants.size(), 1u);  // the rendering is kept

  // A job without a lease waits one render timeout; a late answer finds nobody.
  auto unleased = kitchen_row("r2", {});
  unleased.lease_until.reset();
  auto silent = print(store(unleased));
  EXPECT_EQ(silent.error, "Билет не подготовлен: окно кассы не ответило");
  deliver_render_answer(*p, "r2", {variant(48, false, {"late"})});
  EXPECT_EQ(printers.documents().size(), 1u);
}

// A busy till's page may answer after the render timeout, or miss a request while its listener
// restarts: a job with a lease asks again each render timeout and takes a late answer, so the
// ticket prints once; a page that never answers gets the job handed back when the lease runs
// short, never failed as unrendered.
TEST_F(Ticket, ALeasedTicketWaitsForASlowPageUntilItsLease) {
  set_printers({printer("p1", 48)});
  struct Case {
    const char* id;
    bool answers;  // once asked again, that is after the first render timeout
    std::int64_t lease_left_ms;
    PrintOutcome outcome;
    std::optional<std::string> error;
  };
  // The mute page's lease leaves ten render timeouts before the hand-back, so that the ticket
  // asks again even when it starts late on a busy machine.
  const Case cases[] = {
      {"slow-page", true, 60000, PrintOutcome::Printed, std::nullopt},
      {"mute-page", false, 5000 + 10 * config.render_timeout.count(), PrintOutcome::Failed,
       "Не успели напечатать до конца аренды: задание отдано обратно"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto asked = [&] {
      std::size_t n = 0;
      for (const auto& e : events_of<RenderRequest>()) n += e.id == c.id;
      return n;
    };
    cloud.print().add_kitchen_job(c.id, json::Json::object());
    auto job = kitchen_row(c.id, {});
    job.lease_until = now_millis() + c.lease_left_ms;
    const std::size_t sends = static_cast<std::size_t>(printers.sends("p1"));
    std::thread window([&] {
      if (!c.answers) return;
      // The page answers the request sent again, however late the first one went out.
      eventually([&] { return asked() >= 2; });
      deliver_render_answer(*p, c.id, {variant(48, false, {c.id})});
    });
    auto r = print(store(job));
    window.join();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(static_cast<std::size_t>(printers.sends("p1")) - sends,
              c.outcome == PrintOutcome::Printed ? 1u : 0u);
    EXPECT_GE(asked(), 2u);  // asked again after the first timeout
    auto reports = cloud.print().reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().action, c.outcome == PrintOutcome::Printed ? "printed" : "failed");
  }
}

// After a restart the claim loop may need a rendering before the page listens (still loading,
// logging in, its web process restarting): the request waits for a listening page instead of
// timing out unheard, and the ticket prints once.
TEST_F(Ticket, RenderRequestsWaitForAListeningPage) {
  set_printers({printer("p1", 48)});
  set_render_listener(*p, false);
  std::thread window([this] {
    // Well past the render timeout: nothing was sent to a page that was not there.
    std::this_thread::sleep_for(3 * config.render_timeout);
    EXPECT_TRUE(events_of<RenderRequest>().empty());
    set_render_listener(*p, true);
    eventually([&] { return !events_of<RenderRequest>().empty(); });
    deliver_render_answer(*p, "late-page", {variant(48, false, {"Окно"})});
  });
  auto r = print(store(kitchen_row("late-page", {})));
  window.join();
  EXPECT_EQ(r.outcome, PrintOutcome::Printed) << r.error.value_or("");
  EXPECT_EQ(printers.sends("p1"), 1);
  EXPECT_EQ(events_of<RenderRequest>().size(), 1u);
  // Listening again (a reloaded page) sends nothing twice.
  set_render_listener(*p, true);
  EXPECT_EQ(events_of<RenderRequest>().size(), 1u);

  // A page that listens and never answers still fails a job without a lease after the render
  // timeout.
  auto unleased = kitchen_row("silent-page", {});
  unleased.lease_until.reset();
  auto silent = print(store(unleased));
  EXPECT_EQ(silent.error, "Билет не подготовлен: окно кассы не ответило");
  EXPECT_EQ(events_of<RenderRequest>().size(), 2u);
  EXPECT_EQ(printers.sends("p1"), 1);
}

// No page ever listens: the hold is bounded, by its own limit or by what the lease leaves.
TEST_F(Ticket, RenderHoldWithoutAPageEnds) {
  struct Case {
    const char* id;
    std::int64_t lease_left_ms;
    const char* error;
  };
  const Case cases[] = {
      {"hold-limit", 60000, "Билет не подготовлен: окно кассы не ответило"},
      {"hold-lease", 5400, "Не успели напечатать до конца аренды: задание отдано обратно"},
  };
  set_render_listener(*p, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    cloud.print().add_kitchen_job(c.id, json::Json::object());
    auto job = kitchen_row(c.id, {});
    job.lease_until = now_millis() + c.lease_left_ms;
    auto r = print(store(job));
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.outcome, PrintOutcome::Failed);
  }
  EXPECT_TRUE(events_of<RenderRequest>().empty());
  EXPECT_EQ(printers.sends("p1"), 0);
  auto reports = cloud.print().reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) EXPECT_EQ(report.action, "failed");
  // A page that starts listening afterwards gets none of the ended requests.
  set_render_listener(*p, true);
  EXPECT_TRUE(events_of<RenderRequest>().empty());
}

TEST_F(Ticket, LeaseEndsAreHandedBack) {
  cloud.print().add_kitchen_job("lease1", json::Json::object());
  auto job = kitchen_row("lease1", {variant(48, false, {"x"})});
  job.lease_until = now_millis() + 4000;  // less than the 5 s margin
  auto r = print(store(job));
  EXPECT_EQ(r.error, "Не успели напечатать до конца аренды: задание отдано обратно");
  EXPECT_EQ(printers.sends("p1"), 0);
  auto reports = cloud.print().reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].action, "failed");
  EXPECT_EQ(
      reports[0].body,
      (nlohmann::json{{"claimId", "c1"},
                      {"error", "Не успели напечатать до конца аренды: задание отдано обратно"}}));
  EXPECT_EQ(row("lease1")->state, PrintJobState::Reported);
}

TEST_F(Ticket, AttemptsAndPaperOut) {
  set_printers({printer("p1", 48)});
  printers.fail("p1", "Принтер «p1» (127.0.0.1:9100): нет связи");
  auto kitchen = print(store(kitchen_row("a1", {variant(48, false, {"x"})})));
  EXPECT_EQ(printers.sends("p1"), 1);
  EXPECT_EQ(kitchen.error, "Принтер «p1» (127.0.0.1:9100): нет связи");

  auto guest = print(store(guest_row("a2")));
  EXPECT_EQ(printers.sends("p1"), 4);
  auto times = printers.send_times("p1");
  ASSERT_EQ(times.size(), 4u);
  EXPECT_GE(times[2] - times[1], 20ms);  // the base pause, then twice it
  EXPECT_GE(times[3] - times[2], 40ms);
  EXPECT_EQ(guest.outcome, PrintOutcome::Failed);

  printers.heal("p1");
  auto paper = printer("p1", 48);
  paper.check_paper = true;
  set_printers({paper});
  printers.paper_out("p1", true);
  auto out = print(store(guest_row("a3")));
  EXPECT_EQ(out.error, "Принтер «Принтер p1»: нет бумаги");
  EXPECT_EQ(printers.probes("p1"), 1);
  EXPECT_EQ(printers.sends("p1"), 4);
  printers.paper_out("p1", false);  // a probe without an answer still prints
  EXPECT_EQ(print(store(guest_row("a4"))).outcome, PrintOutcome::Printed);
}

TEST_F(Ticket, ReportStatuses) {
  struct Case {
    int status;
    PrintJobState state;
    const char* error;
  } cases[] = {
      {200, PrintJobState::Done, ""},
      {404, PrintJobState::Done, ""},
      {409, PrintJobState::Done, ""},
      {401, PrintJobState::Printed, "HTTP 401"},
      {429, PrintJobState::Printed, "HTTP 429"},
      {503, PrintJobState::Printed, "HTTP 503"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::string id = "rs" + std::to_string(n++);
    auto job = store(kitchen_row(id, {variant(48, false, {"x"})}));
    ASSERT_TRUE(claim_queued_for_printing_locked(*db, id).ok());
    JobFinish finish{job, std::nullopt, json::Json::array(), true};
    ASSERT_TRUE(record_print_result_locked(*db, finish).ok());
    cloud.script("POST", "/device/print-jobs/" + id + "/printed",
                 fake_cloud::reply(c.status, "{}"));
    auto r = report_job_printed(*p, job);
    EXPECT_EQ(r.ok(), *c.error == '\0');
    if (!r) {
      EXPECT_EQ(r.error().kind, "other");
      EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(row(id)->state, c.state);
  }
}

TEST_F(Ticket, ReportPathIsEscaped) {
  const std::string id = "x/../../device/pair?y#z";
  cloud.print().add_kitchen_job(id, json::Json::object());
  auto job = store(kitchen_row(id, {variant(48, false, {"x"})}));
  ASSERT_TRUE(report_job_failed(*p, job, "").ok());
  auto reports = cloud.print().reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].id, id);
  EXPECT_EQ(reports[0].body["error"], "Не напечатано");
  EXPECT_EQ(cloud.count("POST", "/device/pair"), 0u);
}

TEST_F(Ticket, AnAcceptedReportLeavesARowClaimedAgainAlone) {
  // The server accepted a "failed" report whose answer was still on its way, and offered the
  // job again; the new print holds the row.
  auto first = store(kitchen_row("again", {variant(48, false, {"x"})}));
  ASSERT_TRUE(claim_queued_for_printing_locked(*db, "again").ok());
  ASSERT_TRUE(
      record_print_result_locked(*db, JobFinish{first, "e", json::Json::array(), false}).ok());
  auto second_offer = kitchen_row("again", {variant(48, false, {"x"})});
  second_offer.claim_id = "c2";
  auto stored = store_print_job_locked(*db, second_offer, now_millis());
  ASSERT_EQ(stored->kind, UpsertOutcome::Kind::Print);
  ASSERT_EQ(claim_queued_for_printing_locked(*db, "again").value(), ClaimOutcome::Claimed);

  cloud.print().add_kitchen_job("again", json::Json::object());
  ASSERT_TRUE(report_job_failed(*p, first, "e").ok());
  EXPECT_EQ(row("again")->state, PrintJobState::Printing);
  // The next offer still finds it in progress: no second unmarked copy.
  auto third = kitchen_row("again", {variant(48, false, {"x"})});
  third.claim_id = "c3";
  EXPECT_EQ(store_print_job_locked(*db, third, now_millis())->kind,
            UpsertOutcome::Kind::InProgress);

  // A row left "printing" by a failed result write is still released by its own report.
  auto own = store(kitchen_row("own", {variant(48, false, {"x"})}));
  ASSERT_TRUE(claim_queued_for_printing_locked(*db, "own").ok());
  cloud.print().add_kitchen_job("own", json::Json::object());
  ASSERT_TRUE(report_job_printed(*p, own).ok());
  EXPECT_EQ(row("own")->state, PrintJobState::Done);
}

TEST_F(Ticket, ServerJobWithoutLeaseGivesUpOnABusyKey) {
  auto holder = kitchen_row("holder", {variant(48, false, {"x"})});
  holder.ticket_key = "kitchen:o1:r1";
  store(holder);
  ASSERT_EQ(claim_queued_for_printing_locked(*db, "holder").value(), ClaimOutcome::Claimed);
  auto waiting = kitchen_row("waiting", {variant(48, false, {"x"})});
  waiting.ticket_key = "kitchen:o1:r1";
  waiting.lease_until.reset();
  cloud.print().add_kitchen_job("waiting", json::Json::object());
  auto r = print(store(waiting));
  EXPECT_EQ(r.error, "Не успели напечатать до конца аренды: задание отдано обратно");
  EXPECT_EQ(printers.sends("p1"), 0);
  EXPECT_EQ(row("holder")->state, PrintJobState::Printing);
}

TEST_F(Ticket, LocalRowBehindABusyKeyPrintsAsAReprint) {
  resume_interrupted_prints(*p);  // done before the other row starts printing
  auto holder = kitchen_row("holder", {variant(48, false, {"x"})});
  holder.ticket_key = "k-busy";
  store(holder);
  ASSERT_EQ(claim_queued_for_printing_locked(*db, "holder").value(), ClaimOutcome::Claimed);
  RenderedTicket t;
  t.key = "k-busy";
  t.order_id = "o1";
  t.variants = {variant(48, false, {"Суп"})};
  auto r = local([&](LocalAnswer a) { print_kitchen_local(*p, t, a); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->reprint);
  EXPECT_EQ(printers.documents().at(0).lines.at(0), std::string(16, ' ') + "ПОВТОРНАЯ ПЕЧАТЬ");
}

}  // namespace
}  // namespace till::print_loop
