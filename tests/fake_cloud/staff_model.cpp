/*
 * Keeps members, live session tokens and offline passes in maps under one mutex and answers the
 * staff routes from them. Login and resume both end in session_for, which issues a new token and a
 * new pass. A token leads to a membership id and from there to the member's current record, so a
 * change made by put also reaches sessions already open. put also raises the revision that the
 * list ETags are built from. The mutex is not recursive: a handler that holds it works on the maps
 * directly and must not call the public methods that lock.
 */
#include "staff_model.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>

#include "json_reply.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

// Gathers bytes in acc and writes a character for every 6 bits. Old bits shifted out of the top of
// acc have already been written, so losing them does no harm. For example, the byte 0xFF gives
// 111111, then the rest 11 padded to 110000: "_w".
std::string base64url(const unsigned char* bytes, std::size_t n) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | bytes[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right; no "=" is added.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

// n counts random bytes, not characters: 24 bytes give 32 characters and 32 bytes give 43.
std::string random_b64(std::size_t n) {
  std::vector<unsigned char> b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return base64url(b.data(), n);
}

// The time h hours from now. gmtime_r gives UTC, which the closing Z promises; the milliseconds
// are always written as 000, and zero hours means now.
std::string iso_in(std::chrono::hours h) {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + h);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// This refusal and staff_refused are both 401, so only the code tells a client whether the device
// or the staff session was turned down.
void device_refused(httplib::Response& res) {
  send_json(res, 401, {{"code", "device_unauthorized"}, {"message", "Device is not authorized"}});
}

void staff_refused(httplib::Response& res) {
  send_json(res, 401,
            {{"code", "staff_session_invalid"}, {"message", "Staff session is not valid"}});
}

// Answers 304 when the request names the current ETag, else the body with its ETag.
void tagged(const httplib::Request& req, httplib::Response& res, const std::string& etag,
            const Json& body) {
  // The match is on the whole text, quotes included; anything else gets the full body.
  if (req.get_header_value("if-none-match") == etag) {
    res.status = 304;
    res.set_header("ETag", etag);
    return;
  }
  res.set_header("ETag", etag);
  send_json(res, 200, body);
}

}  // namespace

// For a known member the stored version counts and the one passed in is dropped. Changing PIN 1234
// to 4321 takes version 0 to 1, while the same PIN again leaves it alone. A new member keeps the
// version given.
void StaffModel::put(StaffMember member) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = members_.find(member.membership_id);
  if (it != members_.end()) {
    member.pin_version = it->second.pin_version + (it->second.pin != member.pin ? 1 : 0);
  }
  // std::move is only a cast here, so the id is still intact when it is read as the key; the move
  // itself happens in the assignment.
  members_[member.membership_id] = std::move(member);
  // Rises on every put, even one that changes nothing, so ETags handed out before stop matching.
  ++staff_revision_;
}

// The lists only grow: a token stays here after logout has removed it from live_tokens_.
Json StaffModel::issued() const {
  std::lock_guard<std::mutex> l(mu_);
  return {{"secrets", issued_secrets_}, {"tokens", issued_tokens_}};
}

// The caller must already hold mu_, since this changes the maps and counters without locking.
// Earlier tokens and passes of the member stay in place.
Json StaffModel::session_for(const StaffMember& m) {
  std::string token = "sst_" + random_b64(24);
  live_tokens_[token] = m.membership_id;
  issued_tokens_.push_back(token);
  std::string pass_id = "pass-" + std::to_string(next_pass_++);
  std::string secret = random_b64(32);  // 43 characters
  passes_[pass_id] = {m.membership_id, secret};
  issued_secrets_.push_back(secret);
  return {{"sessionToken", token},
          {"expiresAt", iso_in(std::chrono::hours(12))},
          {"user",
           {{"id", "user-" + m.membership_id},
            {"name", m.name},
            {"photoUrl", m.photo_url.empty() ? Json(nullptr) : Json(m.photo_url)}}},
          {"organization", {{"id", "org-1"}, {"name", "Кафе Велмор"}, {"slug", "velmor"}}},
          {"membershipId", m.membership_id},
          {"locationId", m.location_id},
          {"grants", m.grants},
          {"offlinePass",
           {{"passId", pass_id}, {"expiresAt", iso_in(std::chrono::hours(72))}, {"secret", secret}}}};
}

