// The print loop's records: the window's JSON forms (keys in order, nulls kept) and the readers of
// the window's arguments in their object and array forms.
#include <gtest/gtest.h>

#include "print_loop/print_loop.h"

namespace till::print_loop {
namespace {

// Compares the full text, so a renamed, moved or dropped key fails the test. The fields left unset
// here, such as number, station and wakeMs, must appear as null.
TEST(PrintRecords, ResultKeepsEveryKeyInOrder) {
  PrintResult r;
  r.id = "local:k1";
  r.source = JobSource::Local;
  r.key = "k1";
  r.order_id = "o1";
  r.kind = "order";
  r.outcome = PrintOutcome::Printed;
  // Positional initialisation follows the member order of PrinterResult: printer_id, ok, error,
  // at.
  r.results = {{"p1", true, std::nullopt, 5}};
  r.at = 7;
  r.timings.paper_ms = 3;
  EXPECT_EQ(print_result_to_json_text(r),
            R"({"id":"local:k1","source":"local","key":"k1","orderId":"o1","number":null,)"
            R"("station":null,"kind":"order","outcome":"printed","reprint":false,)"
            R"("results":[{"printerId":"p1","ok":true,"error":null,"at":5}],"error":null,"at":7,)"
            R"("timings":{"wakeMs":null,"paperMs":3,"jobMs":null}})");
  // Stored in the row as a JSON map.
  EXPECT_EQ(json::write_canonical(printer_results_document(r.results)),
            R"([{"at":5,"error":null,"ok":true,"printerId":"p1"}])");
}

TEST(PrintRecords, EventNamesAndPayloads) {
  struct Case {
    PrintEvent event;
    const char* name;
    const char* payload;
  } cases[] = {
      {PrinterStatus{"p1", "Бар", "problem", std::string("нет бумаги"), 9}, "print:printer",
       R"({"id":"p1","name":"Бар","state":"problem","reason":"нет бумаги","since":9})"},
      {PrintLoopStatus{"offline", 3000, std::string("HTTP 503"), true, 4}, "print:loop",
       R"({"state":"offline","retryInMs":3000,"error":"HTTP 503","wait":true,"at":4})"},
      {RenderRequest{"j1", nullptr}, "print:render-needed", R"({"id":"j1","ticket":null})"},
      {HeartbeatAnswer{json::Json{{"z", 1}, {"a", 2}}}, "device:heartbeat", R"({"a":2,"z":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are C strings, so the contents are compared and not the pointers.
    EXPECT_STREQ(print_event_name(c.event), c.name);
    EXPECT_EQ(print_event_payload(c.event), c.payload);
  }
}

// Covers the object form with one key, the full array form, and the limits of length and number.
// 4294967296 is one more than the largest u32, 4294967295, so it is refused although it is a valid
// integer.
TEST(PrintRecords, ExtrasForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;
  } cases[] = {
      {R"({"timeZone":"Asia/Almaty"})", true, ""},
      {R"([null,null,"Asia/Almaty",2,true,null])", true, ""},
      {R"([null,null,"Asia/Almaty",2,true])", false, "invalid length 5, expected 6 elements"},
      {R"({"stationCount":-1})", false, "invalid value: integer `-1`, expected u32"},
      {R"({"stationCount":4294967296})", false,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"outboxPending":1.5})", false, "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.ok());
    auto e = extras_from_value(*v);
    ASSERT_EQ(e.ok(), c.ok);
    // The error text is compared only for refused rows; accepted rows leave that column empty.
    if (!c.ok) {
      EXPECT_EQ(e.error(), c.error);
    }
  }
  // The table checks only acceptance, so the array form is read again to see that each position
  // reaches its own member. The nulls at positions 0 and 5 must leave outbox_pending and perf
  // unset.
  auto e = extras_from_value(*json::parse(R"([null,null,"Asia/Almaty",2,true,null])"));
  EXPECT_EQ(e->time_zone, "Asia/Almaty");
  EXPECT_EQ(e->station_count, 2u);
  EXPECT_EQ(e->claim_paused, true);
  EXPECT_FALSE(e->outbox_pending || e->perf);
}

