/*
 * Keeps the till's cash shifts as JSON records in a vector, oldest first, where only the last one
 * can be open. Money enters through the shift routes, through payments counted by other models and
 * through operations sent late; all of it moves the running expectedCash that closing compares
 * with the counted drawer. Shared state is read and changed under mu_, and the helpers that take
 * no lock themselves rely on the caller holding it. The callbacks given to connect() run with mu_
 * released, so a route checks the shift, calls out, then locks and checks again before it writes.
 */
#include "shift_model.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <utility>

#include "json_reply.h"
#include "location_id.h"

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

const char* const kDeviceId = "00000000-0000-4000-8000-00000000d001";

// Returns nothing, so callers write "return refuse(...), true": the answer is filled in first,
// then true reports the route as handled.
void refuse(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  send_json(res, status, {{"statusCode", status}, {"code", code}, {"message", message}});
}

// Zero is valid money; negatives, fractions, strings and null give nothing. 100.0 is refused too,
// because JSON parsing makes it a float. An unsigned value above the signed 64-bit range turns
// negative in the conversion and fails the n >= 0 test.
std::optional<std::int64_t> money(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n >= 0) return n;
  }
  return std::nullopt;
}

// A grant counts as held when its value is "all" or a non-empty array; an empty array or another
// value counts as not held. The contains() test must come first, since operator[] on a const
// object needs an existing key.
bool has_grant(const StaffMember& m, const std::string& grant) {
  if (!m.grants.contains(grant)) return false;
  const Json& g = m.grants[grant];
  return g == "all" || (g.is_array() && !g.empty());
}

// Checks only the form, in either letter case, not the version or variant digits, so the ids made
// by new_id() pass as well.
bool any_uuid(const std::string& s) {
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$", std::regex::icase);
  return std::regex_match(s, uuid);
}

Json person(const StaffMember& m) { return {{"membershipId", m.membership_id}, {"name", m.name}}; }

