// Server connection rows: pairing, device status and forgetting, the request proxy and the window
// streams. Their bodies send over the network state and hand their credential-store work to the
// blocking pool themselves, so they run on the task thread (never as a blocking unit, which could
// wait on its own pool). The neighbours they reach (opened passes, the attendance key) are handed
// in as WindowHooks built from the states registered at start-up, the sync engine among them.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/commands/areas.h"
#include "app/commands/states.h"
#include "attendance/attendance.h"
#include "net/device.h"
#include "net/net_state.h"
#include "net/proxy.h"
#include "net/streams.h"
#include "net/window_hooks.h"
#include "pass_keys/pass_keys.h"
#include "sync/connection.h"

namespace till::app {

namespace {

// Builds the hooks afresh for each command that needs them. The closures hold the states by shared
// pointer, so they stay valid however long the network code keeps them. Throws when PassKeys or
// AttendanceStore is not registered.
net::WindowHooks window_hooks(const AppHandle& app) {
  auto keys = required_state<pass_keys::PassKeys>(app);
  auto attendance = required_state<attendance::AttendanceStore>(app);
  net::WindowHooks hooks;
  hooks.clear_pass_handles = [keys] { pass_keys::clear_pass_handles(*keys); };
  hooks.hold_login_pass_secret =
      [keys](const std::string& body) -> Result<std::string, net::AppError> {
    // The pass keys report plain text, while this hook must answer with a kind and a message, so
    // the text is wrapped under the kind "other".
    auto held = pass_keys::hold_login_pass_secret(*keys, body);
    if (!held) return fail(net::AppError{"other", held.error()});
    return std::move(held).value();
  };
  hooks.clear_attendance_key = [attendance] {
    return attendance::clear_attendance_key(*attendance);
  };
  hooks.apply_attendance_key = [attendance](const std::string& public_id,
                                            const SecretString& secret, std::uint32_t version) {
    // Goes through the take-over and not a plain save: a key with the id and version already held
    // is not written again.
    return attendance::take_attendance_key(*attendance, public_id, secret.view(), version);
  };
  // Unlike the two states above, the till and its engine may be absent. The hook then stays empty,
  // so whoever calls it has to check it first. The closure holds the engine alone and does not
  // keep the Till alive.
  if (auto till = app.state<Till>(); till && till->sync) {
    hooks.clear_revoked_and_wake_sync = [engine = till->sync] {
      sync::clear_revoked_and_wake_sync(*engine);
    };
  }
  return hooks;
}

// For errors that carry a kind besides the message. device_status and device_forget have just a
// text and use reply.fail instead.
void fail_with(const Reply& reply, const net::AppError& e) {
  reply.fail_app_error(e.kind, e.message);
}

}  // namespace

void wire_net_commands(CommandTable& table) {
  // net_request takes its input as a WindowRequest, which the table can build from the window's
  // JSON once this reader is registered.
  table.record_type<net::WindowRequest>(
      "WindowRequest", [](const json::Json& v) { return net::read_window_request(v); });

  table.wire("device_pair", [](Invocation& inv) {
    auto net_state = inv.in.state<net::NetState>("net");
    auto server = inv.in.take<std::string>("server");
    auto code = inv.in.take<std::string>("code");
    // The calls in these rows run to their end before the reply is given, which is why the rows
    // belong on the task thread.
    auto answer = net::device_pair(*net_state, window_hooks(inv.app), server, code);
    if (!answer) return fail_with(inv.reply, answer.error());
    inv.reply.ok_json(net::serialize_net_answer(answer.value()));
  });
  table.wire("device_status", [](Invocation& inv) {
    auto net_state = inv.in.state<net::NetState>("net");
    // Works on the network state alone, so no hooks are built and the row does not depend on the
    // pass or attendance states.
    auto status = net::device_status(*net_state);
    if (!status) return inv.reply.fail(status.error());
    inv.reply.ok_json(net::device_status_to_json(status.value()));
  });
  table.wire("device_forget", [](Invocation& inv) {
    auto net_state = inv.in.state<net::NetState>("net");
    // Takes the hooks because forgetting the device can concern the passes, the attendance key and
    // the sync, which live outside the network state.
    auto done = net::device_forget(*net_state, window_hooks(inv.app));
    if (!done) return inv.reply.fail(done.error());
    inv.reply.ok_null();
  });
  table.wire("net_request", [](Invocation& inv) {
    auto net_state = inv.in.state<net::NetState>("net");
    auto request = inv.in.take<net::WindowRequest>("request");
    auto answer = net::net_request(*net_state, window_hooks(inv.app), request);
    if (!answer) return fail_with(inv.reply, answer.error());
    inv.reply.ok_json(net::serialize_net_answer(answer.value()));
  });
  table.wire("net_stream_open", [](Invocation& inv) {
    auto net_state = inv.in.state<net::NetState>("net");
    auto streams = inv.in.state<net::Streams>("streams");
    auto path = inv.in.take<std::string>("path");
    auto headers = inv.in.take<Pairs>("headers");
    auto on_event = inv.in.take<std::shared_ptr<ChannelSender>>("onEvent");
    // The channel is handed over to the stream here. The reply carries just the outcome of
    // opening.
    auto answer = net::net_stream_open(*net_state, *streams, path, headers, std::move(on_event));
    if (!answer) return fail_with(inv.reply, answer.error());
    inv.reply.ok_json(net::stream_open_answer_to_json(answer.value()));
  });
  table.wire("net_stream_close", [](Invocation& inv) {
    auto streams = inv.in.state<net::Streams>("streams");
    // Needs no network state, since the id is enough to name the stream in Streams. There is no
    // failure branch: the page gets null whatever the id.
    net::net_stream_close(*streams, inv.in.get<std::uint64_t>("id"));
    inv.reply.ok_null();
  });
}

void manage_net_states(AppHandle& app) {
  // Opening and closing must work on the same Streams object, or an id given out by one would mean
  // nothing to the other. Hence one shared instance, registered as a state.
  app.states().manage(std::make_shared<net::Streams>(), state_key::kStreams);
}

}  // namespace till::app
