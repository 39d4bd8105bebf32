// The heartbeat answer the fake cloud gives a device: its identity, the server's clock with a
// scripted skew, capabilities, settings and reference revisions, set by a control route
// (internal to the fake cloud).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "server_clock.h"

namespace till::fake_cloud {

class HeartbeatModel {
 public:
  explicit HeartbeatModel(const ServerClock& clock) : clock_(clock) {}
  // Puts the device, serverTime (server clock + skew) and the scripted fields into an answer.
  void add_to_heartbeat(nlohmann::json& answer, const std::string& device_id) const;
  // The till code of the device: the script's tillCode, 1 when it sets none (/device/me too).
  nlohmann::json till_code() const;
  // POST /__fake/heartbeat sets the script {skewMs, tillCode, capabilities, settings, revisions}
  // (fields left out keep their defaults); GET answers it. False for other paths.
  bool handle_control(const httplib::Request& req, httplib::Response& res);

 private:
  const ServerClock& clock_;
  mutable std::mutex mu_;
  nlohmann::json script_ = nlohmann::json::object();
};

}  // namespace till::fake_cloud