// Characters of a UTF-8 text after trimming spaces at both ends.
std::size_t trimmed_length(const std::string& s) {
  // The early return for blank text also guarantees that find_last_not_of below finds something.
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return 0;
  auto e = s.find_last_not_of(" \t\r\n");
  std::size_t n = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are not counted: "Да" is four bytes but gives
  // 2.
  for (std::size_t i = b; i <= e; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Shift 1 opens with zero cash and nobody as its opener. The parameters are moved from, so the
// body must use clock_ and staff_. The lock only keeps the rule that open_locked runs with mu_
// held.
ShiftModel::ShiftModel(std::shared_ptr<ServerClock> clock, std::shared_ptr<StaffModel> staff)
    : clock_(std::move(clock)), staff_(std::move(staff)) {
  std::lock_guard<std::mutex> l(mu_);
  open_locked(0, {{"membershipId", nullptr}, {"name", nullptr}}, "");
}

// Until this is called, handle_route refuses approvals as not found and takes the list of open
// tables as empty.
void ShiftModel::connect(TakeApproval take, OpenTableOrders open_tables) {
  std::lock_guard<std::mutex> l(mu_);
  take_approval_ = std::move(take);
  open_tables_ = std::move(open_tables);
}

// Shifts and movements draw from one counter, so their generated ids never coincide. The counter
// is printed in decimal, padded to twelve digits: the first id ends in 000000000001.
std::string ShiftModel::new_id() {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-a000-%012llu",
                static_cast<unsigned long long>(next_id_++));
  return buf;
}

// Looking at the last shift is enough because both ways of opening another one first check that
// none is open. The pointer is good only while mu_ is held and until shifts_ grows.
ShiftModel::Shift* ShiftModel::open_shift() {
  if (shifts_.empty() || !shifts_.back().record["closedAt"].is_null()) return nullptr;
  return &shifts_.back();
}

// Finds closed shifts too, which is what lets late operations reach them.
ShiftModel::Shift* ShiftModel::shift_by_id(const std::string& id) {
  for (Shift& s : shifts_) {
    if (s.record["id"] == id) return &s;
  }
  return nullptr;
}

// The caller must have made sure that no shift is open. An empty id asks for a generated one. The
// number is the count of earlier shifts plus one, so it matches the position in shifts_.
// expectedCash starts equal to the opening cash and is then adjusted step by step, never
// recomputed.
void ShiftModel::open_locked(std::int64_t opening, const Json& by, const std::string& id) {
  Shift s;
  s.record = {{"id", id.empty() ? new_id() : id},
              {"locationId", kLocationId},
              {"locationName", "Центр"},
              {"deviceId", kDeviceId},
              {"deviceName", "Касса 1"},
              {"number", static_cast<std::int64_t>(shifts_.size()) + 1},
              {"currency", "KZT"},
              {"openedAt", clock_->iso()},
              {"openedBy", by},
              {"openingCash", opening},
              {"closedAt", nullptr},
              {"closedBy", nullptr},
              {"expectedCash", opening},
              {"countedCash", nullptr},
              {"cashDiff", nullptr},
              {"revenue", 0},
              {"longOpen", false}};
  // Growing the vector may move its elements, so Shift pointers obtained earlier must not be used
  // after this.
  shifts_.push_back(std::move(s));
}

// Does nothing when no shift is open. The difference is negative when cash is missing: 4800
// counted against 5000 expected gives -200. It is worked out once here; money counted into the
// shift later changes expectedCash but not cashDiff.
void ShiftModel::close_locked(std::int64_t counted, const Json& by) {
  Shift* s = open_shift();
  if (!s) return;
  Json& r = s->record;
  r["closedAt"] = clock_->iso();
  r["closedBy"] = by;
  r["countedCash"] = counted;
  r["cashDiff"] = counted - r["expectedCash"].get<std::int64_t>();
}

// Only the flag changes: the shifts stay, and switching back on continues with the same ones.
void ShiftModel::set_enabled(bool enabled) {
  std::lock_guard<std::mutex> l(mu_);
  enabled_ = enabled;
}

// Asking for the state that already holds changes nothing. Closing counts exactly the expected
// cash, so cashDiff is 0. Opening starts from 0 and does not carry over the last counted cash as
// the route does.
void ShiftModel::set_open(bool open) {
  std::lock_guard<std::mutex> l(mu_);
  Json nobody = {{"membershipId", nullptr}, {"name", nullptr}};
  if (open && !open_shift()) open_locked(0, nobody, "");
  if (!open && open_shift()) close_locked(open_shift()->record["expectedCash"].get<std::int64_t>(), nobody);
}

// Reads the last shift directly because open_shift() is not const. The const lookup of closedAt
// relies on open_locked having written that key.
std::optional<std::string> ShiftModel::open_shift_id() const {
  std::lock_guard<std::mutex> l(mu_);
  if (!enabled_ || shifts_.empty() || !shifts_.back().record["closedAt"].is_null()) return std::nullopt;
  return shifts_.back().record["id"].get<std::string>();
}

// With shifts off this is true while open_shift_id() gives nothing, so a missing shift id alone
// does not mean that payments are refused.
bool ShiftModel::takes_payments() const {
  std::lock_guard<std::mutex> l(mu_);
  return !enabled_ || (!shifts_.empty() && shifts_.back().record["closedAt"].is_null());
}

// The amount is passed positive and the refund flag gives the sign. Revenue takes every method,
// expectedCash only "cash": sales of 3000 cash and 2000 card, then a cash refund of 1000, add 4000
// to revenue and 2000 to expectedCash.
void ShiftModel::count_locked(Shift& s, const std::string& order_id, const std::string& method,
                              std::int64_t amount, bool refund) {
  MethodTotals& t = s.by_method[method];
  std::int64_t sign = refund ? -1 : 1;
  if (refund) {
    t.refunds += amount;
    ++t.refunds_count;
  } else {
    t.sales += amount;
    ++t.sales_count;
    // An order paid in two parts makes two sales but is listed once. A refund does not add its
    // order.
    if (std::find(s.orders.begin(), s.orders.end(), order_id) == s.orders.end()) {
      s.orders.push_back(order_id);
    }
  }
  s.record["revenue"] = s.record["revenue"].get<std::int64_t>() + sign * amount;
  if (method == "cash") {
    s.record["expectedCash"] = s.record["expectedCash"].get<std::int64_t>() + sign * amount;
  }
}

// With shifts off or none open the money is silently left uncounted, and the caller is not told.
void ShiftModel::count_payment(const std::string& order_id, const std::string& method,
                               std::int64_t amount, bool refund) {
  std::lock_guard<std::mutex> l(mu_);
  Shift* s = enabled_ ? open_shift() : nullptr;
  if (s) count_locked(*s, order_id, method, amount, refund);
}

// Unknown means nothing was counted. Otherwise the money is counted first, and the result tells
// whether the shift was still open.
ShiftModel::Late ShiftModel::count_payment_in(const std::string& shift_id,
                                              const std::string& order_id,
                                              const std::string& method, std::int64_t amount,
                                              bool refund) {
  std::lock_guard<std::mutex> l(mu_);
  Shift* s = enabled_ ? shift_by_id(shift_id) : nullptr;
  if (!s) return Late::Unknown;
  count_locked(*s, order_id, method, amount, refund);
  return s->record["closedAt"].is_null() ? Late::Open : Late::Closed;
}

// Everything is checked before the first change, so Unknown leaves the shift as it was; it also
// covers a malformed amount or kind. Unlike the route, this does not compare a withdrawal with the
// expected cash, which may therefore go below zero. Call it once per operation, as movements are
// not matched against earlier ones.
ShiftModel::Late ShiftModel::apply_movement(const Json& payload, const std::string& staff_name,
                                            const Json& approved_by) {
  std::lock_guard<std::mutex> l(mu_);
  if (!payload.is_object()) return Late::Unknown;
  Shift* s = enabled_ ? shift_by_id(payload.value("shiftId", "")) : nullptr;
  std::optional<std::int64_t> given_amount = money(payload.value("amount", Json()));
  std::string kind = payload.value("kind", "");
  if (!s || !given_amount || (kind != "deposit" && kind != "withdrawal")) return Late::Unknown;
  const std::int64_t amount = *given_amount;
  std::string given = payload.value("id", "");
  s->movements.push_back(
      {{"id", any_uuid(given) ? given : new_id()},
       {"shiftId", s->record["id"]},
       {"kind", kind},
       {"amount", amount},
       {"reason", payload.value("reason", Json("")).is_string() ? payload["reason"] : Json("")},
       {"staffName", staff_name.empty() ? Json() : Json(staff_name)},
       {"approvedBy", approved_by},
       {"createdAt", clock_->iso()}});
  // Both sums grow by positive amounts, for the report; only expectedCash takes the sign.
  if (kind == "deposit")
    s->deposits += amount;
  else
    s->withdrawals += amount;
  s->record["expectedCash"] =
      s->record["expectedCash"].get<std::int64_t>() + (kind == "deposit" ? amount : -amount);
  return s->record["closedAt"].is_null() ? Late::Open : Late::Closed;
}

// Gives a copy, so the caller can use it after the lock is released.
Json ShiftModel::shift_record(const std::string& shift_id) const {
  std::lock_guard<std::mutex> l(mu_);
  for (const Shift& s : shifts_) {
    if (s.record["id"] == shift_id) return s.record;
  }
  return nullptr;
}

// Builds the body without sending it, so that callers can add details such as shiftId,
// expectedCash or orders. It reads no state and needs no lock.
Json ShiftModel::conflict(const std::string& code, const std::string& message) const {
  return {{"statusCode", 409}, {"code", code}, {"message", message}};
}

// The list fixes both the order and the choice of methods: one missing from it appears neither in
// byMethod nor in the totals, so a new payment method must be added here.
Json ShiftModel::report_locked(const Shift& s) const {
  static const char* const methods[] = {"cash", "card", "transfer", "kaspi_qr", "halyk_qr"};
  Json by = Json::array();
  std::int64_t sales = 0, sales_count = 0, refunds = 0, refunds_count = 0;
  for (const char* m : methods) {
    auto it = s.by_method.find(m);
    // A method unused in this shift gets no row.
    if (it == s.by_method.end()) continue;
    const MethodTotals& t = it->second;
    by.push_back({{"method", m},
                  {"sales", t.sales},
                  {"salesCount", t.sales_count},
                  {"refunds", t.refunds},
                  {"refundsCount", t.refunds_count},
                  {"net", t.sales - t.refunds}});
    sales += t.sales;
    sales_count += t.sales_count;
    refunds += t.refunds;
    refunds_count += t.refunds_count;
  }
  const Json& r = s.record;
  // The cash section adds up: opening + sales - refunds + deposits - withdrawals = expected, for
  // example 5000 + 3000 - 1000 + 500 - 2000 = 5500. Code that changes one of these must keep
  // expectedCash in step.
  auto cash = s.by_method.count("cash") ? s.by_method.at("cash") : MethodTotals{};
  Json report = {{"kind", r["closedAt"].is_null() ? "x" : "z"},
                 {"shift", r},
                 {"generatedAt", clock_->iso()},
                 {"currency", r["currency"]},
                 {"byMethod", by},
                 {"totals",
                  {{"sales", sales},
                   {"salesCount", sales_count},
                   {"refunds", refunds},
                   {"refundsCount", refunds_count},
                   {"net", sales - refunds},
                   {"orders", static_cast<std::int64_t>(s.orders.size())}}},
                 {"serviceCharge", {{"amount", 0}, {"orders", 0}}},
                 {"voids", {{"count", 0}, {"amount", 0}}},
                 {"cash",
                  {{"opening", r["openingCash"]},
                   {"sales", cash.sales},
                   {"refunds", cash.refunds},
                   {"deposits", s.deposits},
                   {"withdrawals", s.withdrawals},
                   {"expected", r["expectedCash"]},
                   {"counted", r["countedCash"]},
                   {"diff", r["cashDiff"]}}},
                 {"movements", s.movements},
                 {"openTableOrders", s.carried}};
  if (s.report_fields.is_object()) {
    // Fields a test gave for this shift's reports; the kind and the shift stay the server's.
    for (const auto& [k, v] : s.report_fields.items()) {
      // A given field replaces the whole top-level value, with no merging: a given "totals" must
      // bring all the totals the test wants to see.
      if (k != "kind" && k != "shift") report[k] = v;
    }
  }
  return report;
}

// Checks run in a fixed order: path and method, device, staff session, body, idempotency key,
// shifts enabled, stored answer, then the rules of the action. Since mu_ is not recursive, it is
// released before the callbacks run, in case they reach back into this model.
bool ShiftModel::handle_route(bool authorized, const httplib::Request& req, httplib::Response& res) {
  static const std::regex one("^/core/shifts/([^/]+)/(movements|report|close)$");
  const std::string& path = req.path;
  std::smatch m;
  bool current = req.method == "GET" && path == "/core/shifts/current";
  bool opening = req.method == "POST" && path == "/core/shifts";
  if (!current && !opening && !std::regex_match(path, m, one)) return false;
  // m is filled only when the regular expression was run, so the two fixed paths must not read it;
  // they leave id and action empty.
  std::string id = current || opening ? "" : m[1].str();
  std::string action = current || opening ? "" : m[2].str();
  if (!action.empty() && req.method != (action == "report" ? "GET" : "POST")) return false;
  if (!authorized) {
    send_json(res, 401, {{"code", "device_unauthorized"}, {"message", "Device is not authorized"}});
    return true;
  }
  auto member = staff_->member_of_session(req.get_header_value("x-staff-session"));
  if (!member) {
    send_json(res, 401, {{"code", "staff_session_invalid"}, {"message", "No session"}});
    return true;
  }
  // Parsing without exceptions turns bad JSON into a discarded value, which the object test below
  // rejects like an array. An empty body counts as {}, which lets GET requests through.
  Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return refuse(res, 400, "bad_request", "body must be a JSON object"), true;
  std::string key = req.get_header_value("idempotency-key");
  // A close has no key: repeating it finds the shift no longer open and gets the 409.
  bool keyed = opening || action == "movements";
  if (keyed && key.empty()) return refuse(res, 400, "bad_request", "idempotency-key is required"), true;
  std::string approval = req.get_header_value("x-approval-id");

  // Grants are checked before the model is locked: an approval is taken from the order model.
  TakeApproval take;
  OpenTableOrders open_tables;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!enabled_) return refuse(res, 404, "not_found", "Shifts are not enabled"), true;
    if (keyed) {
      // The path is part of the key, so one key used on two routes or two shifts does not mix
      // their answers. A replay skips validation and grants and answers 200 instead of 201. Only
      // successes are stored, so a refused request can be retried with the same key.
      auto it = results_.find(path + "\n" + key);
      if (it != results_.end()) {
        Json replay = it->second;
        replay["replayed"] = true;
        send_json(res, 200, replay);
        return true;
      }
    }
    // Copied so that they can be called after the lock is released.
    take = take_approval_;
    open_tables = open_tables_;
  }
  // An empty text means allowed. An approval that was sent is taken even when the member holds the
  // grant, so a refused approval then refuses the request. Must be called with mu_ released.
  auto allowed = [&](const std::string& grant) -> std::string {
    if (has_grant(*member, grant) && approval.empty()) return "";
    if (approval.empty()) return "Нет права: " + grant;
    return take ? take(approval, grant) : "Подтверждение не найдено";
  };
  auto forbid = [&](const std::string& why) { refuse(res, 403, "forbidden", why); };

  if (current) {
    std::lock_guard<std::mutex> l(mu_);
    Shift* s = open_shift();
    Json last = nullptr;
    // Walks from the newest shift and skips the open one; lastClosed stays null while no shift has
    // been closed.
    for (auto it = shifts_.rbegin(); it != shifts_.rend(); ++it) {
      const Json& r = it->record;
      if (r["closedAt"].is_null()) continue;
      last = {{"id", r["id"]}, {"number", r["number"]}, {"closedAt", r["closedAt"]},
              {"countedCash", r["countedCash"]}, {"cashDiff", r["cashDiff"]}};
      break;
    }
    send_json(res, 200, {{"shift", s ? s->record : Json()}, {"lastClosed", last}});
    return true;
  }

  if (opening) {
    Json cash = body.value("openingCash", Json());
    if (!cash.is_null() && !money(cash)) return refuse(res, 422, "validation_failed", "openingCash must be money"), true;
    // Needs mu_ held. It runs once before the grant check, so no approval is taken when a shift is
    // already open, and again afterwards, because another request may have opened one meanwhile.
    auto open_conflict = [&]() -> bool {
      Shift* s = open_shift();
      if (!s) return false;
      Json c = conflict("shift_open", "Shift is already open");
      c["shiftId"] = s->record["id"];
      send_json(res, 409, c);
      return true;
    };
    // An open shift is answered as such to anyone; the grant is checked after that.
    {
      std::lock_guard<std::mutex> l(mu_);
      if (open_conflict()) return true;
    }
    std::string why = allowed("shifts.open");
    if (!why.empty()) return forbid(why), true;
    std::lock_guard<std::mutex> l(mu_);
    if (open_conflict()) return true;
    std::int64_t opening_cash = 0;
    // Without openingCash, or with null, the drawer starts from what was last counted: a shift
    // closed at 4800 is followed by one opened at 4800.
    if (!cash.is_null()) {
      opening_cash = cash.get<std::int64_t>();
    } else if (!shifts_.empty()) {
      opening_cash = shifts_.back().record["countedCash"].is_number() ? shifts_.back().record["countedCash"].get<std::int64_t>() : 0;
    }
    std::string given = body.value("id", "");
    // The till's own id is kept only if it has the UUID form and no shift uses it; otherwise
    // open_locked generates one.
    bool taken = std::any_of(shifts_.begin(), shifts_.end(), [&](const Shift& s) { return s.record["id"] == given; });
    open_locked(opening_cash, person(*member), any_uuid(given) && !taken ? given : "");
    Json result = {{"shift", shifts_.back().record}, {"replayed", false}};
    results_[path + "\n" + key] = result;
    send_json(res, 201, result);
    return true;
  }

  if (action == "movements") {
    std::string kind = body.value("kind", "");
    auto amount = money(body.value("amount", Json()));
    std::string reason = body.value("reason", Json()).is_string() ? body["reason"].get<std::string>() : "";
    if ((kind != "deposit" && kind != "withdrawal") || !amount || *amount < 1) {
      return refuse(res, 422, "validation_failed", "kind and an amount of at least 1 are required"), true;
    }
    // The limits count characters, so a reason of 200 Cyrillic letters passes although it takes
    // 400 bytes.
    std::size_t n = trimmed_length(reason);
    if (n < 3 || n > 200) return refuse(res, 422, "validation_failed", "Укажите причину"), true;
    {
      std::lock_guard<std::mutex> l(mu_);
      Shift* s = open_shift();
      if (!s || s->record["id"] != id)
        return send_json(res, 409, conflict("shift_closed", "Shift is closed")), true;
    }
    // The member must hold shifts.cash personally; an approval can stand in only for
    // shifts.cash_out below.
    if (!has_grant(*member, "shifts.cash")) return forbid("Нет права: shifts.cash"), true;
    if (kind == "withdrawal") {
      std::string why = allowed("shifts.cash_out");
      if (!why.empty()) return forbid(why), true;
      bool ask;
      {
        std::lock_guard<std::mutex> l(mu_);
        ask = cash_out_approval_;
      }
      // Applies even to a member who holds shifts.cash_out. The separate code lets the till tell
      // this from a missing grant.
      if (ask && approval.empty()) {
        return refuse(res, 403, "cash_out_approval", "Изъятие подтверждает управляющий"), true;
      }
    }
    // The shift may have been closed while the lock was released, so it is looked up again, and
    // the cash is compared under the same lock that records the movement.
    std::lock_guard<std::mutex> l(mu_);
    Shift* s = open_shift();
    if (!s || s->record["id"] != id)
      return send_json(res, 409, conflict("shift_closed", "Shift is closed")), true;
    std::int64_t expected = s->record["expectedCash"].get<std::int64_t>();
    // Emptying the drawer is allowed: with 5000 expected, 5000 passes and leaves 0, while 5001 is
    // refused.
    if (kind == "withdrawal" && *amount > expected) {
      Json c = conflict("cash_short", "Not enough cash in the drawer");
      c["expectedCash"] = expected;
      return send_json(res, 409, c), true;
    }
    std::string given = body.value("id", "");
    Json movement = {{"id", any_uuid(given) ? given : new_id()},
                     {"shiftId", id},
                     {"kind", kind},
                     {"amount", *amount},
                     {"reason", reason},
                     {"staffName", member->name},
                     {"approvedBy", nullptr},
                     {"createdAt", clock_->iso()}};
    s->movements.push_back(movement);
    if (kind == "deposit") s->deposits += *amount;
    else s->withdrawals += *amount;
    s->record["expectedCash"] = expected + (kind == "deposit" ? *amount : -*amount);
    Json result = {{"movement", movement}, {"shift", s->record}, {"replayed", false}};
    // A replay shows the shift as it was right after this movement, not its present state.
    results_[path + "\n" + key] = result;
    send_json(res, 201, result);
    return true;
  }

  if (action == "report") {
    Json tables = open_tables ? open_tables() : Json::array();
    std::lock_guard<std::mutex> l(mu_);
    for (const Shift& s : shifts_) {
      if (s.record["id"] != id) continue;
      Json report = report_locked(s);
      bool given = s.report_fields.is_object() && s.report_fields.contains("openTableOrders");
      // Only an X report shows the tables open now, unless the test gave its own list; a Z report
      // keeps those carried at the close.
      if (report["kind"] == "x" && !given) report["openTableOrders"] = tables;
      send_json(res, 200, report);
      return true;
    }
    return refuse(res, 404, "not_found", "No such shift"), true;
  }

  // close
  auto counted = money(body.value("countedCash", Json()));
  // Required here, unlike openingCash; a count of 0 is valid.
  if (!counted) return refuse(res, 422, "validation_failed", "countedCash must be money"), true;
  bool carry = body.value("carryOpenOrders", false) == true;
  {
    std::lock_guard<std::mutex> l(mu_);
    Shift* s = open_shift();
    if (!s || s->record["id"] != id)
      return send_json(res, 409, conflict("shift_closed", "Shift is closed")), true;
  }
  Json tables = open_tables ? open_tables() : Json::array();
  if (!tables.empty() && !carry) {
    Json c = conflict("open_orders", "Open table orders");
    c["orders"] = tables;
    return send_json(res, 409, c), true;
  }
  // One approval goes with a close: for carrying the tables when the member may not, else for
  // closing the shift.
  bool carrying = carry && !tables.empty();
  // Empty when the member's own grants are enough; an approval sent anyway is then not taken.
  std::string needs = carrying && !has_grant(*member, "orders.correct") ? "orders.correct"
                      : !has_grant(*member, "shifts.open")              ? "shifts.open"
                                                                        : "";
  if (!needs.empty()) {
    if (approval.empty()) return forbid("Нет права: " + needs), true;
    std::string why = take ? take(approval, needs) : "Подтверждение не найдено";
    if (!why.empty()) return forbid(why), true;
  }
  // Reached when the approval went to orders.correct: a member lacking both grants cannot close
  // and carry with a single approval.
  if (needs != "shifts.open" && !has_grant(*member, "shifts.open"))
    return forbid("Нет права: shifts.open"), true;
  std::lock_guard<std::mutex> l(mu_);
  Shift* s = open_shift();
  if (!s || s->record["id"] != id)
    return send_json(res, 409, conflict("shift_closed", "Shift is closed")), true;
  // Must come before the report is built, which reads the carried list. Closing also comes first,
  // so that the report is of kind "z".
  if (carrying) s->carried = tables;
  close_locked(*counted, person(*member));
  Json report = report_locked(*s);
  send_json(res, 200, {{"shift", s->record}, {"report", report}});
  return true;
}

