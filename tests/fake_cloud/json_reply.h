// What every route of the fake cloud needs to answer: a JSON body with a status, and the path of a
// request without its query.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

namespace till::fake_cloud {

inline void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

inline std::string path_of(const httplib::Request& req) {
  return req.target.substr(0, req.target.find('?'));
}

}  // namespace till::fake_cloud
