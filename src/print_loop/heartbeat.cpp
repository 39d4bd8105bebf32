// The heartbeat: every 10 s the till tells the server its version, printers, stations and
// backlog; the answer brings the server's clock and capabilities.
#include <fmt/format.h>

#include "core/iso_time.h"
#include "core/utf8.h"
#include "print_loop/print_loop.h"
#include "print_loop/texts.h"

namespace till::print_loop {

using json::Json;

// Builds the heartbeat request, sends it and folds the answer back into the shared Printing state.
// The loop sends without perf once per interval, or sooner when heartbeat_wake is notified;
// heartbeat_extras stores what the window reports, then either sends at once or leaves the sending
// to that loop. Both go through send_heartbeat, whose success ends in a new capability list,
// perhaps a new clock offset, and a HeartbeatAnswer event. The shared fields are read and written
// under state_mu, which is released before the network call and before emit.
Json build_heartbeat_body(Printing& p, const std::optional<Json>& perf) {
  PrintContext ctx = p.context();
  Json body = Json::object();
  body["appVersion"] = p.app_version;
  body["printerCount"] = ctx.printers.size();
  if (!ctx.printers.empty()) {
    StationSet set = collect_station_set(ctx.printers);
    body["stations"] = Json{{"ids", set.ids}, {"others", set.others}};
    Json entries = Json::array();
    // Held to the end of this block because the loop reads p.printers. The mutex is not recursive,
    // so the second lock on it below has to stay outside the block.
    std::lock_guard<std::mutex> l(p.state_mu);
    // Only the list is cut: with 25 printers, printerCount says 25 and stations cover all of them,
    // but 20 are described.
    for (std::size_t i = 0; i < ctx.printers.size() && i < 20; ++i) {
      const PrinterConfig& printer = ctx.printers[i];
      json::OrderedJson e = json::OrderedJson::object();
      e["id"] = utf8_prefix_chars(printer.id, 64);
      e["name"] = utf8_prefix_chars(printer.name, 100);
      auto it = p.printers.find(printer.id);
      if (it == p.printers.end()) {
        e["reason"] = nullptr;
        e["since"] = nullptr;
        e["state"] = "unknown";
      } else {
        const PrinterStatus& s = it->second;
        e["reason"] = s.reason ? json::OrderedJson(utf8_prefix_chars(*s.reason, 300))
                               : json::OrderedJson(nullptr);
        e["since"] = format_iso_time(s.since);
        e["state"] = s.state;
      }
      entries.push_back(Json(e));
    }
    body["printers"] = std::move(entries);
  }
  Extras stored;
  {
    std::lock_guard<std::mutex> l(p.state_mu);
    stored = p.extras;
  }
  // Both backlog fields come from one source. With 4 pending and no oldest time here and 9 stored
  // in the extras, the body says 4 and null; with neither source, both keys are left out.
  if (ctx.outbox_backlog) {
    body["outboxPending"] = ctx.outbox_backlog->pending;
    body["oldestPendingAt"] =
        ctx.outbox_backlog->oldest ? Json(*ctx.outbox_backlog->oldest) : Json(nullptr);
  } else if (stored.outbox_pending) {
    body["outboxPending"] = *stored.outbox_pending;
    body["oldestPendingAt"] =
        stored.oldest_pending_at ? Json(*stored.oldest_pending_at) : Json(nullptr);
  }
  if (stored.time_zone && !stored.time_zone->empty()) {
    body["printContext"] =
        Json{{"stationCount", stored.station_count.value_or(0)}, {"timeZone", *stored.time_zone}};
  }
  if (perf) body["perf"] = *perf;
  return body;
}

std::optional<HeartbeatRead> read_heartbeat_answer(std::string_view body, std::int64_t now_ms) {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  HeartbeatRead read;
  read.value = std::move(parsed).value();
  // Without a string serverTime the offset stays empty, which the caller takes as "keep the one we
  // have".
  if (const Json* t = json::find_key(read.value, "serverTime"); t && t->is_string()) {
    read.offset = server_clock_offset_ms(t->get<std::string>(), now_ms);
  }
  if (const Json* caps = json::find_key(read.value, "capabilities"); caps && caps->is_array()) {
    for (const auto& c : *caps) {
      if (c.is_string()) read.capabilities.push_back(c.get<std::string>());
    }
  }
  return read;
}

Result<Json, net::AppError> send_heartbeat(Printing& p, const std::optional<Json>& perf) {
  net::ServerRequest request;
  request.method = "POST";
  request.path = "/device/heartbeat";
  request.headers = {{"accept", "application/json"}};
  request.body = json::write_canonical(build_heartbeat_body(p, perf));
  request.cls = net::RequestClass::Read;
  auto raw = net::send_device_request(*p.net, request);
  if (!raw) return fail(std::move(raw).error());
  auto answer = net::read_server_response(std::move(raw).value());
  if (!answer) return fail(std::move(answer).error());
  // Tested before the general range check, since only this status marks the till as revoked.
  if (answer->status == 401) {
    set_loop_status(p, "revoked");
    return fail(net::AppError{"unauthorized", texts::kHeartbeatUnpaired});
  }
  if (answer->status < 200 || answer->status > 299) {
    return fail(net::AppError{net::kind::kOther,
                              texts::kHeartbeatRefused + std::to_string(answer->status)});
  }
  auto read = read_heartbeat_answer(answer->body, p.now_ms());
  if (!read) return fail(net::AppError{net::kind::kOther, texts::kHeartbeatBadAnswer});
  Json value = std::move(read->value);
  {
    std::lock_guard<std::mutex> l(p.state_mu);
    if (read->offset) p.server_offset_ms = read->offset;
    // Replaced whole, unlike the offset: an answer without capabilities empties the list.
    p.capabilities = std::move(read->capabilities);
  }
  if (value.is_object()) value["perfSent"] = perf.has_value();
  p.emit(HeartbeatAnswer{value});
  return value;
}

void run_heartbeat_loop(Printing& p, std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto sent = send_heartbeat(p, std::nullopt);
    if (!sent) {
      const auto& e = sent.error();
      // A failed send does not end the loop. "unauthorized" is not logged, as send_heartbeat has
      // already set the status for it.
      if (e.kind == net::kind::kNotPaired) {
        set_loop_status(p, "notPaired");
      } else if (e.kind != "unauthorized") {
        p.env.log(LogLevel::Warn, texts::kHeartbeatLogSource, e.message);
      }
    }
    p.heartbeat_wake.wait_for(stop, p.config.heartbeat_interval);
  }
}

Result<Json, net::AppError> heartbeat_extras(Printing& p, Extras extras, bool send_now) {
  // Taken out before the extras are stored, so perf goes with one heartbeat and is not repeated by
  // later ones.
  std::optional<Json> perf = std::move(extras.perf);
  extras.perf.reset();
  bool changed = false;
  {
    std::lock_guard<std::mutex> l(p.state_mu);
    // Has to be compared before the move below overwrites the old values.
    changed =
        p.extras.time_zone != extras.time_zone || p.extras.station_count != extras.station_count;
    // Three cases: absent leaves the pause as it is, true starts it again from now, false ends it.
    if (extras.claim_paused) {
      if (*extras.claim_paused) {
        p.claim_paused_at = std::chrono::steady_clock::now();
      } else {
        p.claim_paused_at.reset();
      }
    }
    p.extras = std::move(extras);
  }
  if (send_now || perf) return send_heartbeat(p, perf);
  if (changed) p.heartbeat_wake.notify();
  p.claim_wake.notify();
  return Json(nullptr);
}

}  // namespace till::print_loop