// A POST applies its fields in order, so {"open": true, "openingCash": 5000} sets the cash of the
// shift it has just opened. A GET changes nothing, and both answer with the resulting list of
// shifts.
bool ShiftModel::handle_control(const httplib::Request& req, httplib::Response& res) {
  if (req.path != "/__fake/shift") return false;
  if (req.method == "POST") {
    Json b = Json::parse(req.body, nullptr, false);
    if (!b.is_object())
      return send_json(res, 400, {{"message", "a JSON object is required"}}), true;
    // Only a JSON true switches on; another value, such as 1 or "true", switches off.
    if (b.contains("enabled")) set_enabled(b["enabled"] == true);
    // Who opened the open shift: a member of the staff list, by membership id.
    std::optional<StaffMember> opener;
    if (b.contains("openedBy")) {
      if (b["openedBy"].is_string()) opener = staff_->member(b["openedBy"].get<std::string>());
      if (!opener) return send_json(res, 400, {{"message", "openedBy names no member"}}), true;
    }
    if (b.contains("open")) set_open(b["open"] == true);
    // Taken only now because set_enabled and set_open lock mu_ themselves.
    std::lock_guard<std::mutex> l(mu_);
    Shift* s = open_shift();
    if (s && opener) s->record["openedBy"] = person(*opener);
    // A value that is not valid money is ignored without an error.
    if (s && b.contains("openingCash") && money(b["openingCash"])) {
      std::int64_t was = s->record["openingCash"].get<std::int64_t>();
      std::int64_t now = *money(b["openingCash"]);
      s->record["openingCash"] = now;
      // Shifts expectedCash by the change, keeping what was already counted: moving the opening
      // from 0 to 5000 turns 3000 expected into 8000.
      s->record["expectedCash"] = s->record["expectedCash"].get<std::int64_t>() + now - was;
    }
    // The server's own "open too long" flag on the open shift.
    if (s && b.contains("longOpen")) s->record["longOpen"] = b["longOpen"] == true;
    if (s && b.contains("openedAt") && b["openedAt"].is_string())
      s->record["openedAt"] = b["openedAt"];
    if (s && b.contains("report"))
      s->report_fields = b["report"].is_object() ? b["report"] : Json();
    if (b.contains("cashOutApproval")) cash_out_approval_ = b["cashOutApproval"] == true;
  }
  // The lock of the POST branch ended with its block, so mu_ can be taken again here.
  std::lock_guard<std::mutex> l(mu_);
  Json list = Json::array();
  for (const Shift& s : shifts_) list.push_back(s.record);
  send_json(res, 200, {{"enabled", enabled_}, {"shifts", list}});
  return true;
}

}  // namespace till::fake_cloud
