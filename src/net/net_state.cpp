/*
 * Picks a bearer token for each device request, sends the request and repeats it at most once with
 * a renewed token. Control runs from send_device_request through select_bearer_token, which loads,
 * refreshes or upgrades the key in net.slot, to send_with_renewal and back to the outcome hook.
 * The slot is the shared state: token choice and renewal change it under net.key_lock, while the
 * device request itself travels on copies of the token and server. Token exchanges do run inside
 * the lock, so other callers wait and then find the new token.
 */
#include "net/net_state.h"

#include "applog/applog.h"
#include "net/json_io.h"
#include "net/texts.h"

namespace till::net {

// The clock is held as a plain pointer, so a clock passed in the options must outlive this object.
NetState::NetState(std::shared_ptr<HttpClient> client,
                   std::shared_ptr<credentials::KeyStore> key_store, ServerUrlProvider server_url,
                   std::string version, RevokedHook on_revoked, NetOptions options)
    : client_(std::move(client)),
      key_store_(std::move(key_store)),
      server_url_(std::move(server_url)),
      version_(std::move(version)),
      on_revoked_(std::move(on_revoked)),
      options_(options),
      clock_(options.clock ? options.clock : &system_clock()) {}

// The first call wins, and even an empty hook uses up the one chance, because the flag and not the
// hook itself is tested.
void NetState::set_outcome_hook(OutcomeHook hook) {
  std::lock_guard<std::mutex> l(hook_mu_);
  if (outcome_hook_set_) return;
  outcome_hook_ = std::move(hook);
  outcome_hook_set_ = true;
}

// Copies the hook under its mutex and calls the copy after release, so a slow hook holds up nobody
// and may itself call back into this object's hook functions.
void NetState::tell_outcome(const std::string& path, const ServerOutcome& outcome) {
  OutcomeHook hook;
  {
    std::lock_guard<std::mutex> l(hook_mu_);
    hook = outcome_hook_;
  }
  if (hook) hook(path, outcome);
}

Result<std::shared_ptr<NetState>> new_net_state(std::shared_ptr<credentials::KeyStore> key_store,
                                                ServerUrlProvider server_url, std::string version,
                                                RevokedHook on_revoked, NetOptions options) {
  // The version is still needed for the state below, so it is passed here without a move.
  auto client = HttpClient::build(version, options.http);
  if (!client) return fail(std::move(client).error());
  return std::make_shared<NetState>(std::move(client).value(), std::move(key_store),
                                    std::move(server_url), std::move(version),
                                    std::move(on_revoked), options);
}

RevokedHook make_revoked_notifier(std::shared_ptr<EventSink> events) {
  // The log line is written even when there is no event sink; only the window event depends on it.
  return [events = std::move(events)](const std::string& reason) {
    log_warn(texts::kLogDeviceKey, texts::kLogRefusedByServer + reason);
    Json payload = Json::object();
    payload["reason"] = reason;
    if (events) events->emit("device:revoked", write_json(payload));
  };
}

void set_outcome_hook(NetState& net, OutcomeHook hook) { net.set_outcome_hook(std::move(hook)); }

// ---- Key rules ----

Status load_device_key(NetState& net) {
  if (net.slot.loaded) return {};
  auto read = net.run_blocking([&net] { return net.key_store().load(); });
  if (!read) return fail(texts::kKeyReadFailed);
  if (!read->ok()) return fail(std::move(*read).error());
  std::optional<DeviceKey> key;
  // A missing or unusable record is not an error: the slot ends up loaded with no key, and later
  // requests are answered as not paired without another read.
  if (const auto& text = read->value(); text.has_value()) {
    if (auto parsed = parse_device_key_record(text->view(), net.server_url())) {
      key.emplace();
      key->kind = parsed->kind;
      key->credential = std::move(parsed->token);
      key->server = std::move(parsed->server);
    }
  }
  net.slot.key = std::move(key);
  net.slot.revoked_reason.reset();
  net.slot.loaded = true;
  return {};
}

// Touches only the credential store, never the slot, so each caller decides what memory should
// hold when saving fails.
Result<void, AppError> store_device_key(NetState& net, const ParsedKey& key) {
  SecretString record = serialize_device_key_record(key);
  auto stored = net.run_blocking([&net, &record] { return net.key_store().save(record); });
  if (!stored) return fail(AppError{kind::kStore, texts::kKeySaveFailed});
  if (!stored->ok()) return fail(AppError{kind::kStore, std::move(*stored).error()});
  return {};
}

// The expiry is wall-clock time in milliseconds. At now = 1000000 an answer of 60 seconds gives
// 1060000; a missing, zero or negative lifetime falls back to the default, giving 2500000 with
// 1500000 ms.
AccessToken make_access_token(const NetState& net, const KeyAnswer& answer) {
  std::int64_t now = net.clock().now_millis();
  std::int64_t lifetime = net.timings().default_access_lifetime_ms;
  if (answer.access_expires_in_sec && *answer.access_expires_in_sec > 0) {
    lifetime = *answer.access_expires_in_sec * 1000;
  }
  return AccessToken{answer.access_token, now + lifetime};
}

// Runs under the key lock, and so does the hook it calls: a hook that took key_lock again would
// deadlock. The access token is dropped on each call, but only the first reason is kept and
// announced.
void mark_device_revoked(NetState& net, const std::string& reason) {
  if (net.slot.key) net.slot.key->access_token.reset();
  if (net.slot.revoked_reason) return;
  net.slot.revoked_reason = reason;
  net.notify_revoked(reason);
}

// An unreadable body, a non-object, and a missing or non-string code all give nullopt, so callers
// can compare or substitute without handling errors.
std::optional<std::string> error_code_of_body(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto code = parsed->find("code");
  if (code == parsed->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

// An HTTP status of any kind counts as success here; an error means that sending or reading broke
// down. The refresh grant passes a null bearer because its token is in the body, while the legacy
// grant authorises itself with the bearer.
Result<TokenReply, AppError> post_device_token(NetState& net, const std::string& body,
                                               const std::string& server,
                                               const SecretString* bearer) {
  ServerRequest request;
  request.method = "POST";
  request.path = "/device/token";
  request.cls = RequestClass::Write;
  request.headers = {{"accept", "application/json"}};
  request.body = body;
  auto sent = build_and_send_request(net.client(), server, request, bearer, net.timings().limits);
  if (!sent) return fail(std::move(sent).error());
  auto read = (*sent)->read_all();
  if (!read) return fail(read.error().to_app_error());
  return TokenReply{(*sent)->status(), std::move(read).value()};
}

namespace {

// Writes a renewed key kept only in memory; a failure is logged and tried again later.
void save_unsaved_key(NetState& net) {
  // A reference into the slot, so clearing `unsaved` below takes effect there and ends the
  // retries.
  auto& key = net.slot.key;
  if (!key || !key->unsaved) return;
  auto stored = store_device_key(net, ParsedKey{key->kind, key->credential, key->server});
  if (stored) {
    key->unsaved = false;
  } else {
    log_warn(texts::kLogDeviceKey, texts::kLogRefreshNotStored);
  }
}

}  // namespace

// Exchanges the refresh token for a new pair and replaces the key in the slot. Any 401 marks the
// device revoked; every other failure leaves the slot untouched, so a cached access token can
// still serve.
Result<RefreshOutcome, RefreshFailure> refresh_device_token(NetState& net) {
  auto& key = net.slot.key;
  if (!key || key->kind != KeyKind::Rotating)
    return fail(RefreshFailure{AppError{kind::kNotPaired, texts::kNotPaired}, std::nullopt});
  Json body = Json::object();
  body["appVersion"] = net.version();
  body["grant"] = "refresh";
  body["refreshToken"] = key->credential.reveal();
  SecretString text(write_json(body));
  // The JSON tree holds a plain copy of the refresh token and is emptied once the text is written.
  body.clear();
  auto reply = post_device_token(net, text.reveal(), key->server, nullptr);
  if (!reply) {
    AppError error = std::move(reply).error();
    ServerOutcome outcome{std::nullopt, error};
    return fail(RefreshFailure{std::move(error), std::move(outcome)});
  }
  if (reply->status == 401) {
    mark_device_revoked(net, error_code_of_body(reply->body).value_or("device_unauthorized"));
    return RefreshOutcome::Unauthorized;
  }
  if (reply->status < 200 || reply->status > 299) {
    std::optional<ServerOutcome> outcome;
    // Only a gateway's 502 to 504 counts as an unreachable server. A 500, for example, proves that
    // something answered, so it fails without an outcome.
    if (reply->status >= 502 && reply->status <= 504) {
      outcome = ServerOutcome{reply->status, std::nullopt};
    }
    return fail(RefreshFailure{
        AppError{kind::kOther, texts::kRefreshHttp + std::to_string(reply->status)}, outcome});
  }
  auto answer = deserialize_key_answer(reply->body);
  // Must follow the parsing, since the move empties the body that the answer is read from.
  SecretString wipe_body(std::move(reply->body));
  if (!answer || !answer->refresh_token) {
    return fail(RefreshFailure{AppError{kind::kOther, texts::kRefreshBadAnswer}, std::nullopt});
  }
  // The server has already retired the old refresh token, so the new one is kept in memory even
  // when the credential store refuses it; it is stored again before the next request.
  ParsedKey renewed{KeyKind::Rotating, *answer->refresh_token, key->server};
  auto stored = store_device_key(net, renewed);
  key->kind = KeyKind::Rotating;
  key->credential = *answer->refresh_token;
  key->access_token = make_access_token(net, *answer);
  key->unsaved = !stored.ok();
  if (!stored) log_warn(texts::kLogDeviceKey, texts::kLogRefreshNotStored);
  return RefreshOutcome::Refreshed;
}

// Reports nothing to the caller: success shows as a Rotating key, and otherwise the legacy key
// stays in use with a time for the next try. No status marks the device revoked here, not even
// 401.
void upgrade_legacy_key(NetState& net) {
  auto& key = net.slot.key;
  if (!key || key->kind != KeyKind::Legacy) return;
  const auto& t = net.timings();
  // Monotonic time keeps the wait independent of wall-clock changes. It is taken before the
  // exchange: from 1000000, the default waits allow the next try at 1300000 after a failure and at
  // 22600000 after a refusal.
  std::int64_t mono = net.clock().monotonic_millis();
  Json body = Json::object();
  body["appVersion"] = net.version();
  body["grant"] = "legacy";
  auto reply = post_device_token(net, write_json(body), key->server, &key->credential);
  if (!reply) {
    key->next_upgrade_at = mono + t.upgrade_retry_after_failure_ms;
    return;
  }
  if (reply->status < 200 || reply->status > 299) {
    key->next_upgrade_at = mono + t.upgrade_retry_after_refusal_ms;
    return;
  }
  auto answer = deserialize_key_answer(reply->body);
  SecretString wipe_body(std::move(reply->body));
  if (!answer || !answer->refresh_token) {
    key->next_upgrade_at = mono + t.upgrade_retry_after_refusal_ms;
    return;
  }
  auto stored =
      store_device_key(net, ParsedKey{KeyKind::Rotating, *answer->refresh_token, key->server});
  // Unlike a refresh, an upgrade that cannot be stored is not adopted in memory; the slot stays on
  // the legacy token and a later try asks again.
  if (!stored) {
    log_warn(texts::kLogDeviceKey, texts::kLogUpgradeNotStored);
    key->next_upgrade_at = mono + t.upgrade_retry_after_failure_ms;
    return;
  }
  key->kind = KeyKind::Rotating;
  key->credential = *answer->refresh_token;
  key->access_token = make_access_token(net, *answer);
  key->next_upgrade_at.reset();
  log_info(texts::kLogDeviceKey, texts::kLogUpgraded);
}

// Needs the key lock. The order matters: loading comes first because it fills the slot, and a
// revoked device is turned away before any network traffic.
BearerChoice select_bearer_token(NetState& net) {
  if (auto loaded = load_device_key(net); !loaded) {
    return AppError{kind::kStore, std::move(loaded).error()};
  }
  if (net.slot.revoked_reason) return Revoked{};
  auto& key = net.slot.key;
  if (!key) return AppError{kind::kNotPaired, texts::kNotPaired};
  save_unsaved_key(net);
  std::int64_t now = net.clock().now_millis();
  if (key->kind == KeyKind::Rotating) {
    // The comparison is strict: with a margin of 300000 ms, a token with 300001 ms left is reused
    // and one with exactly 300000 is refreshed.
    if (key->access_token &&
        key->access_token->expires_at_ms - now > net.timings().refresh_margin_ms) {
      return key->access_token->token;
    }
    auto refreshed = refresh_device_token(net);
    if (refreshed) {
      if (*refreshed == RefreshOutcome::Unauthorized) return Revoked{};
      return key->access_token->token;
    }
    // The margin no longer counts once the refresh has failed: a token with 120000 ms left is
    // still valid and lets the request go out.
    if (key->access_token && key->access_token->expires_at_ms > now) {
      return key->access_token->token;
    }
    RefreshFailure failure = std::move(refreshed).error();
    if (failure.outcome) return Unreachable{std::move(failure.error), std::move(*failure.outcome)};
    return std::move(failure.error);
  }
  // An unset time means that an upgrade is due now.
  if (!key->next_upgrade_at || *key->next_upgrade_at <= net.clock().monotonic_millis()) {
    upgrade_legacy_key(net);
  }
  // The kind is tested again because the upgrade may just have changed it; if not, the legacy
  // token itself is the bearer.
  if (key->kind == KeyKind::Rotating && key->access_token) return key->access_token->token;
  return key->credential;
}

// The mutex is not recursive, so the caller must not hold the key lock.
Renewal renew_after_unauthorized(NetState& net, const SecretString& used) {
  std::lock_guard<std::mutex> lock(net.key_lock);
  auto& key = net.slot.key;
  if (!key || key->kind != KeyKind::Rotating) return GiveBack401{};
  // Several requests can get a 401 for the same old token. The first one in renews it; the others
  // find a token different from the one they used and take it without a second exchange.
  if (key->access_token && !(key->access_token->token == used) &&
      key->access_token->expires_at_ms > net.clock().now_millis()) {
    return key->access_token->token;
  }
  auto refreshed = refresh_device_token(net);
  if (!refreshed) return std::move(refreshed).error().error;
  // The refresh has already marked the device revoked, so the caller only needs its original 401
  // back.
  if (*refreshed == RefreshOutcome::Unauthorized) return GiveBack401{};
  return key->access_token->token;
}

// ---- The pipeline ----

namespace {

// The body is left open in the answer for the caller to read; only status and headers are taken
// here.
Result<RawAnswer, AppError> send_once(NetState& net, const std::string& server,
                                      const ServerRequest& request, const SecretString& token,
                                      std::uint64_t bytes_out) {
  auto sent = build_and_send_request(net.client(), server, request, &token, net.timings().limits);
  if (!sent) return fail(std::move(sent).error());
  RawAnswer answer;
  answer.status = (*sent)->status();
  answer.headers = (*sent)->headers();
  answer.open_body = std::move(sent).value();
  answer.bytes_out = bytes_out;
  return answer;
}

Result<RawAnswer, AppError> send_with_renewal(NetState& net, const std::string& server,
                                              const ServerRequest& request,
                                              const SecretString& token) {
  std::uint64_t bytes_out = request.body ? request.body->size() : 0;
  auto first = send_once(net, server, request, token, bytes_out);
  if (!first || first->status != 401) return first;
  // The code that decides on renewal is in the body, and reading uses up the stream. The text
  // therefore moves to read_body, so a 401 handed back still carries it.
  auto body = first->open_body->read_all();
  if (!body) return fail(body.error().to_app_error());
  first->open_body.reset();
  first->read_body = std::move(body).value();
  if (error_code_of_body(*first->read_body) != "device_unauthorized") return first;
  auto renewal = renew_after_unauthorized(net, token);
  if (std::holds_alternative<GiveBack401>(renewal)) return first;
  if (auto* error = std::get_if<AppError>(&renewal)) return fail(std::move(*error));
  // The second answer is final: another 401 goes back as it is, which rules out a loop. bytes_out
  // stays the size of one body even though it was sent twice.
  return send_once(net, server, request, std::get<SecretString>(renewal), bytes_out);
}

}  // namespace

Result<RawAnswer, AppError> send_device_request(NetState& net, const ServerRequest& request) {
  SecretString token;
  std::string server;
  std::optional<Unreachable> outcome_before_sending;
  {
    std::lock_guard<std::mutex> lock(net.key_lock);
    BearerChoice choice = select_bearer_token(net);
    if (std::holds_alternative<Revoked>(choice)) {
      // This return and the next leave without telling the outcome hook, since neither a revoked
      // device nor an error without an outcome says anything about the connection.
      return revoked_answer(net.slot.revoked_reason.value_or("device_unauthorized"));
    }
    if (auto* error = std::get_if<AppError>(&choice)) return fail(std::move(*error));
    if (auto* unreachable = std::get_if<Unreachable>(&choice)) {
      outcome_before_sending = std::move(*unreachable);
    } else {
      token = std::move(std::get<SecretString>(choice));
      // Copied under the lock together with the token, so both belong to the same key even if the
      // slot changes while the request is under way.
      server = net.slot.key->server;
    }
  }
  if (outcome_before_sending) {
    // Told after the key lock is released, like the outcome of a request that was sent.
    net.tell_outcome(request.path, outcome_before_sending->outcome);
    return fail(std::move(outcome_before_sending->error));
  }
  auto result = send_with_renewal(net, server, request, token);
  // The hook hears only the final result: a 401 that was renewed and then answered with 200 is
  // reported as 200.
  ServerOutcome outcome;
  if (result) {
    outcome.status = result->status;
  } else {
    outcome.failure = result.error();
  }
  net.tell_outcome(request.path, outcome);
  return result;
}

}  // namespace till::net
