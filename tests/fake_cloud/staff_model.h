// The fake cloud's staff side: members with PINs, staff logins with session tokens and offline
// passes, resume by pass proof, logout, the roster and staff list with ETags. The current shift
// is the shift model's (shift_model.h). Shared by the in-process fake and the program fake-cloud.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "location_id.h"

namespace till::fake_cloud {

struct StaffMember {
  std::string membership_id;
  std::string name;
  std::string pin;
  nlohmann::json grants = nlohmann::json::object();
  int pin_version = 0;
  std::string photo_url;
  // The location the member's sessions are opened at.
  std::string location_id = kLocationId;
  // "waiter", "cashier", "manager" or "owner": who may disconnect waiter phones.
  std::string role = "cashier";
};

class StaffModel {
 public:
  // Adds or replaces a member; a changed PIN raises the member's pin version.
  void put(StaffMember member);
  // Every pass secret and session token issued so far (for tests that look for leaks).
  nlohmann::json issued() const;
  // The member a live staff session token belongs to, or nothing.
  std::optional<StaffMember> member_of_session(const std::string& token) const;
  std::optional<StaffMember> member(const std::string& membership_id) const;
  // The member and secret (base64url text) of an offline pass issued at login, or nothing.
  struct IssuedPass {
    std::string membership_id;
    std::string secret;
  };
  std::optional<IssuedPass> pass(const std::string& pass_id) const;
  // What an opened pass signs: HMAC-SHA-256 of the message keyed with the secret's bytes, in
  // base64url without padding.
  static std::string sign(const std::string& secret, const std::string& message);

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using AddRoute = std::function<void(const std::string& method, const std::string& path, Handler)>;
  // The device a request is authorised for, or nothing.
  using DeviceOf = std::function<std::optional<std::string>(const httplib::Request&)>;

  // Registers the staff routes; `revoke` forgets the device it is given (its tokens stop
  // working; devices paired before or after keep theirs).
  static void add_routes(const std::shared_ptr<StaffModel>& model, const AddRoute& add,
                         const DeviceOf& device_of,
                         std::function<void(const std::string& device)> revoke);
  // Registers POST /__fake/staff and GET /__fake/issued.
  static void add_control_routes(const std::shared_ptr<StaffModel>& model, const AddRoute& add);

 private:
  struct Pass {
    std::string membership_id;
    std::string secret;
  };
  nlohmann::json session_for(const StaffMember& m);  // locked

  mutable std::mutex mu_;
  std::map<std::string, StaffMember> members_;      // by membership id, in id order
  std::map<std::string, std::string> live_tokens_;  // token -> membership id
  std::map<std::string, Pass> passes_;              // pass id -> pass
  std::vector<std::string> issued_secrets_;
  std::vector<std::string> issued_tokens_;
  int staff_revision_ = 1;
  int next_pass_ = 1;
};

}  // namespace till::fake_cloud
