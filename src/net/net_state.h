// NetState: the till's identity towards the cloud server and its one road there. It holds the
// shared HTTP client, the device key in memory (KeySlot) behind the key lock, the credential-store
// handle, the server-address provider, the on-revoked hook and the outcome hook.
// send_device_request is the pipeline every authorised request takes: it chooses the bearer under
// the key lock (loading the stored key, reusing or refreshing the access token, upgrading a legacy
// key), sends without the lock, renews once after a 401 "device_unauthorized" and tells the outcome
// hook. Shared by reference for the whole run; every function here may be called from any thread
// (they block their caller; run them on task or blocking threads, never on the window's thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/clock.h"
#include "core/events.h"
#include "core/result.h"
#include "core/secret.h"
#include "core/thread_pool.h"
#include "net/app_error.h"
#include "net/http_client.h"
#include "net/key_record.h"
#include "net/request.h"
#include "platform/credentials/key_store.h"

namespace till::net {

struct AccessToken {
  SecretString token;
  std::int64_t expires_at_ms = 0;  // wall clock
};

struct DeviceKey {
  KeyKind kind = KeyKind::Rotating;
  SecretString credential;  // the legacy token or the current refresh token
  std::string server;
  std::optional<AccessToken> access_token;
  std::optional<std::int64_t> next_upgrade_at;  // monotonic milliseconds; none: now
  // A renewed key the credential store refused: stored again before the next request.
  bool unsaved = false;
};

struct KeySlot {
  std::optional<DeviceKey> key;
  std::optional<std::string> revoked_reason;
  bool loaded = false;
};

// Timings of the key rules; the defaults are the production values.
struct NetTimings {
  std::int64_t refresh_margin_ms = 300000;            // reuse a token only with more left
  std::int64_t default_access_lifetime_ms = 1500000;  // when the answer gives none
  std::int64_t upgrade_retry_after_failure_ms = 300000;
  std::int64_t upgrade_retry_after_refusal_ms = 21600000;
  std::int64_t upgrade_delay_after_pairing_ms = 21600000;
  RequestLimits limits;
};

// What the outcome hook hears: the status of the answer given back, or the failure.
struct ServerOutcome {
  std::optional<std::uint16_t> status;
  std::optional<AppError> failure;
};

using ServerUrlProvider = std::function<std::optional<std::string>()>;
using RevokedHook = std::function<void(const std::string& reason)>;
using OutcomeHook = std::function<void(const std::string& path, const ServerOutcome& outcome)>;

struct NetOptions {
  HttpClientOptions http;
  NetTimings timings;
  const Clock* clock = nullptr;    // the system clocks when null
  ThreadPool* blocking = nullptr;  // credential-store work runs here; inline when null
};

class NetState {
 public:
  NetState(std::shared_ptr<HttpClient> client, std::shared_ptr<credentials::KeyStore> key_store,
           ServerUrlProvider server_url, std::string version, RevokedHook on_revoked,
           NetOptions options);

  HttpClient& client() { return *client_; }
  const std::string& version() const { return version_; }
  const Clock& clock() const { return *clock_; }
  const NetTimings& timings() const { return options_.timings; }
  credentials::KeyStore& key_store() { return *key_store_; }

  // The key lock: held while a bearer token is chosen, never while a request is sent.
  std::mutex key_lock;
  KeySlot slot;  // guarded by key_lock

  // Runs credential-store work on the blocking pool; nullopt when the unit did not complete.
  template <class F>
  auto run_blocking(F fn) -> std::optional<decltype(fn())> {
    if (options_.blocking) return options_.blocking->run(std::move(fn));
    try {
      return fn();
    } catch (...) {
      return std::nullopt;
    }
  }

  std::optional<std::string> server_url() const {
    return server_url_ ? server_url_() : std::nullopt;
  }
  void notify_revoked(const std::string& reason) {
    if (on_revoked_) on_revoked_(reason);
  }

  void set_outcome_hook(OutcomeHook hook);
  void tell_outcome(const std::string& path, const ServerOutcome& outcome);

 private:
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<credentials::KeyStore> key_store_;
  ServerUrlProvider server_url_;
  std::string version_;
  RevokedHook on_revoked_;
  NetOptions options_;
  const Clock* clock_;
  std::mutex hook_mu_;
  OutcomeHook outcome_hook_;
  bool outcome_hook_set_ = false;
};

// Builds the network state with its HTTP client; failure: "Сетевой клиент не создан: ...".
Result<std::shared_ptr<NetState>> new_net_state(std::shared_ptr<credentials::KeyStore> key_store,
                                                ServerUrlProvider server_url, std::string version,
                                                RevokedHook on_revoked, NetOptions options = {});

// The on-revoked hook the setup hands to new_net_state: writes the WARN line "refused by the
// server: " + reason (source "device key") and sends the window "device:revoked" {"reason": ..}.
RevokedHook make_revoked_notifier(std::shared_ptr<EventSink> events);

// Stores the hook unless one is stored already.
void set_outcome_hook(NetState& net, OutcomeHook hook);

// Sends one authorised request (see the header comment).
Result<RawAnswer, AppError> send_device_request(NetState& net, const ServerRequest& request);

// ---- The key rules; the functions below expect net.key_lock to be held by the caller. ----

// Reads the stored key into the slot unless it is loaded; failure: the text to report.
Status load_device_key(NetState& net);

struct Revoked {};
// A refresh that found the server unreachable (no answer, or a gateway's 502 to 504) and no
// cached token to fall back on: the caller gets `error`, and the connection picture hears
// `outcome` as it would for the request itself, so a till that starts without a network is seen
// offline at once.
struct Unreachable {
  AppError error;
  ServerOutcome outcome;
};
using BearerChoice = std::variant<SecretString, Revoked, AppError, Unreachable>;
BearerChoice select_bearer_token(NetState& net);

enum class RefreshOutcome { Refreshed, Unauthorized };
// A failed refresh; `outcome` is set when the token exchange says the server is unreachable.
struct RefreshFailure {
  AppError error;
  std::optional<ServerOutcome> outcome;
};
Result<RefreshOutcome, RefreshFailure> refresh_device_token(NetState& net);
void upgrade_legacy_key(NetState& net);
Result<void, AppError> store_device_key(NetState& net, const ParsedKey& key);
AccessToken make_access_token(const NetState& net, const KeyAnswer& answer);
void mark_device_revoked(NetState& net, const std::string& reason);

// The status and the whole body of POST /device/token.
struct TokenReply {
  std::uint16_t status = 0;
  std::string body;
};
Result<TokenReply, AppError> post_device_token(NetState& net, const std::string& body,
                                               const std::string& server,
                                               const SecretString* bearer);

// The text of the top-level "code" of a JSON body.
std::optional<std::string> error_code_of_body(std::string_view body);

// After a 401 "device_unauthorized" to a request sent with `used`: takes the key lock itself.
struct GiveBack401 {};
using Renewal = std::variant<SecretString, GiveBack401, AppError>;
Renewal renew_after_unauthorized(NetState& net, const SecretString& used);

}  // namespace till::net
