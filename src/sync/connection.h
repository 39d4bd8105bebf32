// The connection picture of the sync engine: server outcomes and order-stream contacts move the
// mode between online, offline and syncing; the offline probe asks GET /device/me every probe
// interval while offline; the failure texts in Russian and Kazakh; and the reads and writes the
// heartbeat and pairing use. Any thread; the probe runs on a loop thread of the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "json/json.h"
#include "net/app_error.h"
#include "net/net_state.h"
#include "sync/sync_engine.h"

namespace till::sync {

// The outcome hook's body: a 502/503/504 answer or a transport failure is a failed contact
// (soft for "/device/heartbeat"), any other answer a contact; other failure kinds change nothing.
void record_server_outcome(SyncEngine& engine, const std::string& path,
                           const net::ServerOutcome& outcome);
// A piece of order-stream data arrived.
void record_server_contact(SyncEngine& engine);
// The order stream lost its connection; a soft failure with this text.
void record_contact_failure(SyncEngine& engine, const std::string& text);

// True for the failure kinds that say the server could not be reached: timeout, connect, dns,
// tls, other.
bool is_transport_kind(const std::string& kind);

// "Сервер не ответил вовремя" for a timeout, else "Нет связи с сервером (message)"; Kazakh forms
// by the till's message-language flag.
std::string server_unreachable_text(bool kazakh, const net::AppError& failure);
// "Сервер недоступен (status)" / "Сервер уақытша істемейді (status)".
std::string format_server_unavailable(bool kazakh, std::uint16_t status);

// After a successful pairing: clears the revoked flag, zeroes the failure count and wakes the
// push loop. Publishes nothing.
void clear_revoked_and_wake_sync(SyncEngine& engine);

// Heartbeat hooks. True while the first push pass after the connection came back has not ended;
// false when the engine is not started.
bool sync_is_syncing(SyncEngine& engine);
// (pending, oldest pending time as ISO text or none); none when the engine is not started.
std::optional<std::pair<std::uint64_t, std::optional<std::string>>> read_outbox_backlog(
    SyncEngine& engine);
// Sets the server offset from the answer's "serverTime" (an ISO text); anything else changes
// nothing.
void note_server_time(SyncEngine& engine, const json::Json& answer);

// The probe loop; returns when stop is requested.
void run_offline_probe_loop(SyncEngine& engine, std::stop_token stop);

}  // namespace till::sync
