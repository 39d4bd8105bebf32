// The local print commands' bodies: rows "local:{key}", answers through waiters (every waiting
// call gets the row's result), refusals, the bound on a wait nobody answers, and many calls at
// once on a small task pool.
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

// Calls the three local print commands against the fixture's fake printers, queue database and
// cloud. local makes a call and returns its answer, for steps that follow one another; start puts
// a call on the task pool and returns a future, for calls that overlap. A closed printer gate
// keeps a print running while other calls arrive. Those tests wait for the row to reach Printing,
// or for the number of waiters, before they go on, so their order does not rest on sleeps.
class LocalPrint : public testing::PrintFixture {
 protected:
  // No kind is set, so the row is stored as "order". The same key gives the same row, "local:"
  // plus the key, which is how tests make two calls meet.
  RenderedTicket ticket(const std::string& key) {
    RenderedTicket t;
    t.key = key;
    t.order_id = "o1";
    t.number = 12;
    t.variants = {variant(48, false, {"Суп " + key})};
    return t;
  }
  // The copy form has other text than the original, so the printed lines show which of the two was
  // used.
  GuestDocument receipt(const std::string& key) {
    GuestDocument d;
    d.key = key;
    d.kind = "guest_receipt";
    d.variants = {variant(48, false, {"Чек"})};
    d.copy_variants = {variant(48, false, {"Копия"})};
    return d;
  }
  // Starts a call on the task pool; its answer arrives in the future.
  std::future<Result<PrintResult>> start(std::function<void(LocalAnswer)> call) {
    // Shared because a promise cannot be copied, while the std::function holding the callback has
    // to be. A second answer to one call would make set_value throw.
    auto done = std::make_shared<std::promise<Result<PrintResult>>>();
    auto fut = done->get_future();
    tasks.post(
        [call, done] { call([done](Result<PrintResult> r) { done->set_value(std::move(r)); }); });
    return fut;
  }
};

