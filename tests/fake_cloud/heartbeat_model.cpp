/*
 * Builds a device's heartbeat answer from one JSON script. The control route replaces that script,
 * and both readers look it up at call time, so a change shows in the next answer. One mutex guards
 * it.
 */
#include "heartbeat_model.h"

#include "json_reply.h"
#include "location_id.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

void HeartbeatModel::add_to_heartbeat(Json& answer, const std::string& device_id) const {
  std::lock_guard<std::mutex> l(mu_);
  const std::int64_t skew = script_.value("skewMs", std::int64_t{0});
  answer["serverTime"] = clock_.iso(skew);
  answer["device"] = {{"id", device_id},
                      {"name", "Касса 1"},
                      {"type", "till"},
                      {"locationId", kLocationId},
                      {"tillCode", script_.value("tillCode", Json(1))}};
  for (const char* key : {"capabilities", "settings", "revisions"}) {
    if (script_.contains(key)) answer[key] = script_[key];
  }
}

Json HeartbeatModel::till_code() const {
  std::lock_guard<std::mutex> l(mu_);
  // value() falls back to 1 only when the key is absent, so a scripted null stays null.
  return script_.value("tillCode", Json(1));
}

bool HeartbeatModel::handle_control(const httplib::Request& req, httplib::Response& res) {
  if (req.target.substr(0, req.target.find('?')) != "/__fake/heartbeat") return false;
  std::lock_guard<std::mutex> l(mu_);
  if (req.method == "GET") {
    send_json(res, 200, script_);
    return true;
  }
  Json body = Json::parse(req.body, nullptr, false);
  // Unparsable text yields a discarded value, not an exception, and fails is_object() here.
  if (!body.is_object() || (body.contains("skewMs") && !body["skewMs"].is_number_integer())) {
    send_json(
        res, 400,
        {{"message", "expected {skewMs (integer), tillCode, capabilities, settings, revisions}"}});
    return true;
  }
  // Replaces the whole script, so nothing from an earlier one survives.
  script_ = std::move(body);
  send_json(res, 200, {{"ok", true}});
  return true;
}

}  // namespace till::fake_cloud