// Returns a copy, so the caller can go on using the member after the lock is released. An unknown
// token and a token whose member is not found both give nothing.
std::optional<StaffMember> StaffModel::member_of_session(const std::string& token) const {
  std::lock_guard<std::mutex> l(mu_);
  auto t = live_tokens_.find(token);
  if (t == live_tokens_.end()) return std::nullopt;
  auto m = members_.find(t->second);
  if (m == members_.end()) return std::nullopt;
  return m->second;
}

std::optional<StaffMember> StaffModel::member(const std::string& membership_id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto m = members_.find(membership_id);
  if (m == members_.end()) return std::nullopt;
  return m->second;
}

std::string StaffModel::sign(const std::string& secret, const std::string& message) {
  // The key is the secret's bytes: the base64url text decoded.
  std::string key;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : secret) {
    // The reverse of the alphabet in base64url; "_" falls to the last branch as 63.
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-'             ? 62
                                   : 63;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // A secret of 43 characters carries 258 bits: 32 whole bytes come out, and the 2 bits left
    // over are the encoder's padding and are dropped.
    if (bits >= 8) {
      bits -= 8;
      key += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // SHA-256 gives 32 bytes, so the signature is 43 characters long.
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  return base64url(mac, len);
}

std::optional<StaffModel::IssuedPass> StaffModel::pass(const std::string& pass_id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto p = passes_.find(pass_id);
  if (p == passes_.end()) return std::nullopt;
  return IssuedPass{p->second.membership_id, p->second.secret};
}

void StaffModel::add_routes(const std::shared_ptr<StaffModel>& model, const AddRoute& add,
                            const DeviceOf& device_of,
                            std::function<void(const std::string& device)> revoke) {
  // Each handler that captures self holds a share of the model and so keeps it alive as long as
  // the route exists.
  auto self = model;
  add("POST", "/device-auth/login",
      [self, device_of](const httplib::Request& req, httplib::Response& res) {
        if (!device_of(req)) return device_refused(res);
        // With exceptions off, a malformed body becomes a discarded value that is not an object.
        // The is_object() checks matter because value() throws on anything else.
        Json body = Json::parse(req.body, nullptr, false);
        std::string id = body.is_object() ? body.value("membershipId", "") : "";
        std::string pin = body.is_object() ? body.value("pin", "") : "";
        // Held to the end of the handler, because the iterator points into members_ and
        // session_for needs the lock.
        std::lock_guard<std::mutex> l(self->mu_);
        auto it = self->members_.find(id);
        // An unknown member and a wrong PIN get the same answer.
        if (it == self->members_.end() || it->second.pin != pin) {
          return send_json(res, 401, {{"code", "invalid_pin"}, {"message", "Неверный PIN"}});
        }
        send_json(res, 200, self->session_for(it->second));
      });

  add("POST", "/device-auth/resume",
      [self, device_of](const httplib::Request& req, httplib::Response& res) {
        if (!device_of(req)) return device_refused(res);
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) return staff_refused(res);
        std::string pass_id = body.value("passId", "");
        std::string ts = body.value("ts", "");
        std::string proof = body.value("proof", "");
        std::lock_guard<std::mutex> l(self->mu_);
        auto pass = self->passes_.find(pass_id);
        if (pass == self->passes_.end()) return staff_refused(res);
        // The client proves that it has the secret without sending it: it signs "resume:" and its
        // ts, and the same signature is worked out here. sign is static and takes no lock, so it
        // can be called with mu_ held.
        if (StaffModel::sign(pass->second.secret, "resume:" + ts) != proof) return staff_refused(res);
        auto member = self->members_.find(pass->second.membership_id);
        if (member == self->members_.end()) return staff_refused(res);
        // A resume is answered like a login, with a fresh token and a fresh pass.
        send_json(res, 200, self->session_for(member->second));
      });

  add("POST", "/device-auth/logout",
      [self, device_of](const httplib::Request& req, httplib::Response& res) {
        if (!device_of(req)) return device_refused(res);
        std::lock_guard<std::mutex> l(self->mu_);
        // erase returns how many tokens it removed; 0 means the header named no live session, so a
        // second logout with the same token is refused.
        if (self->live_tokens_.erase(req.get_header_value("x-staff-session")) == 0) {
          return staff_refused(res);
        }
        send_json(res, 200, {{"ok", true}});
      });

  // The roster and the staff list: every member, the roster with grants and pin versions.
  auto listing = [self, device_of](bool roster) {
    return [self, device_of, roster](const httplib::Request& req, httplib::Response& res) {
      if (!device_of(req)) return device_refused(res);
      std::lock_guard<std::mutex> l(self->mu_);
      // ?permission=<grant>: only the members holding that grant (the approvers of an action).
      std::string permission = roster ? "" : req.get_param_value("permission");
      Json staff = Json::array();
      for (const auto& [id, m] : self->members_) {
        if (!permission.empty()) {
          // The contains check has to come first: m is const, and operator[] on a const object
          // must not be asked for a missing key.
          const Json* grant = m.grants.contains(permission) ? &m.grants[permission] : nullptr;
          // A grant counts as held when it is "all" or a list with at least one entry; an empty
          // list does not count.
          if (!grant || !(*grant == "all" || (grant->is_array() && !grant->empty()))) continue;
        }
        Json entry = {{"membershipId", id}, {"name", m.name}};
        if (roster) {
          entry["grants"] = m.grants;
          entry["pinVersion"] = m.pin_version;
        }
        entry["photoUrl"] = m.photo_url.empty() ? Json(nullptr) : Json(m.photo_url);
        staff.push_back(std::move(entry));
      }
      // At revision 3 the tags are "roster-3", "staff-3" and, filtered, "staff-3-orders.refund".
      // The permission is part of the tag so that a filtered list is never taken for the full one.
      std::string etag = std::string(roster ? "\"roster-" : "\"staff-") +
                         std::to_string(self->staff_revision_) +
                         (permission.empty() ? "" : "-" + permission) + "\"";
      Json body = {{"staff", staff}};
      // The time is not part of the ETag, so an unchanged roster can still be answered with 304.
      if (roster) body["generatedAt"] = iso_in(std::chrono::hours(0));
      tagged(req, res, etag, body);
    };
  };
  add("GET", "/device-auth/roster", listing(true));
  add("GET", "/device-auth/staff", listing(false));

  add("POST", "/device/revoke",
      [device_of, revoke](const httplib::Request& req, httplib::Response& res) {
        auto device = device_of(req);
        if (!device) return device_refused(res);
        // Only the device is forgotten; the maps of this model are not touched, so no lock is
        // taken.
        revoke(*device);
        send_json(res, 200, {{"ok", true}});
      });
}

void StaffModel::add_control_routes(const std::shared_ptr<StaffModel>& model, const AddRoute& add) {
  auto self = model;
  add("POST", "/__fake/staff", [self](const httplib::Request& req, httplib::Response& res) {
    Json b = Json::parse(req.body, nullptr, false);
    if (!b.is_object() || !b.contains("membershipId")) {
      return send_json(res, 400, {{"message", "membershipId is required"}});
    }
    StaffMember m;
    m.membership_id = b.value("membershipId", "");
    m.name = b.value("name", "");
    m.pin = b.value("pin", "");
    // put replaces the whole record, so a post without grants leaves an existing member with none.
    m.grants = b.contains("grants") ? b["grants"] : Json::object();
    m.photo_url = b.value("photoUrl", "");
    m.location_id = b.value("locationId", std::string(kLocationId));
    m.role = b.value("role", std::string("cashier"));
    // put and issued lock mu_ themselves, so these handlers must not hold it.
    self->put(std::move(m));
    send_json(res, 200, {{"ok", true}});
  });
  add("GET", "/__fake/issued", [self](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, self->issued());
  });
}

}  // namespace till::fake_cloud
