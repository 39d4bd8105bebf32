/*
 * Keeps one attendance key and its settings, hands them to an authorised device, and checks the
 * codes a phone brings to the page. Both sides meet in code(), which derives a short code from the
 * key, the public id and a time step. The settings are one JSON object that the control route
 * changes and the other routes read on every request, so a change takes effect with the next one.
 * The mutex guards the settings and the origin; server_ms() and page_base() expect it to be held.
 */
#include "attendance_model.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>

#include "json_reply.h"
#include "offline_pass/labels.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

// Writes two digits for each byte, the high half first, so 32 bytes become 64 digits.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string random_key() {
  unsigned char bytes[32];
  RAND_bytes(bytes, sizeof bytes);
  return hex(bytes, sizeof bytes);
}

const char* const kPagePath = "/attendance/page";

}  // namespace

AttendanceModel::AttendanceModel(std::shared_ptr<ServerClock> clock)
    : clock_(std::move(clock)),
      settings_({{"publicId", "fakeatt001"},
                 {"secretVersion", 1},
                 {"secret", random_key()},
                 {"pageBase", nullptr},
                 {"stepSeconds", 30},
                 {"skewMs", 0}}) {}

void AttendanceModel::set_origin(const std::string& origin) {
  std::lock_guard<std::mutex> l(mu_);
  origin_ = origin;
}

// Answers an empty string when the key holds a character that is not hex, and leaves out a single
// digit at the end of an odd key. The step is written in decimal, so both sides must agree on its
// number and not on a time.
std::string AttendanceModel::code(const std::string& secret_hex, const std::string& public_id,
                                  std::uint64_t step) {
  // A key that is not hex (a test's bad key) makes a code no phone ever brings.
  auto nibble = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string key;
  for (std::size_t i = 0; i + 1 < secret_hex.size(); i += 2) {
    int hi = nibble(secret_hex[i]), lo = nibble(secret_hex[i + 1]);
    if (hi < 0 || lo < 0) return "";
    key += static_cast<char>(hi * 16 + lo);
  }
  std::string message =
      std::string(pass_labels::kAttendanceLabel) + public_id + "|" + std::to_string(step);
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  // Six of the 32 bytes make 12 digits, the length handle_route() asks of a code.
  return hex(mac, 6);
}

std::int64_t AttendanceModel::server_ms() const {
  return clock_->now_ms() + settings_.value("skewMs", std::int64_t{0});
}

std::string AttendanceModel::page_base() const {
  const Json& base = settings_["pageBase"];
  // Any value that is not a string selects the default, which needs set_origin() to have been
  // called.
  return base.is_string() ? base.get<std::string>() : origin_ + kPagePath;
}

// False means the request is not for this model and the caller tries the next one. The device
// record needs an accepted device; the page does not look at `authorized`.
bool AttendanceModel::handle_route(bool authorized, const httplib::Request& req,
                                   httplib::Response& res) {
  if (req.method != "GET") return false;
  const std::string path = path_of(req);
  if (path == "/attendance/device") {
    if (!authorized) {
      send_json(res, 401,
                {{"code", "device_unauthorized"}, {"message", "Device is not authorized"}});
      return true;
    }
    std::lock_guard<std::mutex> l(mu_);
    Json answer = {{"publicId", settings_["publicId"]},
                   {"secretVersion", settings_["secretVersion"]},
                   {"pageBase", page_base()},
                   {"stepSeconds", settings_["stepSeconds"]},
                   {"serverTime", ServerClock::iso_at(server_ms())}};
    // A null key is left out of the answer altogether, so the till sees a record without the
    // field.
    if (!settings_["secret"].is_null()) answer["secret"] = settings_["secret"];
    send_json(res, 200, answer);
    return true;
  }
  if (path == kPagePath) {
    // The phone's side: the code trimmed and lower-cased, for the current or the previous step.
    std::string c = req.get_param_value("c");
    std::string given;
    for (char ch : c) {
      // Whitespace is dropped wherever it stands. The casts are needed because these functions
      // take no negative values.
      if (!std::isspace(static_cast<unsigned char>(ch))) {
        given += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
    }
    std::lock_guard<std::mutex> l(mu_);
    const std::int64_t step_ms = settings_.value("stepSeconds", std::int64_t{30}) * 1000;
    const std::int64_t now = server_ms();
    const std::string secret =
        settings_["secret"].is_string() ? settings_["secret"].get<std::string>() : "";
    const std::string public_id = settings_.value("publicId", "");
    // The step length must be positive for the division, and the time must not be negative for the
    // cast. The length check also keeps the empty code of an unusable key from matching an empty
    // request.
    if (step_ms > 0 && now >= 0 && given.size() == 12 && !secret.empty()) {
      // With steps of 30 seconds and a clock at 95,000 ms the current step is 3, so the codes of
      // steps 3 and 2 pass.
      const auto current = static_cast<std::uint64_t>(now / step_ms);
      for (std::uint64_t step : {current, current - 1}) {
        if (code(secret, public_id, step) == given) {
          send_json(res, 200, {{"ok", true}, {"step", step}, {"current", step == current}});
          return true;
        }
      }
    }
    send_json(res, 404, {{"code", "code_unknown"}, {"message", "Код не подходит"}});
    return true;
  }
  return false;
}

bool AttendanceModel::handle_control(const httplib::Request& req, httplib::Response& res) {
  if (path_of(req) != "/__fake/attendance") return false;
  std::lock_guard<std::mutex> l(mu_);
  if (req.method == "POST") {
    Json body = Json::parse(req.body, nullptr, false);
    // Text that does not parse comes back as a discarded value instead of an exception, and so
    // ends here too.
    if (!body.is_object()) {
      send_json(res, 400, {{"message", "expected an object"}});
      return true;
    }
    for (const char* key :
         {"publicId", "secretVersion", "secret", "pageBase", "stepSeconds", "skewMs"}) {
      if (body.contains(key)) settings_[key] = body[key];
    }
  }
  // The page address in use goes into a copy. Writing it to the settings would replace a null and
  // fix the default for good.
  Json answer = settings_;
  answer["pageBase"] = page_base();
  send_json(res, 200, answer);
  return true;
}

}  // namespace till::fake_cloud
