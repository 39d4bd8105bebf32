#include "ops/op_submit.h"

#include "ops/texts.h"

namespace till::ops {

Result<SubmitResult> op_submit(const SubmitContext& ctx, const Submit& submit,
                               const std::vector<json::Json>& print_entries,
                               const std::optional<json::Json>& base) {
  const std::int64_t started = ctx.clock.monotonic_millis();
  auto envelope = build_submitted_op(submit, ctx.passes);
  if (!envelope) return fail(std::move(envelope).error());
  if (ctx.store == nullptr) return fail(texts::kStoreNotOpen);

  OpEnqueuer* store = ctx.store;
  const json::Json& op = *envelope;
  auto written = ctx.blocking.run(
      [store, &op, &print_entries, &base] { return store->enqueue_op(op, print_entries, base); });
  if (!written) return fail(texts::kStoreTaskInterrupted);
  if (!*written) return fail(std::move(*written).error());

  if (ctx.sync != nullptr) ctx.sync->kick_sync(true);
  SubmitResult result;
  result.op = std::move(written->value().op);
  result.view = std::move(written->value().view);
  const std::int64_t elapsed = ctx.clock.monotonic_millis() - started;
  result.native_ms = elapsed > 0 ? elapsed : 0;
  return result;
}

std::string submit_result_to_json_text(const SubmitResult& result) {
  std::string text = "{\"op\":";
  text += json::write_record(result.op);
  text += ",\"view\":";
  text += result.view ? json::write_canonical(*result.view) : "null";
  text += ",\"nativeMs\":";
  text += std::to_string(result.native_ms);
  text += '}';
  return text;
}

}  // namespace till::ops
