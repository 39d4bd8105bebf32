// The body of `op_submit` and the reader of its `Submit` record. The body is a template over the
// types of the states the row names ("till", "keys"), given three accessors: the opened passes of
// the "keys" state, and the outbox enqueue and the native sync of the "till" state; start-up wires
// it over Till and PassKeys (ops.cpp), tests over doubles. Wiring runs once at start-up on one
// thread; the body then runs as a task whose write is a unit of the blocking pool.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/blocking.h"
#include "app/command_table.h"
#include "ops/op_submit.h"
#include "ops/submit_reader.h"
#include "ops/texts.h"

namespace till::app {

// Registers the reader of the `Submit` record (object by name or array of ten values).
void register_ops_records(CommandTable& table);

template <class TillT, class KeysT>
struct OpSubmitAccess {
  // The pass store as a signer; it lives as long as the "keys" state.
  std::function<const ops::PassSigner&(KeysT&)> passes;
  // The outbox enqueue of the till's store; nullptr when till.sqlite did not open.
  std::function<std::shared_ptr<ops::OpEnqueuer>(TillT&)> store;
  // The native sync's wake-up; nullptr when the window runs the sync.
  std::function<std::shared_ptr<ops::SyncKicker>(TillT&)> sync;
  // Reads the optional `print` input as JSON values. Left empty, the input is taken as the table
  // holds a record list without a registered reader (std::vector<json::Json>); set it when a
  // `PrintEntry` reader of another type is registered.
  std::function<std::vector<json::Json>(const Inputs&)> read_print;
};

// Wires the body of `op_submit`; false when the row is already wired.
template <class TillT, class KeysT>
bool wire_op_submit(CommandTable& table, OpSubmitAccess<TillT, KeysT> access) {
  register_ops_records(table);
  return table.wire("op_submit", [access = std::move(access)](Invocation& inv) {
    auto till = inv.in.state<TillT>("till");
    auto keys = inv.in.state<KeysT>("keys");
    const ops::Submit& submit = inv.in.get<ops::Submit>("submit");
    std::vector<json::Json> print =
        access.read_print
            ? access.read_print(inv.in)
            : inv.in.opt<std::vector<json::Json>>("print").value_or(std::vector<json::Json>{});
    std::optional<json::Json> base = inv.in.opt<json::Json>("base");
    const Clock& clock = inv.app.clock();

    auto prepared = ops::prepare_op_submit(access.passes(*keys), submit, clock);
    if (!prepared) {
      inv.reply.fail(prepared.error());
      return;
    }
    std::shared_ptr<ops::OpEnqueuer> store = access.store(*till);
    if (!store) {
      inv.reply.fail(ops::texts::kStoreNotOpen);
      return;
    }
    std::shared_ptr<ops::SyncKicker> sync = access.sync(*till);
    const std::int64_t started = prepared->started_ms;
    await_unit(
        inv.app.blocking(),
        [store, envelope = std::move(prepared->envelope), print = std::move(print),
         base = std::move(base)] { return store->enqueue_op(envelope, print, base); },
        [reply = inv.reply, sync, started, &clock](UnitOutcome<Result<ops::EnqueueOutcome>> o) {
          std::optional<Result<ops::EnqueueOutcome>> written;
          if (o) written.emplace(std::move(o).value());
          auto result = ops::finish_op_submit(std::move(written), sync.get(), started, clock);
          if (!result) {
            reply.fail(result.error());
            return;
          }
          reply.ok_json(ops::submit_result_to_json_text(*result));
        });
  });
}

}  // namespace till::app