TEST(PrintRecords, DocumentsInBothForms) {
  // All eight values in table order, with null standing for the absent roundId and kind.
  auto t = rendered_ticket_from_value(*json::parse(
      R"(["k","o",null,12,null,{"id":"s1","name":"Бар"},3,[{"width":32,"station":true,"lines":["a"]}]])"));
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->number, 12);
  EXPECT_EQ(t->station->name, "Бар");
  EXPECT_EQ(t->variants.size(), 1u);
  EXPECT_FALSE(t->kind);

  // Five values out of seven: the missing tail is copyVariants and reprint, which keep their
  // defaults.
  auto g = guest_document_from_value(*json::parse(
      R"(["r1","guest_receipt",null,null,[{"width":48,"station":false,"lines":[]}]])"));
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_FALSE(g->reprint);
  EXPECT_TRUE(g->copy_variants.empty());

  // The first two rows show that null is not the same as leaving the key out for copyVariants and
  // reprint. The third lacks the required variants, and the fourth has a fraction where number
  // needs an integer.
  struct Refused {
    const char* text;
  } refused[] = {
      {R"({"key":"k","kind":"precheck","variants":[],"copyVariants":null})"},
      {R"({"key":"k","kind":"precheck","variants":[],"reprint":null})"},
      {R"({"key":"k","kind":"precheck"})"},
      {R"({"key":"k","kind":"precheck","number":1.5,"variants":[]})"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.text);
    EXPECT_FALSE(guest_document_from_value(*json::parse(r.text)).ok());
  }
}

