// The print records that arrive from outside or from an earlier version's store: the claimed
// kitchen jobs and pre-bills (with their renderings, stations and the ticket fields printing
// reads) and the ticket document kept with every print queue row. Every readable document writes
// back to a text that reads as the same document.
#include "fuzz/check.h"
#include "json/json.h"
#include "print_queue/claim_records.h"
#include "print_queue/ticket_doc.h"

using namespace till;

namespace {

void read_claimed(std::string_view text) {
  auto answer = parse_claim_answer(text);
  if (!answer) return;
  for (ClaimEntry& entry : collect_claim_entries(std::move(answer).value())) {
    if (entry.kind == ClaimKind::KitchenJob) {
      auto job = claimed_job_from_value(std::move(entry.item));
      if (job) (void)read_ticket_fields(job->ticket);
    } else {
      (void)claimed_precheck_from_value(std::move(entry.item));
    }
  }
}

void read_ticket_doc(std::string_view text) {
  auto doc = parse_ticket_doc(text);
  if (!doc) return;
  auto written = write_ticket_doc(*doc);
  FUZZ_CHECK(written.ok(), "a document read from text cannot be written");
  auto back = parse_ticket_doc(*written);
  FUZZ_CHECK(back.ok(), "a written document is not readable");
  auto again = write_ticket_doc(*back);
  FUZZ_CHECK(again.ok() && *again == *written, "a document written twice differs");
  FUZZ_CHECK(back->variants == doc->variants && back->copy_variants == doc->copy_variants &&
                 back->station == doc->station && back->station_count == doc->station_count &&
                 back->legacy_keys == doc->legacy_keys,
             "a written document reads back as another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  read_claimed(text);
  read_ticket_doc(text);
  if (auto value = json::parse(text); value) {
    // A bare job or pre-bill, as the print queue keeps them, and the ticket fields of any value.
    (void)claimed_job_from_value(*value);
    (void)claimed_precheck_from_value(*value);
    (void)read_ticket_fields(*value);
  }
  (void)variant_list_from_json_text(text);
  (void)read_station_json(text);
  return 0;
}
