/*
 * Carries one operation from Submit to stored row: build and sign, write on the blocking pool,
 * wake the sync, measure the time. op_submit joins the prepare and finish steps around a waiting
 * write, and the start time travels between them in PreparedSubmit.
 */
#include "ops/op_submit.h"

#include "ops/texts.h"

namespace till::ops {

Result<PreparedSubmit> prepare_op_submit(const PassSigner& passes, const Submit& submit,
                                         const Clock& clock) {
  PreparedSubmit prepared;
  // Read before the build so that nativeMs includes the signing.
  prepared.started_ms = clock.monotonic_millis();
  auto envelope = build_submitted_op(submit, passes);
  if (!envelope) return fail(std::move(envelope).error());
  prepared.envelope = std::move(envelope).value();
  return prepared;
}

Result<SubmitResult> finish_op_submit(std::optional<Result<EnqueueOutcome>> written,
                                      SyncKicker* sync, std::int64_t started_ms,
                                      const Clock& clock) {
  // Two layers of failure: an empty optional means the unit did not complete, an error inside it
  // is the store's own.
  if (!written) return fail(texts::kStoreTaskInterrupted);
  if (!*written) return fail(std::move(*written).error());
  if (sync != nullptr) sync->kick_sync(true);
  SubmitResult result;
  result.op = std::move(written->value().op);
  result.view = std::move(written->value().view);
  const std::int64_t elapsed = clock.monotonic_millis() - started_ms;
  result.native_ms = elapsed > 0 ? elapsed : 0;
  return result;
}

Result<SubmitResult> op_submit(const SubmitContext& ctx, const Submit& submit,
                               const std::vector<json::Json>& print_entries,
                               const std::optional<json::Json>& base) {
  auto prepared = prepare_op_submit(ctx.passes, submit, ctx.clock);
  if (!prepared) return fail(std::move(prepared).error());
  // Tested after the build, so a bad operation reports its own error even without a database.
  if (ctx.store == nullptr) return fail(texts::kStoreNotOpen);
  OpEnqueuer* store = ctx.store;
  const json::Json& envelope = prepared->envelope;
  // Captures references to locals, which works because run waits for the unit.
  auto written = ctx.blocking.run([store, &envelope, &print_entries, &base] {
    return store->enqueue_op(envelope, print_entries, base);
  });
  return finish_op_submit(std::move(written), ctx.sync, prepared->started_ms, ctx.clock);
}

std::string submit_result_to_json_text(const SubmitResult& result) {
  std::string text = "{\"op\":";
  text += json::write_canonical(result.op);
  text += ",\"view\":";
  text += result.view ? json::write_canonical(*result.view) : "null";
  text += ",\"nativeMs\":";
  text += std::to_string(result.native_ms);
  text += '}';
  return text;
}

}  // namespace till::ops
