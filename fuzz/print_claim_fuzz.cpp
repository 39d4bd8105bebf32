// The print loop's reading of the server's answers, on a real till.sqlite: the input is a
// heartbeat answer, a NUL byte, then a claim answer. The heartbeat gives the server's clock
// offset; each claimed item, in print order, becomes the print queue row the loop stores, moved to
// our clock with that offset. Checked: a readable item is stored, reads back as the row it was,
// and once printed, the same item claimed again is never handed to print a second time; the file
// passes the integrity check.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "core/utf8.h"
#include "fuzz/check.h"
#include "fuzz/integrity.h"
#include "fuzz/temp_folder.h"
#include "localdb/shared_db.h"
#include "print_loop/print_loop.h"

using namespace till;
using namespace till::print_loop;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

localdb::SharedDb& db_once() {
  static std::shared_ptr<localdb::SharedDb>* db = [] {
    auto opened = localdb::open_local_db(fuzz::temp_folder() / "till.sqlite");
    if (!opened) std::abort();
    return new std::shared_ptr<localdb::SharedDb>(std::move(opened).value());
  }();
  return **db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::optional<std::int64_t> offset;
  if (auto heartbeat = read_heartbeat_answer(input.substr(0, nul), kNow)) {
    offset = heartbeat->offset;
    for (const auto& c : heartbeat->capabilities) {
      FUZZ_CHECK(is_valid_utf8(c), "a capability is not UTF-8");
    }
  }

  localdb::SharedDb& db = db_once();
  {
    // On the raw connection: the statement runner keeps the print queue out of reach.
    auto lock = db.lock();
    if (!lock ||
        sqlite3_exec(lock->conn().raw(), "DELETE FROM print_queue; DELETE FROM print_journal",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
  }
  const std::int64_t claim_time = kNow + 5;
  for (ClaimEntry& entry : claim_entries_in_order(input.substr(nul + 1))) {
    auto read = claimed_row(std::move(entry), offset, claim_time);
    if (!read) continue;
    const NewPrintJob& row = read->row;
    FUZZ_CHECK(!read->wake_ms || *read->wake_ms >= 0, "a negative wake time");
    auto stored = store_print_job_locked(db, row, claim_time);
    FUZZ_CHECK(stored.ok(), "a readable item could not be stored");
    if (stored->kind != UpsertOutcome::Kind::Print) continue;
    const PrintJob& job = *stored->job;
    FUZZ_CHECK(job.id == row.id && job.ticket_key == row.ticket_key && job.kind == row.kind &&
                   job.order_id == row.order_id && job.number == row.number &&
                   job.lease_until == row.lease_until,
               "a stored item reads back as another row");
    FUZZ_CHECK(job.ticket.variants == row.ticket.variants &&
                   job.ticket.copy_variants == row.ticket.copy_variants,
               "a stored item's ticket reads back as another");
    {
      auto lock = db.lock();
      if (!lock) std::abort();
      auto printed = set_print_job_state(lock->conn(), row.id, PrintJobState::Printed, claim_time);
      FUZZ_CHECK(printed.ok(), "a stored item could not be marked printed");
    }
    auto again = store_print_job_locked(db, row, claim_time + 1);
    FUZZ_CHECK(again.ok() && again->kind != UpsertOutcome::Kind::Print,
               "a printed item claimed again is handed to print");
  }
  FUZZ_CHECK(fuzz::integrity_ok(db), "till.sqlite fails the integrity check");
  return 0;
}
