// ShiftModel: the fake cloud's cash shift of the till, the one shift state every route reads.
// GET /core/shifts/current answers the open shift and the last closed one (404 while shifts are
// switched off); POST /core/shifts opens one (idempotency key; the same key answers the first
// shift with "replayed": true; 409 "shift_open" when one is open); POST
// /core/shifts/{id}/movements takes deposits and withdrawals (409 "cash_short" above the expected
// cash); GET /core/shifts/{id}/report answers the X report of the open shift or the Z report of a
// closed one; POST /core/shifts/{id}/close counts the drawer (409 "open_orders" while table orders
// are open and not carried). A request on a shift that is not open is refused with 409
// "shift_closed"; closing needs shifts.open (or an approval of it) and, to carry open tables,
// orders.correct). Payments and refunds of the order model are counted in the open shift; cash
// movements, payments and refunds that a till queued and sent later (POST /device-sync/ops) are
// counted in the shift they name, open or already closed (then the operation's answer carries the
// issue "shift_closed_late"). Test switches: the open shift's opening cash and opening time, fields
// of its reports given by the test, and withdrawals refused 403 "cash_out_approval" until approved.
// The model starts with shift 1 open. Part of FakeCloud (fake_cloud.h); thread-safe.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server_clock.h"
#include "staff_model.h"

namespace till::fake_cloud {

class ShiftModel {
 public:
  ShiftModel(std::shared_ptr<ServerClock> clock, std::shared_ptr<StaffModel> staff);

  // Takes an approval for a grant (no order): an empty text when taken, else the refusal.
  using TakeApproval = std::function<std::string(const std::string& id, const std::string& grant)>;
  // The table orders still open (ReportTableOrder records).
  using OpenTableOrders = std::function<nlohmann::json()>;
  void connect(TakeApproval take, OpenTableOrders open_tables);

  // false: the server keeps no shifts (404 on the current shift, payments not tied to shifts).
  void set_enabled(bool enabled);
  // Opens a new shift (opening cash 0) when none is open, or closes the open one as counted.
  void set_open(bool open);
  // The id of the open shift, or nothing (no shift open, or shifts switched off).
  std::optional<std::string> open_shift_id() const;
  // Whether a payment may be taken now: shifts off, or a shift open.
  bool takes_payments() const;
  // Counts a payment (+) or a refund (-) of an order in the open shift.
  void count_payment(const std::string& order_id, const std::string& method, std::int64_t amount,
                     bool refund);
  // What became of an operation's money sent later: counted in its open shift, counted in a shift
  // already closed, or not counted (no such shift).
  enum class Late { Open, Closed, Unknown };
  // Counts a payment or refund of an order in the shift `shift_id`, open or closed.
  Late count_payment_in(const std::string& shift_id, const std::string& order_id,
                        const std::string& method, std::int64_t amount, bool refund);
  // Records a cash movement of a queued "shift.movement" operation {id, shiftId, kind, amount,
  // reason} in its shift, open or closed; `staff_name` and `approved_by` as the server knows them.
  Late apply_movement(const nlohmann::json& payload, const std::string& staff_name,
                      const nlohmann::json& approved_by);
  // The shift record of an id, or null.
  nlohmann::json shift_record(const std::string& shift_id) const;

  // The shift routes; false for other paths. `authorized` says whether the device was accepted.
  bool handle_route(bool authorized, const httplib::Request& req, httplib::Response& res);
  // POST /__fake/shift {enabled?, open? (openingCash? when it opens one), longOpen?, openingCash?,
  // openedAt? and openedBy? (a membership id; 400 when it names no member) of the open shift,
  // report? (fields laid over the open shift's reports; null clears), cashOutApproval?
  // (withdrawals without an approval answer 403 "cash_out_approval")};
  // GET /__fake/shift; false for other paths.
  bool handle_control(const httplib::Request& req, httplib::Response& res);

 private:
  struct MethodTotals {
    std::int64_t sales = 0, sales_count = 0, refunds = 0, refunds_count = 0;
  };
  struct Shift {
    nlohmann::json record;
    std::map<std::string, MethodTotals> by_method;
    std::vector<std::string> orders;
    nlohmann::json movements = nlohmann::json::array();
    std::int64_t deposits = 0, withdrawals = 0;
    nlohmann::json carried = nlohmann::json::array();  // open tables carried at the close
    nlohmann::json report_fields;                      // given by a test, laid over its reports
  };
  std::string new_id();                              // locked
  void open_locked(std::int64_t opening, const nlohmann::json& by, const std::string& id);
  void close_locked(std::int64_t counted, const nlohmann::json& by);
  nlohmann::json report_locked(const Shift& s) const;
  Shift* open_shift();                               // locked
  Shift* shift_by_id(const std::string& id);         // locked
  void count_locked(Shift& s, const std::string& order_id, const std::string& method,
                    std::int64_t amount, bool refund);
  nlohmann::json conflict(const std::string& code, const std::string& message) const;

  mutable std::mutex mu_;
  std::shared_ptr<ServerClock> clock_;
  std::shared_ptr<StaffModel> staff_;
  TakeApproval take_approval_;
  OpenTableOrders open_tables_;
  bool enabled_ = true;
  bool cash_out_approval_ = false;
  std::vector<Shift> shifts_;                      // by number - 1
  std::map<std::string, nlohmann::json> results_;  // "route\nkey" -> first answer
  std::uint64_t next_id_ = 1;
};

}  // namespace till::fake_cloud
