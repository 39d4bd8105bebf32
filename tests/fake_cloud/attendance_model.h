// AttendanceModel: the fake cloud's attendance key of the till and the attendance page a phone
// opens from the till's QR. GET /attendance/device answers the device record with the key in
// `secret` (as the server does; the till's proxy takes it out); GET /attendance/page?c=<code>
// accepts the code of the current or the previous step of the server's clock (200 naming the
// step) and refuses any other (404). Every field of the record is settable through
// POST /__fake/attendance; GET /__fake/attendance answers them, key included, so that a test can
// compute the codes itself. Part of FakeCloud (fake_cloud.h); thread-safe.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "server_clock.h"

namespace till::fake_cloud {

class AttendanceModel {
 public:
  explicit AttendanceModel(std::shared_ptr<ServerClock> clock);

  // The serving address ("https://127.0.0.1:PORT"): the default page address lives there.
  void set_origin(const std::string& origin);

  // The code of `step`: the first 6 bytes of HMAC-SHA-256 over the till's label, the public id,
  // "|" and the step in decimal digits, keyed with the key's bytes, in lower-case hex.
  static std::string code(const std::string& secret_hex, const std::string& public_id,
                          std::uint64_t step);

  // GET /attendance/device (a device's request) and GET /attendance/page (anybody's); false for
  // other paths. `authorized` says whether the device was accepted.
  bool handle_route(bool authorized, const httplib::Request& req, httplib::Response& res);
  // POST /__fake/attendance {publicId, secretVersion, secret (null: none in the answer),
  // pageBase (null: the default), stepSeconds, skewMs}, fields left out kept; GET answers them
  // with the page address in use. False for other paths.
  bool handle_control(const httplib::Request& req, httplib::Response& res);

 private:
  std::int64_t server_ms() const;  // locked: the clock plus the skew
  std::string page_base() const;   // locked

  std::shared_ptr<ServerClock> clock_;
  mutable std::mutex mu_;
  std::string origin_;
  nlohmann::json settings_;
};

}  // namespace till::fake_cloud
