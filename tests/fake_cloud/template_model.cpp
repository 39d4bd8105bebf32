/*
 * Serves one JSON template set and scripts outages for it. The control route stores the set
 * through put, heartbeat answers then carry its revision, and the device route returns the whole
 * set or a 503. One mutex guards the set, the flag and both counters.
 */
#include "template_model.h"

#include <string>

#include "json_reply.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {}  // namespace

void TemplateModel::put(Json set) {
  std::lock_guard<std::mutex> l(mu_);
  set_ = std::move(set);
  put_ = true;
}

void TemplateModel::add_to_heartbeat(Json& answer) const {
  std::lock_guard<std::mutex> l(mu_);
  if (put_ && set_.is_object() && set_.contains("revision")) {
    answer["printTemplates"] = {{"revision", set_["revision"]}};
  }
}

bool TemplateModel::handle_route(bool authorized, const httplib::Request& req,
                                 httplib::Response& res) {
  if (req.method != "GET" || path_of(req) != "/device/print-templates") return false;
  if (!authorized) {
    send_json(res, 401, {{"code", "device_unauthorized"}, {"message", "Device is not authorized"}});
    return true;
  }
  std::lock_guard<std::mutex> l(mu_);
  // Counted before the outage check, so a 503 counts as a fetch and a 401 does not: one failed and
  // one good fetch give 2.
  ++fetches_;
  if (fail_next_ > 0) {
    --fail_next_;
    send_json(res, 503, {{"code", "unavailable"}, {"message", "Service unavailable"}});
    return true;
  }
  send_json(res, 200, set_);
  return true;
}

bool TemplateModel::handle_control(const httplib::Request& req, httplib::Response& res) {
  if (path_of(req) != "/__fake/templates") return false;
  if (req.method == "GET") {
    std::lock_guard<std::mutex> l(mu_);
    send_json(res, 200, {{"set", set_}, {"fetches", fetches_}});
    return true;
  }
  // With exceptions off, malformed JSON yields a discarded value, which is no object and so gets
  // the 400.
  Json b = Json::parse(req.body, nullptr, false);
  if (!b.is_object() || !b.contains("set")) {
    send_json(res, 400, {{"message", "expected {\"set\": {...}}"}});
    return true;
  }
  // Called without holding mu_, because put locks it itself and std::mutex is not recursive.
  put(b["set"]);
  {
    std::lock_guard<std::mutex> l(mu_);
    // Leaving out failNext resets the count to 0, ending an outage still pending.
    fail_next_ = b.value("failNext", 0);
  }
  send_json(res, 200, {{"ok", true}});
  return true;
}

}  // namespace till::fake_cloud