// Pins down which printers get a ticket and when the station's name goes with it. A station listed
// by a printer goes there, here s1 to A; an unlisted one goes to the kitchen defaults, or to
// nobody if there are none. Without a station the defaults are used, and with no default either,
// every printer.
TEST(PrintRouting, StationPrinters) {
  auto P = [](const char* id, std::vector<std::string> stations, bool def) {
    PrinterConfig p;
    p.id = id;
    p.stations = std::move(stations);
    p.kitchen_default = def;
    return p;
  };
  // A lists s1 and is no default, while B lists nothing and is the default, so the chosen id shows
  // which rule applied.
  const std::vector<PrinterConfig> listed = {P("A", {"s1"}, false), P("B", {}, true)};
  const std::vector<PrinterConfig> none_default = {P("A", {}, false), P("B", {}, false)};
  // The count affects the name: s1 with count 1 gives none, with count 3 gives "Бар". The unlisted
  // s2 is named even with count 0, because A lists stations.
  struct Case {
    const char* trace;
    std::vector<PrinterConfig> printers;
    std::optional<Station> station;
    std::uint32_t count;
    std::vector<std::string> ids;
    std::optional<std::string> name;
  } cases[] = {
      {"listed station, one station", listed, Station{"s1", "Бар"}, 1, {"A"}, std::nullopt},
      {"listed station, three stations", listed, Station{"s1", "Бар"}, 3, {"A"}, "Бар"},
      {"unlisted station goes to defaults, named as some printer lists stations",
       listed,
       Station{"s2", "Кухня"},
       0,
       {"B"},
       "Кухня"},
      {"no station, no default: every printer",
       none_default,
       std::nullopt,
       0,
       {"A", "B"},
       std::nullopt},
      {"unlisted station, no default: nobody",
       none_default,
       Station{"s2", "Кухня"},
       5,
       {},
       std::nullopt},
      {"no station: defaults", listed, std::nullopt, 2, {"B"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    auto r = match_station_printers(c.printers, c.station, c.count);
    std::vector<std::string> ids;
    // Ids are collected in the returned order, so the comparison checks the order of printers as
    // well as the choice.
    for (const auto& p : r.printers) ids.push_back(p.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(r.station_name, c.name);
  }
}

TEST(PrintRouting, MarkersStationsAndThreadNames) {
  // Padding goes on the left only and counts characters, not UTF-8 bytes: "КОПИЯ" has 5 letters,
  // and (32 - 5) / 2 rounds down to 13. A 16-character text in width 10 comes back unchanged.
  EXPECT_EQ(center_line("КОПИЯ", 32), std::string(13, ' ') + "КОПИЯ");
  EXPECT_EQ(center_line("ПОВТОРНАЯ ПЕЧАТЬ", 48), std::string(16, ' ') + "ПОВТОРНАЯ ПЕЧАТЬ");
  EXPECT_EQ(center_line("ПОВТОРНАЯ ПЕЧАТЬ", 32), std::string(8, ' ') + "ПОВТОРНАЯ ПЕЧАТЬ");
  EXPECT_EQ(center_line("ПОВТОРНАЯ ПЕЧАТЬ", 10), "ПОВТОРНАЯ ПЕЧАТЬ");

  std::vector<PrinterConfig> printers(3);
  // Even numbers go to the first printer and odd ones to the second, 30 each; s1 is then added to
  // the first as well. The 60 distinct ids must be cut to 50, and s2 following s0 shows that ids
  // are taken printer by printer.
  for (int i = 0; i < 60; ++i) printers[i % 2].stations.push_back("s" + std::to_string(i));
  printers[0].stations.push_back("s1");
  for (auto& p : printers) p.kitchen_default = false;
  auto set = collect_station_set(printers);
  ASSERT_EQ(set.ids.size(), 50u);
  EXPECT_EQ(set.ids[0], "s0");
  EXPECT_EQ(set.ids[1], "s2");
  EXPECT_FALSE(set.others);

  // The 23 letters are cut to 20 whole characters after the prefix, so a two-byte letter is not
  // split.
  EXPECT_EQ(worker_thread_name("абвгдеёжзийклмнопрстуфх"), "printer-абвгдеёжзийклмнопрст");
  // Text of only whitespace is replaced by a fixed message, and long text is cut to 500
  // characters.
  EXPECT_EQ(report_error_text("  \t"), "Не напечатано");
  EXPECT_EQ(report_error_text(std::string(600, 'x')), std::string(500, 'x'));
  // The slash, question mark and hash in the id are percent-encoded, so it stays a single path
  // segment; the dots are left alone.
  EXPECT_EQ(job_report_path("a/../b?c#d", "failed"),
            "/device/print-jobs/a%2F..%2Fb%3Fc%23d/failed");
}

// Shows how capabilities shape the claim: print_precheck adds kinds, and print_wait adds waitMs
// and moves the request to the Wait class. "Print_wait" changes nothing, so names are matched by
// exact case.
TEST(PrintRouting, ClaimBodies) {
  PrintLoopConfig c;
  struct Case {
    std::vector<std::string> caps;
    const char* body;
    net::RequestClass cls;
  } cases[] = {
      {{}, R"({"limit":5})", net::RequestClass::Read},
      {{"print_wait", "print_precheck"},
       R"({"kinds":["kitchen","precheck"],"limit":5,"waitMs":25000})",
       net::RequestClass::Wait},
      {{"print_precheck"},
       R"({"kinds":["kitchen","precheck"],"limit":5})",
       net::RequestClass::Read},
      {{"Print_wait"}, R"({"limit":5})", net::RequestClass::Read},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    auto r = build_claim_request(c, cs.caps);
    EXPECT_EQ(r.body, cs.body);
    // The class is checked apart from the body, since a body with waitMs has to travel together
    // with RequestClass::Wait.
    EXPECT_EQ(r.cls, cs.cls);
  }
}

}  // namespace
}  // namespace till::print_loop
