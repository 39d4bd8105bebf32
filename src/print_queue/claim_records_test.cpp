/*
 * Feeds small JSON texts to the claim readers and checks both the records they give and the input
 * they refuse. Object and array forms appear side by side, because the readers must treat them
 * alike. Several refusal tests run through a table and compare message text, so a change in the
 * readers' wording fails here too. The last tests cover the lenient ticket reader, the strict text
 * readers and the escaping of job ids.
 */
#include "print_queue/claim_records.h"

#include <gtest/gtest.h>

namespace till {
namespace {

using json::Json;

// Takes the parsed value without checking for success, so it is meant only for texts that are
// valid JSON.
Json J(std::string_view text) { return *json::parse(text); }

// Holds just the required fields of a job, so a test can see that the optional ones stay empty.
const char* kJob =
    R"({"jobId":"j1","claimId":"c1","leaseExpiresAt":"2024-05-01T10:00:00Z","ticket":{}})";

TEST(ClaimAnswer, FormsAndRefusals) {
  auto a = parse_claim_answer(R"({"jobs": []})");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->jobs.empty());
  EXPECT_TRUE(a->prechecks.empty());

  // The array form: the first element is the jobs, the second the prechecks. The repeated key sits
  // inside an item, where it is allowed.
  a = parse_claim_answer(R"([[1, {"a": 1, "a": 2}], ["p"]])");
  ASSERT_TRUE(a.ok()) << a.error();  // items keep their last repeated key
  EXPECT_EQ(a->jobs.size(), 2u);
  EXPECT_EQ(a->prechecks.size(), 1u);
  EXPECT_EQ(a->jobs[1]["a"], 2);

  struct Refused {
    const char* body;
    const char* starts;
  };
  // Each row breaks one rule. An empty text in starts asks only for a refusal, because every
  // message begins with the empty text.
  const Refused cases[] = {
      {R"({"prechecks": []})", "missing field `jobs`"},
      {R"({"jobs": [], "prechecks": null})", "invalid type: null, expected a sequence"},
      {R"([[], [], []])", "trailing characters"},
      {R"({"jobs": [], "jobs": []})", "duplicate field `jobs`"},
      {R"({"jobs": []} x)", ""},
      {R"("jobs")", "invalid type: string \"jobs\", expected struct ClaimAnswer"},
  };
  for (const auto& c : cases) {
    auto r = parse_claim_answer(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    // rfind with position 0 returns 0 only if the message begins with the expected text.
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << r.error();
  }
  // The answer may nest 127 levels, not 128.
  std::string ok = "{\"jobs\":" + std::string(126, '[') + std::string(126, ']') + "}";
  // The object is itself one level, so 126 arrays inside it make 127.
  EXPECT_TRUE(parse_claim_answer(ok).ok());
  std::string deeper = "{\"jobs\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_FALSE(parse_claim_answer(deeper).ok());
}

TEST(ClaimAnswer, EntriesInAnswerOrder) {
  // The second job is in array form and the precheck has a number as its time, so only the first
  // entry gets a created_at.
  auto a = parse_claim_answer(
      R"({"jobs":[{"jobId":"a","createdAt":"t1"},["b"]],"prechecks":[{"createdAt":5}]})");
  ASSERT_TRUE(a.ok());
  auto e = collect_claim_entries(std::move(a).value());
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].created_at, "t1");
  EXPECT_EQ(e[0].kind, ClaimKind::KitchenJob);
  EXPECT_FALSE(e[1].created_at.has_value());
  EXPECT_EQ(e[2].kind, ClaimKind::Precheck);
  EXPECT_FALSE(e[2].created_at.has_value());
}

