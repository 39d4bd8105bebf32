/*
 * Pairs the till with a server, reports the pairing facts and forgets the pairing. device_pair
 * exchanges a code for a key, writes the key record, fills net.slot, and only then runs the window
 * hooks and returns the answer without its tokens. The status functions read the same slot after
 * loading it, and device_forget empties it once the stored key is gone. The code here reads and
 * writes the slot under net.key_lock.
 */
#include "net/device.h"

#include "applog/applog.h"
#include "net/json_io.h"
#include "net/texts.h"

namespace till::net {

std::string device_status_to_json(const DeviceStatus& status) {
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? quote_json(*v) : std::string("null");
  };
  return std::string("{\"paired\":") + (status.paired ? "true" : "false") +
         ",\"server\":" + text_or_null(status.server) + ",\"key\":" + text_or_null(status.key) +
         ",\"revoked\":" + text_or_null(status.revoked) + "}";
}

namespace {

// Reads the slot, so the caller must hold key_lock. The revocation reason is copied whether or not
// there is a key: a till can be paired and revoked at once.
DeviceStatus status_of(const KeySlot& slot) {
  DeviceStatus status;
  if (slot.key) {
    status.paired = true;
    status.server = slot.key->server;
    status.key = slot.key->kind == KeyKind::Rotating ? "rotating" : "legacy";
  }
  status.revoked = slot.revoked_reason;
  return status;
}

// Members of a key answer the window never receives: every token and its lifetime.
constexpr const char* kTokenMembers[] = {"token", "accessToken", "refreshToken", "accessExpiresAt",
                                         "accessExpiresInSec"};

}  // namespace

Result<NetAnswer, AppError> device_pair(NetState& net, const WindowHooks& hooks,
                                        const std::string& server, const std::string& code) {
  auto address = normalize_server_url(server);
  if (!address) return fail(AppError{kind::kRefused, std::move(address).error()});

  Json body = Json::object();
  body["appVersion"] = net.version();
  body["code"] = code;
  // Asks for a rotating key, but the answer decides: without a refresh token the key is kept as
  // legacy.
  body["rotating"] = true;
  ServerRequest request;
  request.method = "POST";
  request.path = "/device/pair";
  request.cls = RequestClass::Write;
  request.headers = {{"accept", "application/json"}};
  request.body = write_json(body);
  auto sent =
      build_and_send_request(net.client(), *address, request, nullptr, net.timings().limits);
  if (!sent) return fail(std::move(sent).error());
  // The status and headers are read first, because open_body then takes the response over.
  RawAnswer raw;
  raw.status = (*sent)->status();
  raw.headers = (*sent)->headers();
  raw.open_body = std::move(sent).value();
  raw.bytes_out = request.body->size();
  auto read = read_server_response(std::move(raw));
  if (!read) return fail(std::move(read).error());
  NetAnswer answer = std::move(read).value();
  // A refusal such as 404 for an unknown code is returned as an answer, not an error, and leaves
  // the present key and the hooks untouched.
  if (answer.status < 200 || answer.status > 299) return answer;

  auto parsed = parse_json(answer.body);
  if (!parsed) return fail(AppError{kind::kOther, texts::kBadPairAnswer});
  auto key_answer = key_answer_from_value(*parsed);
  if (!key_answer) return fail(AppError{kind::kOther, texts::kBadPairAnswer});

  DeviceKey key;
  key.server = *address;
  if (key_answer->refresh_token) {
    key.kind = KeyKind::Rotating;
    key.credential = *key_answer->refresh_token;
    key.access_token = make_access_token(net, *key_answer);
  } else {
    key.kind = KeyKind::Legacy;
    key.credential = key_answer->access_token;
  }
  {
    std::lock_guard<std::mutex> lock(net.key_lock);
    // The record is written before the slot changes, so a failed write returns with the slot as it
    // was.
    auto stored = store_device_key(net, ParsedKey{key.kind, key.credential, key.server});
    if (!stored) return fail(std::move(stored).error());
    key.next_upgrade_at =
        net.clock().monotonic_millis() + net.timings().upgrade_delay_after_pairing_ms;
    net.slot.key = std::move(key);
    net.slot.revoked_reason.reset();
    net.slot.loaded = true;
  }
  // The window never holds the device's credentials: every token member leaves the answer, the
  // long-lived token of a legacy answer named "accessToken" included. An answer in the array form
  // holds nothing but the tokens and their lifetime, so none of its elements stays.
  if (parsed->is_object()) {
    for (const char* member : kTokenMembers) parsed->erase(member);
  } else if (parsed->is_array()) {
    parsed->clear();
  }
  // The old text still holds the tokens, so it moves into a SecretString before the stripped text
  // takes its place.
  SecretString wipe_body(std::move(answer.body));
  answer.body = write_json(*parsed);
  parsed->clear();

  // The hooks run after key_lock is released and the key is in place; any of them may be unset.
  if (hooks.clear_pass_handles) hooks.clear_pass_handles();
  if (hooks.clear_revoked_and_wake_sync) hooks.clear_revoked_and_wake_sync();
  if (hooks.clear_attendance_key) {
    (void)net.run_blocking([&hooks] { return hooks.clear_attendance_key(); });
  }
  return answer;
}

Result<DeviceStatus, std::string> device_status(NetState& net) {
  std::lock_guard<std::mutex> lock(net.key_lock);
  if (auto loaded = load_device_key(net); !loaded) return fail(std::move(loaded).error());
  return status_of(net.slot);
}

Result<DeviceStatus, std::string> read_boot_device_key(NetState& net) {
  // The same facts as device_status; the start-up snapshot bounds the wait itself.
  return device_status(net);
}

Status device_forget(NetState& net, const WindowHooks& hooks) {
  if (hooks.clear_pass_handles) hooks.clear_pass_handles();
  if (hooks.clear_attendance_key) {
    auto cleared = net.run_blocking([&hooks] { return hooks.clear_attendance_key(); });
    // A hook call that does not complete, for example because it throws, stops here with the till
    // key kept. An error the hook returns is only logged.
    if (!cleared) return fail(texts::kAttendanceNotDeleted);
    if (!cleared->ok()) log_warn(texts::kLogAttendance, cleared->error());
  }
  std::lock_guard<std::mutex> lock(net.key_lock);
  auto removed = net.run_blocking([&net] { return net.key_store().remove(); });
  // Both the failed run and the store's own error leave the slot alone, so the till still counts
  // as paired.
  if (!removed) return fail(texts::kKeyDeleteFailed);
  if (!removed->ok()) return fail(std::move(*removed).error());
  net.slot.key.reset();
  net.slot.revoked_reason.reset();
  // Loaded without a key means known to be unpaired, so the next status needs no store read.
  net.slot.loaded = true;
  return {};
}

}  // namespace till::net
