/*
 * Queues print jobs and raw items in memory, hands them to polling claims and records the reports
 * that come back. Two free functions sit in front: one turns device requests into model calls, the
 * other lets tests add work, change settings and read the state. Jobs stay in jobs_ and just
 * change state, so index_ can hold positions; raw items are erased as they go out. One mutex
 * guards this state, and cv_ wakes held claims when work arrives, a job fails or the server stops.
 * Drops are taken after the model's work, so a cut-off answer still leaves its effects.
 */
#include "print_model.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "print_routes.h"

namespace till::fake_cloud {

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Gives -1 for a character that is no hex digit; percent_decode relies on that to recognise a
// broken escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass: "a%2Fb" becomes "a/b" (2 * 16 + 15 = 47, the slash), and "%252F" becomes
// "%2F", not a slash. A cut or malformed escape such as "%2" or "%zz" stays as it is, and so does
// a plus sign.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A dropped answer promises 64 bytes more than the body has and then sends half of it: for a
// 40-byte body the client is told 104 and gets 20. The provider runs after this function has
// returned, so it holds its own copy of the text.
void answer(httplib::Response& res, int status, const Json& body, bool drop) {
  res.status = status;
  std::string text = body.dump();
  if (!drop) {
    res.set_content(text, "application/json");
    return;
  }
  // The work is done; the answer is cut off on its way.
  res.set_content_provider(text.size() + 64, "application/json",
                           [text](size_t offset, size_t, httplib::DataSink& sink) {
                             // The first call starts at offset 0 and sends the half; the next
                             // starts past it, and returning false ends the transfer early.
                             if (offset == 0) {
                               sink.write(text.data(), text.size() / 2);
                               return true;
                             }
                             return false;
                           });
}

}  // namespace

// The position is noted before the push, when it equals the new job's place. If an id is added
// twice, the index leads to the newer job, so reports reach that one, while the earlier job stays
// in the list and can still be claimed.
void PrintModel::add_job(const std::string& id, bool precheck, Json fields,
                         std::optional<std::string> created_at) {
  std::lock_guard<std::mutex> l(mu_);
  Job j;
  j.id = id;
  j.precheck = precheck;
  j.fields = std::move(fields);
  // Kept apart from the text, so that an empty createdAt that was given is still sent, while one
  // that was not given is left out.
  j.created_given = created_at.has_value();
  j.created_at = created_at.value_or("");
  index_[id] = jobs_.size();
  jobs_.push_back(std::move(j));
  cv_.notify_all();
}

void PrintModel::add_kitchen_job(const std::string& id, Json fields,
                                 std::optional<std::string> created_at) {
  add_job(id, false, std::move(fields), std::move(created_at));
}

void PrintModel::add_precheck(const std::string& id, Json fields,
                              std::optional<std::string> created_at) {
  add_job(id, true, std::move(fields), std::move(created_at));
}

void PrintModel::add_raw_item(bool precheck, Json item) {
  std::lock_guard<std::mutex> l(mu_);
  raw_.emplace_back(precheck, std::move(item));
  cv_.notify_all();
}

// Counts for leases given from now on; a job already leased keeps its end time.
void PrintModel::set_lease_ms(std::int64_t ms) {
  std::lock_guard<std::mutex> l(mu_);
  lease_ms_ = ms;
}
void PrintModel::set_reoffer_failed(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  reoffer_failed_ = on;
}
// Shifts the times written into answers. Leases run out by the steady clock, so the offset does
// not change when a job is offered again.
void PrintModel::set_server_offset_ms(std::int64_t ms) { clock_->set_offset_ms(ms); }
void PrintModel::set_capabilities(std::vector<std::string> caps) {
  std::lock_guard<std::mutex> l(mu_);
  caps_ = std::move(caps);
}
void PrintModel::set_max_wait_ms(std::int64_t ms) {
  std::lock_guard<std::mutex> l(mu_);
  max_wait_ms_ = ms;
}
// Calls add up: asking for 2 and then for 1 drops the next 3 answers.
void PrintModel::drop_answers(const std::string& route, std::size_t n) {
  std::lock_guard<std::mutex> l(mu_);
  drops_[route] += n;
}

// Uses up one pending drop of the route, so call it once per answer and after the model's work.
bool PrintModel::take_drop(const std::string& route) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = drops_.find(route);
  if (it == drops_.end() || it->second == 0) return false;
  --it->second;
  return true;
}

std::vector<PrintReport> PrintModel::reports() const {
  std::lock_guard<std::mutex> l(mu_);
  return reports_;
}

std::vector<PrintJobView> PrintModel::jobs() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<PrintJobView> out;
  for (const auto& j : jobs_) {
    out.push_back({j.id, j.precheck ? "precheck" : "kitchen", j.state, j.offers, j.claim_id});
  }
  return out;
}

std::size_t PrintModel::claims() const {
  std::lock_guard<std::mutex> l(mu_);
  return claims_;
}