TEST(ClaimedJob, ReadsAndRefuses) {
  auto j = claimed_job_from_value(J(kJob));
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_EQ(j->job_id, "j1");
  EXPECT_FALSE(j->rendered.has_value());
  EXPECT_FALSE(j->station_count.has_value());

  // Five elements are enough, as the two fields left out are optional. The null at index 3 means
  // no creation time, while the null at index 4 is kept as the ticket.
  j = claimed_job_from_value(J(R"(["j","c","l",null,null])"));
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_TRUE(j->ticket.is_null());

  // The key "attempt" is not in the field table and is ignored; the ticket may be any JSON value,
  // here a plain number.
  j = claimed_job_from_value(J(
      R"({"jobId":"j","claimId":"c","leaseExpiresAt":"l","ticket":1,"attempt":2,
          "rendered":{"variants":[]},"stationCount":2})"));
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_TRUE(j->rendered->variants.empty());
  EXPECT_EQ(j->station_count, 2u);

  struct Refused {
    const char* item;
    const char* error;
  };
  // The messages are compared whole here. The first two rows mark the limits of the array form:
  // four elements lack the ticket, eight are one more than the table has.
  const Refused cases[] = {
      {R"(["j","c","l",null])", "invalid length 4, expected struct ClaimedJob with 7 elements"},
      {R"(["j","c","l",null,1,null,null,8])", "invalid length 8, expected fewer elements in array"},
      {R"({"jobId":17,"claimId":"c","leaseExpiresAt":"l","ticket":1})",
       "invalid type: integer `17`, expected a string"},
      {R"({"jobId":"j","claimId":"c","leaseExpiresAt":"l"})", "missing field `ticket`"},
      {R"({"jobId":"j","claimId":"c","leaseExpiresAt":"l","ticket":1,"stationCount":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"jobId":"j","claimId":"c","leaseExpiresAt":"l","ticket":1,"stationCount":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"jobId":"j","claimId":"c","leaseExpiresAt":"l","ticket":1,"rendered":{}})",
       "missing field `variants`"},
      {R"({"jobId":"j","claimId":"c","leaseExpiresAt":"l","ticket":1,
           "rendered":{"variants":[{"width":32,"station":"no","lines":[]}]}})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"jobId":"j","claimId":"c","leaseExpiresAt":"l","ticket":1,
           "rendered":{"variants":[[32,false,["a",null]]]}})",
       "invalid type: null, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct ClaimedJob"},
      // Ids that cannot name a queue row or a path segment.
      {R"({"jobId":"","claimId":"c","leaseExpiresAt":"l","ticket":1})",
       "invalid value: string \"\", expected a job id"},
      {R"({"jobId":"local:kitchen:1:0","claimId":"c","leaseExpiresAt":"l","ticket":1})",
       "invalid value: string \"local:kitchen:1:0\", expected a job id"},
      {R"({"jobId":"a\nb","claimId":"c","leaseExpiresAt":"l","ticket":1})",
       "invalid value: string \"a\\nb\", expected a job id"},
  };
  for (const auto& c : cases) {
    auto r = claimed_job_from_value(J(c.item));
    ASSERT_FALSE(r.ok()) << c.item;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ClaimedPrecheck, ReadsAndRefuses) {
  // Mixes the forms: an object whose variant is an array. A null number counts as absent, and the
  // unknown key "kind" is skipped.
  auto p = claimed_precheck_from_value(J(
      R"({"jobId":"p","claimId":"c","leaseExpiresAt":"l","orderId":"o","number":null,
          "printNo":0,"kind":"precheck","rendered":{"variants":[[48,false,["x"]]]}})"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->print_no, 0);
  EXPECT_FALSE(p->number.has_value());
  EXPECT_TRUE(p->rendered.copy_variants.empty());
  EXPECT_EQ(p->rendered.variants[0].lines, std::vector<std::string>{"x"});

  // In order: no rendering, a null rendering, a null printNo, and a number that is not whole. Only
  // the refusal is checked, not its text.
  const char* refused[] = {
      R"({"jobId":"p","claimId":"c","leaseExpiresAt":"l","orderId":"o","printNo":1})",
      R"({"jobId":"p","claimId":"c","leaseExpiresAt":"l","orderId":"o","printNo":1,"rendered":null})",
      R"({"jobId":"p","claimId":"c","leaseExpiresAt":"l","orderId":"o","printNo":null,"rendered":{"variants":[]}})",
      R"({"jobId":"p","claimId":"c","leaseExpiresAt":"l","orderId":"o","number":12.5,"printNo":1,"rendered":{"variants":[]}})",
  };
  for (const char* item : refused) EXPECT_FALSE(claimed_precheck_from_value(J(item)).ok()) << item;
}

TEST(TicketFields, DefaultsPerKey) {
  // A ticket that is not an object at all still gives a result, with its fields at their defaults.
  auto t = read_ticket_fields(J(R"("text")"));
  EXPECT_EQ(t.order_id, "");
  EXPECT_EQ(t.kind, "order");
  EXPECT_FALSE(t.station.has_value());
  // The numeric id spoils only the station and 1.5 only the number; the other keys are still read.
  t = read_ticket_fields(J(R"({"orderId":"o","station":{"id":5,"name":"x"},"roundId":"r",
                               "roundNo":-3,"kind":"void","number":1.5})"));
  EXPECT_EQ(t.order_id, "o");
  EXPECT_FALSE(t.station.has_value());
  EXPECT_EQ(t.round_id, "r");
  EXPECT_EQ(t.round_no, -3);
  EXPECT_EQ(t.kind, "void");
  EXPECT_FALSE(t.number.has_value());
  // The station inside a ticket may be in array form too, since it goes through the same record
  // reader.
  t = read_ticket_fields(J(R"({"station":["s1","Гриль"],"number":7})"));
  EXPECT_EQ(t.station, (Station{"s1", "Гриль"}));
  EXPECT_EQ(t.number, 7);
}

TEST(ClaimRecords, TextReadersRefuseDuplicates) {
  EXPECT_FALSE(read_station_json(R"({"id":"a","id":"b","name":"n"})").ok());
  EXPECT_TRUE(read_variant_json(R"({"width":32,"station":true,"lines":[]})").ok());
  // Null is valid JSON but not a list, so it is refused and not read as an empty one.
  EXPECT_FALSE(variant_list_from_json_text("null").ok());
}

TEST(ClaimRecords, JobPathSegment) {
  EXPECT_EQ(job_path_segment("job-1_a.b~"), "job-1_a.b~");
  // Dots are in the kept set and stay, while both slashes become %2F, so the id remains one
  // segment.
  EXPECT_EQ(job_path_segment("../a b/%?#"), "..%2Fa%20b%2F%25%3F%23");
  // Escaping works on bytes, so this one letter, two bytes in UTF-8, gives two escapes.
  EXPECT_EQ(job_path_segment("ж"), "%D0%B6");
}

}  // namespace
}  // namespace till
