/*
 * Plays the server side of connecting a staff member's phone through a link shown as a QR code.
 * handle_route creates an invitation with a random token in its address, and a scan through
 * handle_control turns that invitation into a phone session, which the list and disconnect routes
 * then work on. Invitations, sessions, the id counter and the hold state are shared between
 * request threads under mu_; the private helpers take no lock themselves, so their callers must
 * hold it. Both handlers return false for a request that is not theirs, leaving it to the caller.
 */
#include "phone_model.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <vector>

#include "json_reply.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

// A refreshed code gets a new minute, while the invitation's three minutes run from its creation.
constexpr std::int64_t kCodeLifeMs = 60'000;
constexpr std::int64_t kInviteLifeMs = 180'000;
constexpr std::int64_t kPhoneSessionMs = 12 * 3600 * 1000;

void refuse(httplib::Response& res, int status, const std::string& code,
            const std::string& message) {
  send_json(res, status, {{"statusCode", status}, {"code", code}, {"message", message}});
}

// The alphabet has exactly 64 characters, so masking a byte with 63 always gives a valid index and
// favours no character. The 24 bytes make 24 characters, all of which can stand in a URL path
// unescaped; the lookup by address relies on that, as it compares the raw path.
std::string random_token() {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b & 63];
  return out;
}

