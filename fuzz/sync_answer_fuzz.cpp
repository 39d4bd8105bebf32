// The server's answer to a batch of operations as the push loop reads it, on a real till.sqlite:
// the loop claims the pending rows, then an answer whose "results" is an array is applied (its
// "serverTime" read as the clock offset, its all-"unsupported_op" rejection noted) and any other
// answer, or an apply that failed, puts the rows back with the server's message. Also the stored
// clock offset's reader over the same bytes. Checked: no row is left "sending", none is lost, the
// file passes the integrity check; an offset read back from its own text is the same number.
#include <string>
#include <vector>

#include "core/iso_time.h"
#include "core/utf8.h"
#include "fuzz/check.h"
#include "fuzz/integrity.h"
#include "fuzz/outbox_store.h"
#include "json/json.h"
#include "localdb/runner.h"
#include "store/apply.h"
#include "store/outbox.h"
#include "sync/push_loop.h"

using namespace till;
using json::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::as_text(data, size));
  if (auto offset = sync::parse_server_offset(text)) {
    FUZZ_CHECK(sync::parse_server_offset(std::to_string(*offset)) == offset,
               "a stored clock offset reads back as another");
  }

  auto parsed = json::parse(text);
  std::optional<Json> body;
  if (parsed) body = std::move(parsed).value();

  // The claim does not depend on the input: it is made once, and every input starts from the
  // four rows claimed ("sending") with the same batch.
  struct Claimed {
    fuzz::OutboxStore& s;
    std::vector<std::string> op_ids;
    std::vector<std::int64_t> seqs;
  };
  static const Claimed claimed = [] {
    fuzz::OutboxStore& s = fuzz::outbox_store_once();
    fuzz::reset_outbox(s);
    auto rows = store::claim_outbox_ops(*s.till, sync::kBatchSize);
    if (!rows || rows->size() != 4) std::abort();
    for (const Json& row : *rows) (void)sync::build_sync_batch_op(row);
    fuzz::keep_as_start(s);
    return Claimed{s, sync::collect_sent_op_ids(*rows), sync::collect_sent_seqs(*rows)};
  }();
  fuzz::OutboxStore& s = claimed.s;
  fuzz::reset_outbox(s);
  const auto& op_ids = claimed.op_ids;
  const auto& seqs = claimed.seqs;

  std::optional<std::string> failure;
  if (body && body->is_object() && body->contains("results") && (*body)["results"].is_array()) {
    if (auto st = body->find("serverTime"); st != body->end() && st->is_string()) {
      (void)server_clock_offset_ms(st->get<std::string>(), 1'700'000'000'000);
    }
    auto applied = store::apply_outbox_response(*s.till, op_ids, *body);
    if (applied) {
      (void)sync::all_unsupported(op_ids, *body);
    } else {
      FUZZ_CHECK(applied.error().rfind("Ошибка местной базы: ", 0) == 0,
                 "an answer failed otherwise");
      failure = applied.error();
    }
  } else {
    failure = sync::server_error_message(body).value_or("HTTP 400");
    FUZZ_CHECK(is_valid_utf8(*failure), "the server's message is not UTF-8");
  }
  if (failure) {
    FUZZ_CHECK(store::release_outbox_ops(*s.till, seqs, failure).ok(),
               "the rows were not put back");
  }

  auto sending = localdb::query_rows(*s.db, "SELECT op_id FROM outbox WHERE state = 'sending'");
  FUZZ_CHECK(sending && sending->empty(), "a sent row is left sending");
  auto count = localdb::query_rows(*s.db, "SELECT count(*) AS n FROM outbox");
  FUZZ_CHECK(count && count->size() == 1 && (*count)[0]["n"] == 4, "an outbox row was lost");
  FUZZ_CHECK(fuzz::integrity_ok(*s.db), "till.sqlite fails the integrity check");
  return 0;
}