// The flag stays set, so later claims also return without waiting.
void PrintModel::stop() {
  std::lock_guard<std::mutex> l(mu_);
  stopping_ = true;
  cv_.notify_all();
}

std::string PrintModel::server_time(std::int64_t add_ms) const {
  return clock_->iso(add_ms);
}

// Needs mu_ held. Nothing changes the state when a lease ends: the job still reads "leased" and
// becomes free by comparison with the clock, from the very moment of lease_end. A "done" job is
// not offered again.
bool PrintModel::offerable(const Job& j, SteadyClock::time_point now) const {
  if (j.state == "pending") return true;
  if (j.state == "leased") return now >= j.lease_end;
  if (j.state == "failed") return reoffer_failed_;
  return false;
}

// Fields of the wrong type keep their defaults: 5 items, no pre-bills, no waiting. A limit counts
// when it is stored as unsigned, as parsing a non-negative number does; a negative one leaves 5.
Json PrintModel::claim(const Json& request) {
  std::size_t limit = 5;
  bool prechecks = false;
  std::int64_t wait_ms = 0;
  if (request.is_object()) {
    if (request.contains("limit") && request["limit"].is_number_unsigned())
      limit = request["limit"].get<std::size_t>();
    if (request.contains("kinds") && request["kinds"].is_array()) {
      for (const auto& k : request["kinds"])
        if (k == "precheck") prechecks = true;
    }
    if (request.contains("waitMs") && request["waitMs"].is_number_integer())
      wait_ms = request["waitMs"].get<std::int64_t>();
  }
  std::unique_lock<std::mutex> l(mu_);
  ++claims_;
  // With the default maximum, a waitMs of 60000 is held for 25000 ms. Zero or a negative wait puts
  // the deadline at or before now, so the loop looks once and returns.
  const auto deadline =
      SteadyClock::now() + std::chrono::milliseconds(std::min(wait_ms, max_wait_ms_));
  Json answer = {{"jobs", Json::array()}, {"prechecks", Json::array()}};
  for (;;) {
    const auto now = SteadyClock::now();
    std::size_t given = 0;
    // Raw items go first and count towards the limit, but get no claim id or lease. A raw pre-bill
    // that was not asked for is skipped and stays for a later claim.
    for (auto it = raw_.begin(); it != raw_.end() && given < limit;) {
      if (it->first && !prechecks) {
        ++it;
        continue;
      }
      answer[it->first ? "prechecks" : "jobs"].push_back(it->second);
      ++given;
      it = raw_.erase(it);
    }
    for (auto& j : jobs_) {
      if (given >= limit) break;
      if (j.precheck && !prechecks) continue;
      if (!offerable(j, now)) continue;
      // Leasing again replaces the claim id and end time on the same job, and offers counts how
      // often it went out. The end is kept in steady time for the model and written in server time
      // for the client.
      j.state = "leased";
      j.claim_id = "claim-" + std::to_string(next_claim_++);
      j.lease_end = now + std::chrono::milliseconds(lease_ms_);
      ++j.offers;
      // The model's own keys are set after the copy, so they win over keys of the same name in the
      // given fields.
      Json item = j.fields.is_object() ? j.fields : Json::object();
      item["jobId"] = j.id;
      item["claimId"] = j.claim_id;
      item["leaseExpiresAt"] = server_time(lease_ms_);
      if (j.created_given) item["createdAt"] = j.created_at;
      answer[j.precheck ? "prechecks" : "jobs"].push_back(std::move(item));
      ++given;
    }
    if (given > 0 || stopping_ || SteadyClock::now() >= deadline) break;
    // Held open: a new job, or the end of a lease, ends the wait.
    auto next = deadline;
    // Sleeps until the deadline or the earliest lease end: with 25 s left and a lease ending in 4
    // s, it wakes after 4 s and looks again.
    for (const auto& j : jobs_) {
      if (j.state == "leased" && j.lease_end < next) next = j.lease_end;
    }
    // Waiting releases the mutex, so jobs and reports can come in meanwhile. A wake-up without new
    // work is harmless, since the loop checks everything again.
    cv_.wait_until(l, next);
  }
  return answer;
}

void PrintModel::on_report(std::function<void(const std::string&, const std::string&)> listener) {
  std::lock_guard<std::mutex> l(mu_);
  report_listener_ = std::move(listener);
}

// Finds the job by id alone; the claim id plays no part. Repeated reports are all recorded, and an
// unknown id is turned away before anything is stored.
int PrintModel::report(const std::string& id, const std::string& action, const Json& body) {
  std::function<void(const std::string&, const std::string&)> listener;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = index_.find(id);
    if (it == index_.end()) return 404;
    Job& j = jobs_[it->second];
    reports_.push_back({id, action, body});
    // "printed" wins whatever came before, and a late "failed" cannot undo it. A failure wakes
    // held claims because the job may now be offered again.
    if (action == "printed") {
      j.state = "done";
    } else if (j.state != "done") {
      j.state = "failed";
      cv_.notify_all();
    }
    // Copied under the lock and called after it is released, so a listener can call back into the
    // model without blocking on the same mutex.
    listener = report_listener_;
  }
  if (listener) listener(id, action);
  return 200;
}