// "%2F"-style escapes of an id in a path, undone.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto nibble = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    // Both digits must exist and be hexadecimal; otherwise the percent sign is copied as it
    // stands. "%2F" gives 2 * 16 + 15 = 47, a slash, while "%2" at the end stays unchanged.
    if (s[i] == '%' && i + 2 < s.size() && nibble(s[i + 1]) >= 0 && nibble(s[i + 2]) >= 0) {
      out += static_cast<char>(nibble(s[i + 1]) * 16 + nibble(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool may_disconnect(const StaffMember& m) {
  return m.role == "cashier" || m.role == "manager" || m.role == "owner";
}

// A non-empty list is enough here whatever locations it names; an empty list counts as no grant.
bool has_grant(const StaffMember& m, const std::string& grant) {
  if (!m.grants.contains(grant)) return false;
  const Json& g = m.grants[grant];
  return g == "all" || (g.is_array() && !g.empty());
}

}  // namespace

PhoneModel::PhoneModel(std::shared_ptr<ServerClock> clock, std::shared_ptr<StaffModel> staff,
                       std::shared_ptr<ShiftModel> shifts)
    : clock_(std::move(clock)), staff_(std::move(staff)), shifts_(std::move(shifts)) {}

void PhoneModel::set_origin(const std::string& origin) {
  std::lock_guard<std::mutex> l(mu_);
  origin_ = origin;
}

// Wakes list requests parked by a hold so that their threads can finish. The flag is set under
// mu_, because a waiter between its check and its sleep would otherwise miss the notification.
void PhoneModel::stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

// Invitations, sessions and devices draw from one counter, so no two share an id. A counter of 7
// gives an id ending in 000000000007.
std::string PhoneModel::new_id() {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-b000-%012llu",
                static_cast<unsigned long long>(next_id_++));
  return buf;
}

std::string PhoneModel::url_of(const Invite& i) const { return origin_ + "/p/" + i.token; }

// Expiry is applied lazily: no timer runs, and a waiting invitation becomes expired when someone
// asks at or after its deadline. This writes to the invitation even though the method is const, so
// read the status through here and not from the field. Clearing the token also ends its address.
// Connected and closed invitations are never turned into expired.
std::string PhoneModel::status_of(Invite& i) const {
  if (i.status == "waiting" && clock_->now_ms() >= i.invite_expires_ms) {
    i.status = "expired";
    i.token.clear();
  }
  return i.status;
}

// A member no longer known still gives a complete object, with an empty name and a null photo.
Json PhoneModel::person(const std::string& membership_id) const {
  auto m = staff_->member(membership_id);
  return {{"membershipId", membership_id},
          {"name", m ? m->name : ""},
          {"photoUrl", m && !m->photo_url.empty() ? Json(m->photo_url) : Json(nullptr)}};
}

Json PhoneModel::invite_json(const Invite& i) const {
  return {{"inviteId", i.id},
          {"url", url_of(i)},
          {"codeExpiresAt", ServerClock::iso_at(i.code_expires_ms)},
          {"inviteExpiresAt", ServerClock::iso_at(i.invite_expires_ms)},
          {"person", person(i.membership_id)}};
}

// The status is taken first, since asking for it may expire the invitation.
Json PhoneModel::status_json(Invite& i) const {
  std::string status = status_of(i);
  return {
      {"inviteId", i.id},
      {"status", status},
      {"person", person(i.membership_id)},
      {"connectedAt", i.connected_ms ? Json(ServerClock::iso_at(*i.connected_ms)) : Json(nullptr)},
      {"codeExpiresAt", ServerClock::iso_at(i.code_expires_ms)},
      {"inviteExpiresAt", ServerClock::iso_at(i.invite_expires_ms)}};
}

Json PhoneModel::session_json(const Session& s) const {
  return {{"id", s.id},
          {"person", person(s.membership_id)},
          {"deviceId", s.device_id},
          {"locationId", s.location_id},
          {"connectedAt", ServerClock::iso_at(s.connected_ms)},
          {"lastActiveAt", ServerClock::iso_at(s.last_active_ms)},
          {"expiresAt", ServerClock::iso_at(s.expires_ms)}};
}

// Takes two ids from the counter, the session's and then a made-up device's. The location is
// copied from the member at this moment, and the phone list filters on it.
std::string PhoneModel::open_session(const StaffMember& m, std::int64_t now) {
  Session s;
  s.id = new_id();
  s.membership_id = m.membership_id;
  s.device_id = new_id();
  s.location_id = m.location_id;
  s.connected_ms = now;
  s.last_active_ms = now;
  s.expires_ms = now + kPhoneSessionMs;
  // Copied before the move, after which s.id can no longer be relied on.
  std::string id = s.id;
  sessions_[id] = std::move(s);
  return id;
}

PhoneModel::Invite* PhoneModel::find_invite(const std::string& id) {
  auto it = invites_.find(id);
  return it == invites_.end() ? nullptr : &it->second;
}

// Finds only invitations that can still be used: an empty token is skipped, and status_of drops
// one that has just run out. The pointer leads into invites_, so it may be used only while mu_ is
// held.
PhoneModel::Invite* PhoneModel::find_by_url(const std::string& url) {
  for (auto& [id, i] : invites_) {
    if (!i.token.empty() && url_of(i) == url && status_of(i) == "waiting") return &i;
  }
  return nullptr;
}

bool PhoneModel::handle_route(bool authorized, const httplib::Request& req,
                              httplib::Response& res) {
  static const std::regex invite_path("^/device-auth/phone-invites/([^/]+)(/code|/close)?$");
  static const std::regex disconnect_path("^/device-auth/phones/([^/]+)/disconnect$");
  const std::string path = path_of(req);
  std::smatch m;

  // The phone opening the QR's address: no device, no session.
  if (req.method == "GET" && path.rfind("/p/", 0) == 0) {
    std::lock_guard<std::mutex> l(mu_);
    // The address is rebuilt from origin_ because find_by_url compares whole addresses; the host
    // the request came through plays no part.
    Invite* i = find_by_url(origin_ + path);
    if (!i) {
      refuse(res, 404, "invite_unknown", "Ссылка больше не действует");
      return true;
    }
    send_json(res, 200, {{"inviteId", i->id}, {"person", person(i->membership_id)}});
    return true;
  }

  const bool create = req.method == "POST" && path == "/device-auth/phone-invites";
  // Matches any HTTP method. A wrong method on a known invitation ends in the return false below,
  // but an unauthorized device or an unknown id is answered before that.
  const bool invite = std::regex_match(path, m, invite_path);
  const bool phones = req.method == "GET" && path == "/device-auth/phones";
  std::smatch d;
  const bool disconnect = req.method == "POST" && std::regex_match(path, d, disconnect_path);
  if (!create && !invite && !phones && !disconnect) return false;
  if (!authorized) {
    send_json(res, 401, {{"code", "device_unauthorized"}, {"message", "Device is not authorized"}});
    return true;
  }

  // Routes under the member's session: the invitation's creation and the phone list.
  std::optional<StaffMember> member;
  // Status, refresh and close of an invitation need only an authorized device, not a staff
  // session.
  if (create || phones || disconnect) {
    member = staff_->member_of_session(req.get_header_value("x-staff-session"));
    if (!member) {
      refuse(res, 401, "staff_session_invalid", "Staff session is not valid");
      return true;
    }
  }

  if (create) {
    if (!has_grant(*member, "waiter.phone")) {
      refuse(res, 403, "forbidden", "Нет права «Работать с телефона»");
      return true;
    }
    if (!shifts_->takes_payments()) {
      refuse(res, 409, "shift_closed", "Кассовая смена закрыта");
      return true;
    }
    std::lock_guard<std::mutex> l(mu_);
    Invite i;
    i.id = new_id();
    i.token = random_token();
    i.membership_id = member->membership_id;
    const std::int64_t now = clock_->now_ms();
    i.code_expires_ms = now + kCodeLifeMs;
    i.invite_expires_ms = now + kInviteLifeMs;
    // std::move is only a cast, so i.id is still intact when it serves as the key. The reply is
    // built from the stored invitation, as i has been emptied by then.
    auto& kept = invites_[i.id] = std::move(i);
    send_json(res, 200, invite_json(kept));
    return true;
  }

  if (invite) {
    std::lock_guard<std::mutex> l(mu_);
    Invite* i = find_invite(unescape(m[1].str()));
    if (!i) {
      refuse(res, 404, "invite_unknown", "Приглашение не найдено");
      return true;
    }
    const std::string what = m[2].str();
    if (what.empty() && req.method == "GET") {
      send_json(res, 200, status_json(*i));
    } else if (what == "/code" && req.method == "POST") {
      if (status_of(*i) != "waiting") {
        refuse(res, 410, "invite_gone", "Приглашение больше не действует");
        return true;
      }
      // Replacing the token makes the previous address stop matching at once. The invitation's own
      // deadline stays put: a refresh at 170 s reports a code expiry of 230 s, yet the invitation
      // still ends at 180 s.
      i->token = random_token();
      i->code_expires_ms = clock_->now_ms() + kCodeLifeMs;
      send_json(res, 200, invite_json(*i));
    } else if (what == "/close" && req.method == "POST") {
      // Closing a connected or expired invitation keeps its status and still answers ok, so
      // closing twice does no harm. Phone sessions already opened are untouched.
      if (status_of(*i) == "waiting") i->status = "closed";
      i->token.clear();
      send_json(res, 200, {{"ok", true}});
    } else {
      return false;
    }
    return true;
  }

  if (phones) {
    std::unique_lock<std::mutex> l(mu_);
    Json list = Json::array();
    for (const auto& [id, s] : sessions_) {
      if (s.location_id == member->location_id) list.push_back(session_json(s));
    }
    Json answer = {{"sessions", list}, {"canDisconnect", may_disconnect(*member)}};
    if (hold_) {
      // Taken now, sent when released: the answer of a list asked before a later change.
      const std::uint64_t generation = hold_generation_;
      // The wait releases mu_, so other requests can change the sessions while this answer stays
      // as taken. Waiting on the generation rather than on hold_ means that a hold lifted and set
      // again at once still frees this request. After 60 seconds the answer goes out anyway.
      cv_.wait_for(l, std::chrono::seconds(60),
                   [&] { return stopping_ || hold_generation_ != generation; });
    }
    send_json(res, 200, answer);
    return true;
  }

  // disconnect
  if (!may_disconnect(*member)) {
    refuse(res, 403, "forbidden", "Отключать телефоны могут кассир, управляющий и владелец");
    return true;
  }
  std::lock_guard<std::mutex> l(mu_);
  if (sessions_.erase(unescape(d[1].str())) == 0) {
    refuse(res, 404, "phone_session_unknown", "Телефон не найден");
    return true;
  }
  send_json(res, 200, {{"ok", true}});
  return true;
}

bool PhoneModel::handle_control(const httplib::Request& req, httplib::Response& res) {
  const std::string path = path_of(req);
  if (path != "/__fake/phone-scan" && path != "/__fake/phones") return false;
  // Parsing without exceptions turns malformed JSON into a discarded value, which is not an object
  // and so gets the 400 below.
  Json body = req.method == "POST" ? Json::parse(req.body, nullptr, false) : Json::object();
  if (!body.is_object()) {
    send_json(res, 400, {{"message", "expected an object"}});
    return true;
  }
  if (path == "/__fake/phone-scan") {
    std::lock_guard<std::mutex> l(mu_);
    Invite* i = find_by_url(body.value("url", ""));
    if (!i) {
      refuse(res, 404, "invite_unknown", "Ссылка больше не действует");
      return true;
    }
    auto m = staff_->member(i->membership_id);
    // A wrong PIN leaves the invitation waiting with its token, so the scan can be repeated until
    // it expires.
    if (!m || m->pin != body.value("pin", "")) {
      refuse(res, 401, "invalid_pin", "Неверный PIN");
      return true;
    }
    const std::int64_t now = clock_->now_ms();
    i->status = "connected";
    i->connected_ms = now;
    // Without its token the address no longer matches, so an invitation connects one phone at
    // most.
    i->token.clear();
    send_json(res, 200, {{"sessionId", open_session(*m, now)}});
    return true;
  }
  std::lock_guard<std::mutex> l(mu_);
  if (req.method == "POST") {
    if (body.contains("connected")) {
      // One new session per member listed replaces every earlier one; the members are looked up
      // first, so that an unknown one changes nothing.
      if (!body["connected"].is_array()) {
        send_json(res, 400, {{"message", "connected must be a list of membership ids"}});
        return true;
      }
      std::vector<StaffMember> members;
      for (const auto& id : body["connected"]) {
        auto m = id.is_string() ? staff_->member(id.get<std::string>()) : std::nullopt;
        if (!m) {
          send_json(res, 404, {{"message", "unknown member " + id.dump()}});
          return true;
        }
        members.push_back(std::move(*m));
      }
      sessions_.clear();
      const std::int64_t now = clock_->now_ms();
      for (const auto& m : members) open_session(m, now);
    }
    // An absent hold changes nothing. Any value but true lifts the hold and raises the generation,
    // which frees the waiting lists.
    if (body.contains("hold")) {
      hold_ = body["hold"] == true;
      if (!hold_) ++hold_generation_;
    }
    // Maps session ids to times in milliseconds; unknown ids and non-integers are skipped. It runs
    // after connected has replaced the sessions, so ids from before that replacement no longer
    // match.
    if (body.contains("lastActiveAt") && body["lastActiveAt"].is_object()) {
      for (const auto& [id, at] : body["lastActiveAt"].items()) {
        auto it = sessions_.find(id);
        if (it != sessions_.end() && at.is_number_integer())
          it->second.last_active_ms = at.get<std::int64_t>();
      }
    }
    cv_.notify_all();
  }
  Json sessions = Json::array();
  for (const auto& [id, s] : sessions_) sessions.push_back(session_json(s));
  Json invites = Json::array();
  for (auto& [id, i] : invites_) {
    // Must precede the read of the token, which status_json may clear on expiry; the url is then
    // null.
    Json entry = status_json(i);
    entry["url"] = i.token.empty() ? Json(nullptr) : Json(url_of(i));
    invites.push_back(std::move(entry));
  }
  send_json(res, 200, {{"sessions", sessions}, {"invites", invites}});
  return true;
}

}  // namespace till::fake_cloud
