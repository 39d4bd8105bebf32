// The server's answer to a sent batch of outbox operations, applied to a real till.sqlite. Each
// input starts from the same four sent operations on two orders. Whatever the answer holds (an
// order it carries that the mirror cannot hold included), the outbox stays whole: no sent row is
// left "sending", no row is lost, and the file passes the engine's integrity check.
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/integrity.h"
#include "fuzz/outbox_store.h"
#include "json/json.h"
#include "localdb/runner.h"
#include "store/apply.h"

using namespace till;
using json::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto response = json::parse(fuzz::as_text(data, size));
  if (!response) return 0;
  fuzz::OutboxStore& s = fuzz::outbox_store_once();
  fuzz::reset_outbox(s);
  if (!localdb::run_statements(*s.db, {{"UPDATE outbox SET state = 'sending'", {}}})) std::abort();
  auto applied = store::apply_outbox_response(*s.till, {"a", "b", "c", "d"}, *response);
  // An order snapshot the mirror cannot hold fails the answer after the outbox rows are written
  // (the order is tried again later); nothing else may fail.
  if (!applied) {
    FUZZ_CHECK(applied.error().rfind("Ошибка местной базы: ", 0) == 0,
               "an answer failed otherwise");
  }

  auto sending = localdb::query_rows(*s.db, "SELECT op_id FROM outbox WHERE state = 'sending'");
  FUZZ_CHECK(sending && sending->empty(), "a sent row is left sending");
  auto count = localdb::query_rows(*s.db, "SELECT count(*) AS n FROM outbox");
  FUZZ_CHECK(count && count->size() == 1 && (*count)[0]["n"] == 4, "an outbox row was lost");
  FUZZ_CHECK(fuzz::integrity_ok(*s.db), "till.sqlite fails the integrity check");
  return 0;
}