Json PrintModel::heartbeat_answer() const {
  std::lock_guard<std::mutex> l(mu_);
  return {{"ok", true}, {"serverTime", server_time(0)}, {"capabilities", caps_}};
}

// False means the request is not for these routes and res is untouched. Authorization is checked
// before the rest of the path, so an unknown action under the prefix gets 401 when unauthorized.
// The raw target is used because an encoded slash must still be encoded when the path is split.
bool handle_print_route(PrintModel& model, bool authorized, const httplib::Request& req,
                        httplib::Response& res) {
  const std::string path = req.target.substr(0, req.target.find('?'));
  const std::string prefix = "/device/print-jobs/";
  if (req.method != "POST" || path.rfind(prefix, 0) != 0) return false;
  if (!authorized) {
    answer(res, 401, {{"code", "device_unauthorized"}, {"message", "Device is not authorized"}},
           false);
    return true;
  }
  // A malformed body does not throw; a claim then runs with its defaults.
  Json body = Json::parse(req.body, nullptr, false);
  const std::string rest = path.substr(prefix.size());
  if (rest == "claim") {
    Json a = model.claim(body);
    answer(res, 200, a, model.take_drop("claim"));
    return true;
  }
  // Splits at the last slash, then decodes: "a%2Fb/printed" reports job "a/b", while "a/b/printed"
  // has two segments before the action and gets 404.
  auto slash = rest.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string action = rest.substr(slash + 1);
  if (action != "printed" && action != "failed") return false;
  // The raw segment must be one segment: a "/" inside an id arrives percent-encoded.
  const std::string segment = rest.substr(0, slash);
  if (segment.find('/') != std::string::npos) {
    answer(res, 404, {{"code", "not_found"}, {"message", "Not found"}}, false);
    return true;
  }
  int status = model.report(percent_decode(segment), action, body);
  if (status == 404) {
    answer(res, 404, {{"code", "not_found"}, {"message", "Not found"}}, false);
  } else {
    // Just a successful report takes a drop; a 404 above leaves the count for the next one.
    answer(res, status, {{"ok", true}}, model.take_drop("report"));
  }
  return true;
}

// A missing or malformed body counts as an empty object, so defaults apply. An unknown name after
// the prefix returns false with nothing written.
bool handle_print_control(PrintModel& model, const httplib::Request& req, httplib::Response& res) {
  const std::string path = req.target.substr(0, req.target.find('?'));
  if (path.rfind("/__fake/print-", 0) != 0) return false;
  Json b = Json::parse(req.body, nullptr, false);
  if (!b.is_object()) b = Json::object();
  const std::string what = path.substr(std::string("/__fake/print-").size());
  auto created = [&]() -> std::optional<std::string> {
    if (b.contains("createdAt") && b["createdAt"].is_string()) return b["createdAt"];
    return std::nullopt;
  };
  if (what == "job") {
    model.add_kitchen_job(b.value("id", ""), b.value("fields", Json::object()), created());
  } else if (what == "precheck") {
    model.add_precheck(b.value("id", ""), b.value("fields", Json::object()), created());
  } else if (what == "raw") {
    model.add_raw_item(b.value("precheck", false), b.value("item", Json()));
  } else if (what == "settings") {
    // Settings not named in the body keep their values.
    if (b.contains("leaseMs")) model.set_lease_ms(b["leaseMs"].get<std::int64_t>());
    if (b.contains("reofferFailed")) model.set_reoffer_failed(b["reofferFailed"].get<bool>());
    if (b.contains("serverOffsetMs"))
      model.set_server_offset_ms(b["serverOffsetMs"].get<std::int64_t>());
    if (b.contains("capabilities"))
      model.set_capabilities(b["capabilities"].get<std::vector<std::string>>());
    if (b.contains("maxWaitMs")) model.set_max_wait_ms(b["maxWaitMs"].get<std::int64_t>());
  } else if (what == "drop") {
    model.drop_answers(b.value("route", "claim"), b.value("count", 1));
  } else if (what == "state") {
    // Jobs and reports are read under two separate locks, so a report arriving in between can
    // appear in the second list while its job still shows the old state.
    Json jobs = Json::array();
    for (const auto& j : model.jobs()) {
      jobs.push_back({{"id", j.id},
                      {"kind", j.kind},
                      {"state", j.state},
                      {"offers", j.offers},
                      {"claimId", j.claim_id}});
    }
    Json reports = Json::array();
    for (const auto& r : model.reports()) {
      reports.push_back({{"id", r.id}, {"action", r.action}, {"body", r.body}});
    }
    answer(res, 200, {{"jobs", jobs}, {"reports", reports}}, false);
    return true;
  } else {
    return false;
  }
  answer(res, 200, {{"ok", true}}, false);
  return true;
}

}  // namespace till::fake_cloud
