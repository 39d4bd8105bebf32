// The print templates the fake cloud serves: one set with its revision, named in every heartbeat
// answer once a set was put (internal to the fake cloud).
#pragma once

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>

namespace till::fake_cloud {

class TemplateModel {
 public:
  // Replaces the set ({"revision", "templates"}).
  void put(nlohmann::json set);
  // Adds {"printTemplates": {"revision"}} to a heartbeat answer once a set was put.
  void add_to_heartbeat(nlohmann::json& answer) const;
  // GET /device/print-templates; false for other paths. `authorized`: the bearer was accepted.
  bool handle_route(bool authorized, const httplib::Request& req, httplib::Response& res);
  // POST /__fake/templates puts a set (with "failNext": n the next n fetches answer 503);
  // GET /__fake/templates answers {set, fetches}. False for other paths.
  bool handle_control(const httplib::Request& req, httplib::Response& res);

 private:
  mutable std::mutex mu_;
  nlohmann::json set_ = {{"revision", ""}, {"templates", nlohmann::json::array()}};
  bool put_ = false;
  int fetches_ = 0;
  int fail_next_ = 0;
};

}  // namespace till::fake_cloud
