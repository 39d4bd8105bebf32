/*
 * Answers the start-up snapshot, lite mode, system and window commands, and registers the states
 * they share. Boot passes a prepared snapshot from the start-up task to the first boot_snapshot
 * call, AppState carries the quit and shown flags, and LiteNow receives the lite decisions. Work
 * that reads the store goes to the blocking pool through await_unit, whose continuation answers
 * through a copied Reply, while the window commands act on the shell and answer directly. The
 * states must be managed before calls arrive.
 */
#include "app/bridge_commands.h"

#include <future>
#include <memory>

#include "app/app_state.h"
#include "app/blocking.h"
#include "app/boot.h"
#include "app/bridge_sources.h"
#include "app/lite.h"
#include "app/shell_host.h"
#include "app/system_info.h"
#include "app/texts.h"

namespace till::app {

namespace {

// Reads the device key's state for the snapshot, waiting at most the sources' limit; a failure or
// the limit gives nothing. The read itself runs on the blocking pool and may outlive the wait.
std::optional<json::OrderedJson> read_device_limited(const AppHandle& app) {
  auto sources = bridge_sources(app);
  if (!sources->read_boot_device_key) return std::nullopt;
  // Shared with the continuation, which may set the value after the wait below has given up and
  // this function has returned.
  auto done = std::make_shared<std::promise<std::optional<json::OrderedJson>>>();
  auto result = done->get_future();
  await_unit(
      app.blocking(), [read = sources->read_boot_device_key] { return read(); },
      [done](UnitOutcome<Result<json::OrderedJson>> outcome) {
        // Two layers: the outer outcome says whether the unit completed, the inner result whether
        // the key was read.
        if (outcome && outcome->ok()) {
          done->set_value(std::move(*outcome).value());
        } else {
          done->set_value(std::nullopt);
        }
      });
  if (result.wait_for(sources->device_limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

void answer_snapshot(const AppHandle& app, const Reply& reply, BootSnapshot snapshot) {
  snapshot.device = read_device_limited(app);
  reply.ok(snapshot.to_json());
}

void boot_snapshot(Invocation& inv) {
  auto boot = inv.in.state<Boot>("bootState");
  // Taking empties the state, so of two calls at once at most one gets the prepared snapshot and
  // the other builds its own.
  if (auto prepared = boot->take()) {
    answer_snapshot(inv.app, inv.reply, std::move(*prepared));
    return;
  }
  // The unit and its continuation hold the application handle by reference, so it must outlive
  // them; the reply is copied because this function may return first.
  const AppHandle& app = inv.app;
  await_unit(
      app.blocking(), [&app] { return build_boot_snapshot(app); },
      [&app, reply = inv.reply](UnitOutcome<BootSnapshot> outcome) {
        if (!outcome) {
          reply.fail(texts::kBootNotRead);
          return;
        }
        answer_snapshot(app, reply, std::move(outcome).value());
      });
}

void decide_and_answer(const AppHandle& app, const Reply& reply, LiteMode mode,
                       std::optional<std::string> lite_perf) {
  LiteDecision d = decide_lite_mode(mode, system_info(app), lite_perf, app.clock().now_millis());
  // The decision is stored before the refresh and the answer; a store that fails does not change
  // the answer, which is built from d.
  if (auto lite = app.state<LiteNow>()) lite->store(d);
  auto sources = bridge_sources(app);
  if (sources->refresh_photos) sources->refresh_photos();
  reply.ok(d.to_json());
}

void lite_state(Invocation& inv) {
  auto mode_text = inv.in.opt<std::string>("mode");
  LiteMode mode =
      lite_mode_from_text(mode_text ? std::optional<std::string_view>(*mode_text) : std::nullopt);
  const AppHandle& app = inv.app;
  auto sources = bridge_sources(app);
  std::shared_ptr<LocalStoreReads> store = sources->local_store ? sources->local_store() : nullptr;
  if (!store) {
    decide_and_answer(app, inv.reply, mode, std::nullopt);
    return;
  }
  // A failed read and a unit that did not complete both count as no value.
  await_unit(
      app.blocking(), [store] { return store->read_meta_value("lite_perf"); },
      [&app, reply = inv.reply, mode](UnitOutcome<Result<std::optional<std::string>>> outcome) {
        std::optional<std::string> value;
        if (outcome && outcome->ok()) value = outcome->value().value();
        decide_and_answer(app, reply, mode, std::move(value));
      });
}

}  // namespace

void wire_bridge_commands(CommandTable& table) {
  table.wire("boot_snapshot", boot_snapshot);
  table.wire("lite_state", lite_state);
  table.wire("system_info", [](Invocation& inv) { inv.reply.ok(system_info(inv.app).to_json()); });
  table.wire("app_quit", [](Invocation& inv) {
    // Set before the shell quits, because the window refuses to close while the flag is false.
    inv.in.state<AppState>("state")->quitting.store(true);
    if (ShellHost* shell = inv.app.shell()) shell->quit(0);
    inv.reply.ok_null();
  });
  table.wire("window_show", [](Invocation& inv) {
    inv.in.state<AppState>("state")->window_shown.store(true);
    if (ShellHost* shell = inv.app.shell()) shell->show_window();
    inv.reply.ok_null();
  });
  table.wire("window_minimize", [](Invocation& inv) {
    if (ShellHost* shell = inv.app.shell()) shell->minimize_window();
    inv.reply.ok_null();
  });
  table.wire("window_fullscreen_default",
             [](Invocation& inv) { inv.reply.ok(json::OrderedJson(true)); });
}

void manage_bridge_states(AppHandle& app) {
  app.states().manage(std::make_shared<AppState>(), state_key::kState);
  app.states().manage(std::make_shared<Boot>(), state_key::kBootState);
  // Registered without a key: it is looked up by type.
  app.states().manage(std::make_shared<LiteNow>());
}

}  // namespace till::app
