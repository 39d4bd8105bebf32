// PhoneModel: the fake cloud's waiter phones. A member logged in at the till (live staff session,
// the grant "waiter.phone", the till's shift open) asks for an invitation; its `url` is a token at
// the serving address that renewing the code or closing the invitation kills, and that a phone
// opens (GET /p/<token>, 404 once dead). The control route "phone-scan" stands for the phone:
// with a live url and the member's PIN it connects the invitation and opens a phone session.
// The till lists the location's phone sessions (canDisconnect by the member's role: cashier,
// manager, owner) and disconnects one (404 when unknown). Controls set the phones connected now
// (one new session per member listed, the earlier sessions gone), a session's lastActiveAt, and
// hold list answers (each taken when asked, sent when released). Statuses: "waiting",
// "connected", "closed", and "expired" once the invitation's 3 minutes have passed on the
// server's clock. Part of FakeCloud (fake_cloud.h); thread-safe.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server_clock.h"
#include "shift_model.h"
#include "staff_model.h"

namespace till::fake_cloud {

class PhoneModel {
 public:
  PhoneModel(std::shared_ptr<ServerClock> clock, std::shared_ptr<StaffModel> staff,
             std::shared_ptr<ShiftModel> shifts);

  // The serving address ("https://127.0.0.1:PORT"): invitation urls point there.
  void set_origin(const std::string& origin);
  // Ends every held answer (the server stops).
  void stop();

  // The invitation, phone and phone-page routes; false for other paths.
  bool handle_route(bool authorized, const httplib::Request& req, httplib::Response& res);
  // POST /__fake/phone-scan {url, pin}; POST /__fake/phones {connected: [membership id], hold,
  // lastActiveAt: {session id: ms since 1970}}; GET /__fake/phones {sessions, invites (with their
  // urls)}; the POST answers as the GET. False for other paths.
  bool handle_control(const httplib::Request& req, httplib::Response& res);

 private:
  struct Invite {
    std::string id;
    std::string token;  // empty once dead
    std::string membership_id;
    std::string status = "waiting";
    std::int64_t code_expires_ms = 0;
    std::int64_t invite_expires_ms = 0;
    std::optional<std::int64_t> connected_ms;
  };
  struct Session {
    std::string id;
    std::string membership_id;
    std::string device_id;
    std::string location_id;
    std::int64_t connected_ms = 0;
    std::int64_t last_active_ms = 0;
    std::int64_t expires_ms = 0;
  };

  std::string new_id();                               // locked
  std::string url_of(const Invite& i) const;          // locked
  std::string status_of(Invite& i) const;             // locked: expires on read
  nlohmann::json invite_json(const Invite& i) const;  // locked
  nlohmann::json status_json(Invite& i) const;        // locked
  nlohmann::json person(const std::string& membership_id) const;
  nlohmann::json session_json(const Session& s) const;  // locked
  Invite* find_invite(const std::string& id);           // locked
  Invite* find_by_url(const std::string& url);          // locked
  // A phone session of the member, connected at `now`; answers its id. Locked.
  std::string open_session(const StaffMember& m, std::int64_t now);

  std::shared_ptr<ServerClock> clock_;
  std::shared_ptr<StaffModel> staff_;
  std::shared_ptr<ShiftModel> shifts_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string origin_;
  std::map<std::string, Invite> invites_;    // by id
  std::map<std::string, Session> sessions_;  // by id, in id (creation) order
  bool hold_ = false;
  std::uint64_t hold_generation_ = 0;
  bool stopping_ = false;
  std::uint64_t next_id_ = 1;
};

}  // namespace till::fake_cloud
