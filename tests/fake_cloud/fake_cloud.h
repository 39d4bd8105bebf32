// FakeCloud: the cloud server the till's tests talk to. HTTPS on 127.0.0.1 with a certificate from
// a per-run test CA; implements pairing codes, rotating refresh tokens (a used refresh token stops
// working), expiring access tokens, legacy tokens and their upgrade, 401 "device_unauthorized",
// /device/me, the heartbeat, operations de-duplicated by idempotency key, order-number blocks and
// the order stream as server-sent events with ids. Every endpoint can be scripted per call
// (status, body, delay, an answer held back, a stalled body, a dropped connection) and every
// request is logged.
// Runs in-process (this class) or as the program fake-cloud. All members are thread-safe.
// Print jobs, pre-bills, their reports and the heartbeat's answer live in PrintModel; the menu and
// the price rule of quotes and orders in MenuModel; the attendance key and page in AttendanceModel;
// waiter phones in PhoneModel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "attendance_model.h"
#include "menu_model.h"
#include "order_model.h"
#include "phone_model.h"
#include "print_model.h"
#include "sync_model.h"

namespace till::fake_cloud {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One scripted answer. It is used instead of the built-in behaviour for `times` matching calls.
struct Scripted {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Headers headers;
  std::chrono::milliseconds delay{0};
  // Logs the request and answers nothing (not even the status) until release_stalls() or the
  // server stops (then 503), so that a test keeps a call in flight for as long as it needs. A
  // release_stalls() after the request shows in the log always lets it go.
  bool hold = false;
  // Sends `body` and then nothing more until release_stalls() or the server stops; then closes.
  bool stall = false;
  // Announces more bytes than it sends and closes the connection after `body`.
  bool drop = false;
  // Sends `body` chunked, without a Content-Length.
  bool chunked = false;
  // Declares this Content-Length (larger than the body) and closes after `body`.
  std::optional<std::size_t> declared_length;
  std::size_t times = 1;
};

// A plain scripted answer with this status and body.
inline Scripted reply(int status, std::string body) {
  Scripted s;
  s.status = status;
  s.body = std::move(body);
  return s;
}

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query as received
  std::string path;    // without the query
  Headers headers;     // names lower-case, in arrival order
  std::string body;
  std::int64_t at_ms = 0;  // arrival, milliseconds since the epoch (the machine's clock)
  int status = 0;          // the status answered, 0 while the answer is still being made
  std::uint64_t seq = 0;   // the request's number since the fake started
  int peer_port = 0;       // the port of the connection's other end (the client, or a proxy)
  // The first value of a header, or nullopt.
  std::optional<std::string> header(const std::string& lower_name) const;
};

enum class PairMode {
  Rotating,             // answers accessToken + refreshToken
  Legacy,               // answers {"token": long-lived token}
  LegacyAsAccessToken,  // answers {"accessToken": long-lived token} without a refresh token
};

struct Options {
  int port = 0;        // 0: a free port
  std::string ca_out;  // where to write the CA PEM; empty: a temporary file
  std::int64_t access_ttl_sec = 1500;
  // Serves the control routes under /__fake/ (for tests in another process): pairing-code,
  // script, script-clear, order-event, revoke, restore, expire-access, release-stalls,
  // close-streams, log, clear-log, for the sync model op-outcome, after-apply, server-time,
  // business-day, stream-piece, stream-resume-answers and applied, and the print model's print-job,
  // print-precheck, print-raw, print-settings, print-drop and print-state, attendance,
  // phone-scan and phones. The program fake-cloud turns them on.
  bool control = false;
};

class FakeCloud {
 public:
  explicit FakeCloud(Options options = {});  // listens at once; throws when it cannot
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "https://127.0.0.1:PORT"
  const std::string& ca_file() const { return ca_file_; }

  // Pairing and keys.
  void add_pairing_code(const std::string& code, PairMode mode = PairMode::Rotating);
  // Installs a device directly; returns its refresh token (rotating) or legacy token.
  std::string add_device(PairMode mode = PairMode::Rotating);
  void set_access_ttl_sec(std::int64_t seconds);
  // Every access token issued so far stops being accepted.
  void expire_access_tokens();
  // Every device is refused from now on; /device/token answers 401 with this code.
  void revoke_devices(const std::string& code = "device_revoked");
  // Devices are accepted again.
  void restore_devices();
  std::size_t refresh_count() const;

  // Scripting (path without query; method as sent).
  void script(const std::string& method, const std::string& path, Scripted answer);
  // Ends every stalled body and lets every held answer go.
  void release_stalls();

  // Order stream.
  std::uint64_t push_order_event(const std::string& type, const std::string& data_json);
  // Sends `text` as it stands, as a piece of its own, to every open stream (any id text,
  // comments, split UTF-8 or line ends). Without resume answers a resumed stream says nothing.
  void push_raw_stream_piece(const std::string& text);
  void set_stream_resume_answers(bool on);
  // An open stream with nothing to send says ": keep-alive" after this long (15 s by default; 0:
  // never), as a live server does, so that a till waiting for data never takes it for gone.
  void set_stream_keepalive(std::chrono::milliseconds every);
  void close_streams();

  // Operations, numbers and the server clock (sync_model.h).
  SyncModel& sync();
  // Print jobs, pre-bills, reports and the heartbeat's time and capabilities.
  PrintModel& print();
  // Orders made through the order routes (order_model.h).
  OrderModel& orders();
  // The till's cash shift (shift_model.h).
  ShiftModel& shifts();
  // The menu, availability, delivery zones and guests every order is priced from (menu_model.h).
  MenuModel& menu();
  // The till's attendance key and the attendance page (attendance_model.h).
  AttendanceModel& attendance();
  // Waiter phones: invitations, the phones' sessions (phone_model.h).
  PhoneModel& phones();
  // Staff: a member with a PIN, grants (a JSON object text) and a photo address (none when
  // empty); a changed PIN raises the member's pin version. The pass secrets and session tokens
  // issued so far, as JSON {"secrets": [...], "tokens": [...]}.
  void add_staff(const std::string& membership_id, const std::string& name, const std::string& pin,
                 const std::string& grants_json = "{}", const std::string& photo_url = "");
  std::string issued_json() const;

  // The serving port stops accepting connections (refused) and comes back with the state kept.
  void port_down();
  void port_up();
  // With control routes: the port that serves them (they also answer on the serving port).
  int control_port() const { return control_port_; }

  // Request log.
  std::vector<LoggedRequest> requests() const;
  std::size_t count(const std::string& method, const std::string& path) const;
  void clear_log();

  struct State;

 private:
  void run_server();

  Options options_;
  std::string ca_file_;
  bool owns_ca_file_ = false;
  int port_ = 0;
  int control_port_ = 0;
  std::mutex port_mu_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace till::fake_cloud