TEST_F(LocalPrint, KitchenTicketPrintsOnceThenIsSkipped) {
  auto r = local([&](LocalAnswer a) { print_kitchen_local(*p, ticket("kitchen:o1:r1"), a); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, "local:kitchen:o1:r1");
  EXPECT_EQ(r->source, JobSource::Local);
  EXPECT_EQ(r->outcome, PrintOutcome::Printed);
  EXPECT_EQ(r->number, 12);
  EXPECT_FALSE(r->timings.job_ms);
  // A local row goes straight to Done with no report to the cloud, unlike a row claimed from the
  // server.
  EXPECT_EQ(row("local:kitchen:o1:r1")->state, PrintJobState::Done);
  EXPECT_TRUE(cloud.print().reports().empty());
  // The window hears of the print right after its caller.
  ASSERT_TRUE(eventually([&] { return events_of<PrintResult>().size() == 1; }));
  // Taken only after the first event has arrived. Counted sooner, that late event would look as if
  // the skipped call had caused it.
  const auto events = events_of<PrintResult>().size();

  auto again = local([&](LocalAnswer a) { print_kitchen_local(*p, ticket("kitchen:o1:r1"), a); });
  ASSERT_TRUE(again.ok());
  // The stored row is already printed, so the call is answered from it without going to a printer,
  // and it is not marked as a reprint.
  EXPECT_EQ(again->outcome, PrintOutcome::Skipped);
  EXPECT_FALSE(again->reprint);
  EXPECT_TRUE(again->results.empty());
  EXPECT_EQ(events_of<PrintResult>().size(), events);  // no "print:job" for it
  EXPECT_EQ(printers.documents().size(), 1u);

  auto reprint = local([&](LocalAnswer a) { print_reprint(*p, "local:kitchen:o1:r1", a); });
  ASSERT_TRUE(reprint.ok());
  EXPECT_TRUE(reprint->reprint);
  // The heading is 16 characters on a 48-wide ticket: (48 - 16) / 2 = 16 spaces put it in the
  // middle.
  EXPECT_EQ(printers.documents().back().lines.at(0), std::string(16, ' ') + "ПОВТОРНАЯ ПЕЧАТЬ");
}

TEST_F(LocalPrint, TwoCallsOfOneKeyAreBothAnswered) {
  printers.close_gate();
  auto first = start([&](LocalAnswer a) { print_kitchen_local(*p, ticket("k2"), a); });
  // With the gate closed the row stays in Printing, so the second call is certain to find it in
  // progress.
  ASSERT_TRUE(eventually(
      [&] { return row("local:k2") && row("local:k2")->state == PrintJobState::Printing; }));
  auto second = start([&](LocalAnswer a) { print_kitchen_local(*p, ticket("k2"), a); });
  // The second call waits for the print the first started.
  ASSERT_TRUE(eventually([&] { return waiting_on("local:k2") == 2; }));
  // Opened only once both waiters are registered. Any earlier, the second call could find the row
  // finished and be answered Skipped.
  printers.open_gate();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(a->outcome, PrintOutcome::Printed);
  EXPECT_EQ(b->outcome, PrintOutcome::Printed);
  EXPECT_EQ(a->at, b->at);  // one print's result
  EXPECT_EQ(printers.documents().size(), 1u);
}

TEST_F(LocalPrint, ARefusedCallLeavesTheRunningOneItsAnswer) {
  printers.close_gate();
  auto first = start([&](LocalAnswer a) { print_guest_local(*p, receipt("r1"), a); });
  ASSERT_TRUE(eventually(
      [&] { return row("local:r1") && row("local:r1")->state == PrintJobState::Printing; }));
  // The refused call drops its own waiter by token. Dropping by row id alone would also take the
  // first call's waiter and leave its future without an answer.
  auto refused = local([&](LocalAnswer a) { print_guest_local(*p, receipt("r1"), a); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Этот документ уже печатается");
  // A reprint needs the row to be Queued after the requeue; while it is printing it is not, so
  // this call is refused too.
  auto busy = local([&](LocalAnswer a) { print_reprint(*p, "local:r1", a); });
  EXPECT_EQ(busy.error(), "Этот билет уже печатается");
  printers.open_gate();
  auto a = first.get();
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->outcome, PrintOutcome::Printed);

  // Printed again later: a copy, with the stored copy form.
  auto copy = local([&](LocalAnswer a2) { print_guest_local(*p, receipt("r1"), a2); });
  ASSERT_TRUE(copy.ok());
  // A guest document is not skipped like a kitchen ticket: the same call after a finished print
  // gives a marked copy, though the caller did not ask for a reprint.
  EXPECT_TRUE(copy->reprint);
  EXPECT_EQ(printers.documents().back().lines, std::vector<std::string>{"Копия"});
}

TEST_F(LocalPrint, GuestDocumentChecks) {
  // The order of checks shows in the first case: its key is empty too, but the unknown kind is
  // named first. The key of 201 is one over the limit.
  struct Case {
    std::string key;
    std::string kind;
    bool variants;
    const char* error;
  } cases[] = {
      {"", "kitchen_ticket", true, "Неизвестный вид документа"},
      {"k", "test_page", true, "Неизвестный вид документа"},
      {"", "precheck", true, "Документ для печати не подготовлен"},
      {std::string(201, 'x'), "precheck", true, "Документ для печати не подготовлен"},
      {"k", "shift_report", false, "Документ для печати не подготовлен"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    GuestDocument d = receipt(c.key);
    d.kind = c.kind;
    if (!c.variants) d.variants.clear();
    auto r = local([&](LocalAnswer a) { print_guest_local(*p, d, a); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8, so 100 of them make 200, exactly the limit, which is
  // counted in bytes. One letter more would be refused.
  for (int i = 0; i < 100; ++i) cyrillic += "ж";
  auto r = local([&](LocalAnswer a) { print_guest_local(*p, receipt(cyrillic), a); });
  EXPECT_TRUE(r.ok());
  auto unknown = local([&](LocalAnswer a) { print_reprint(*p, "nope", a); });
  EXPECT_EQ(unknown.error(), "Билет не найден в очереди печати");
}

TEST_F(LocalPrint, AWaitNobodyAnswersEndsAfterItsBound) {
  // A row left printing with nothing printing it (its print ended without finishing the row).
  resume_interrupted_prints(*p);
  // Stored after the resume above, which works once per run. Had that not been used up, the print
  // call below would resume this row and print it instead of waiting.
  NewPrintJob stuck;
  stuck.id = "local:k9";
  stuck.source = JobSource::Local;
  stuck.ticket_key = "k9";
  stuck.kind = "order";
  stuck.ticket.variants = {variant(48, false, {"x"})};
  ASSERT_TRUE(store_print_job_locked(*db, stuck, now_millis()).ok());
  ASSERT_TRUE(claim_queued_for_printing_locked(*db, "local:k9").ok());
  const auto t0 = std::chrono::steady_clock::now();
  // The same key leads to the stuck row, which is reported as in progress. The call therefore only
  // waits, and the bound ends it with the "interrupted" text.
  auto r = local([&](LocalAnswer a) { print_kitchen_local(*p, ticket("k9"), a); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Печать прервана");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, p->env.pauses.local_wait_bound);
}

TEST_F(LocalPrint, MoreCallsThanPoolThreadsAreAllAnswered) {
  // Makes each print last a while, so the calls pile up beyond the pool's threads instead of
  // finishing one by one.
  printers.hold(20ms);
  std::vector<std::future<Result<PrintResult>>> calls;
  for (int i = 0; i < 16; ++i) {
    calls.push_back(start([&, i](LocalAnswer a) {
      print_kitchen_local(*p, ticket("many-" + std::to_string(i)), a);
    }));
  }
  for (auto& c : calls) {
    // The time limit turns a call that is never answered into a failed test instead of a hang.
    ASSERT_EQ(c.wait_for(20s), std::future_status::ready);
    auto r = c.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->outcome, PrintOutcome::Printed);
  }
  EXPECT_EQ(printers.documents().size(), 16u);
  // Polled because an answer may be given before the count of active prints has dropped.
  EXPECT_TRUE(eventually([&] { return p->active_prints.load() == 0; }));
}

TEST_F(LocalPrint, RenderWaitsHoldNoPoolThread) {
  // Longer than the wait for the requests below: requests that held pool threads would leave
  // the last four unasked until the first four timed out.
  config.render_timeout = 60000ms;
  // Printing is made anew so that it works with the timeout just set.
  make_printing();
  std::vector<std::future<Result<PrintResult>>> calls;
  for (int i = 0; i < 8; ++i) {
    RenderedTicket t = ticket("render-" + std::to_string(i));
    t.variants.clear();  // the window renders it
    // The ticket is captured by value: the task may run after this turn of the loop has ended and
    // t is gone.
    calls.push_back(start([&, t](LocalAnswer a) { print_kitchen_local(*p, t, a); }));
  }
  // Eight requests wait at once on a pool of four threads.
  ASSERT_TRUE(eventually([&] { return events_of<RenderRequest>().size() == 8; }));
  // Answers go back by request id, so each waiting ticket gets its own text. They are sent only
  // after all eight requests were seen together.
  for (const auto& r : events_of<RenderRequest>()) {
    deliver_render_answer(*p, r.id, {variant(48, false, {"Окно " + r.id})});
  }
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(10s), std::future_status::ready);
    auto r = c.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->outcome, PrintOutcome::Printed);
  }
  EXPECT_EQ(printers.documents().size(), 8u);
}

TEST_F(LocalPrint, InterruptedRowsPrintAgainAtStart) {
  // Claimed but never finished, as after a stop in the middle of printing. With the server row
  // below, three rows are left in Printing.
  for (const char* key : {"s1", "s2"}) {
    NewPrintJob j;
    j.id = std::string("local:") + key;
    j.source = JobSource::Local;
    j.ticket_key = key;
    j.kind = "order";
    j.ticket.variants = {variant(48, false, {key})};
    ASSERT_TRUE(store_print_job_locked(*db, j, now_millis()).ok());
    ASSERT_TRUE(claim_queued_for_printing_locked(*db, j.id).ok());
  }
  NewPrintJob server;
  server.id = "srv";
  server.ticket_key = "srv";
  server.kind = "order";
  server.ticket.variants = {variant(48, false, {"srv"})};
  ASSERT_TRUE(store_print_job_locked(*db, server, now_millis()).ok());
  ASSERT_TRUE(claim_queued_for_printing_locked(*db, "srv").ok());

  resume_interrupted_prints(*p);
  auto warns = log_lines(LogLevel::Warn);
  ASSERT_FALSE(warns.empty());
  // A search from the end limited to position 0 is a test for the prefix. The 3 counts both local
  // rows and the server row.
  EXPECT_EQ(warns[0].rfind("print: 3", 0), 0u) << warns[0];
  // Only the two local rows print by themselves, marked as reprints since their first print may
  // have come out.
  auto results = wait_results(2);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_TRUE(r.reprint);
  auto docs = printers.documents();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].lines.at(0), std::string(16, ' ') + "ПОВТОРНАЯ ПЕЧАТЬ");
  // The server row goes back to the queue instead of printing here, and keeps the reprint mark for
  // its next print.
  auto srv = row("srv");
  EXPECT_EQ(srv->state, PrintJobState::Queued);
  EXPECT_TRUE(srv->reprint);
  resume_interrupted_prints(*p);  // once per run
  // Gives a mistaken second resume time to print something; without the pause the count could be
  // read too early to notice it.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(printers.documents().size(), 2u);
}

}  // namespace
}  // namespace till::print_loop
