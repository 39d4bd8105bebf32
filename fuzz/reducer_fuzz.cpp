// The order reducer over random operation lists and random orders. The input is a JSON object:
// "view" (absent: no view yet) and "ops", the outbox rows to replay. The reducer is total and
// pure: it never traps (its arithmetic wraps in uint64 by design; a signed overflow elsewhere is
// a sanitizer report), and replaying the same list over the same start gives the same bytes,
// equal to applying the operations one by one.
#include <vector>

#include "fuzz/check.h"
#include "json/json.h"
#include "reducer/kitchen.h"
#include "reducer/reducer.h"
#include "reducer/replay_op.h"

using namespace till;
using namespace till::reducer;

namespace {

std::string text_of(const std::optional<json::Json>& view) {
  return view ? json::write_canonical(*view) : std::string("<no view>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = json::parse(fuzz::as_text(data, size));
  if (!input || !input->is_object()) return 0;
  std::optional<json::Json> start;
  if (const json::Json* view = json::find_key(*input, "view")) start = *view;
  std::vector<ReplayOp> ops;
  if (const json::Json* rows = json::find_key(*input, "ops"); rows && rows->is_array()) {
    for (const json::Json& row : *rows) ops.push_back(replay_op_from_row(row));
  }
  const KitchenTexts texts = make_kitchen_not_printed_notice(size % 2 == 1);

  const std::string first = text_of(replay_ops(start, ops, texts));
  const std::string second = text_of(replay_ops(start, ops, texts));
  FUZZ_CHECK(first == second, "the same replay gave two views");
  std::optional<json::Json> stepwise = start;
  for (const ReplayOp& op : ops) stepwise = apply_op_to_view(std::move(stepwise), op, texts);
  FUZZ_CHECK(text_of(stepwise) == first, "replay differs from applying one by one");
  return 0;
}
