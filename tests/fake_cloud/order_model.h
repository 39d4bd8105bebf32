// OrderModel: the fake cloud's orders. POST /core/orders prices the lines from the one menu
// (menu_model.h), refusing with its 422 OrderRefusal,
// and applies each idempotency key once (the same key again answers the first result with
// "replayed": true); unknown menu items are refused with 422, a closed shift (ShiftModel) with
// 409 "shift_closed", for orders and payments; payments and refunds are counted in the open shift.
// With POST /__fake/order-kitchen {on: true}, a new order makes a kitchen print job per station
// of its lines, as the server does, and the jobs' reports mark the order's kitchen state printed
// once every one printed, or failed once one failed (off by default: tests that count the till's
// own tickets see none from the server).
// An order that waits for its acceptance makes them once it is accepted (by /accept, a status
// change or an order.status operation, or put accepted by the aggregator), once per order.
// GET /core/orders/{id}, POST /core/orders/{id}/payments, /refund, /status, /accept and /reject (an
// order still "new" only) answer full order views, as the window reads them. Every order route
// wants a live staff session. POST /device-auth/approvals checks a colleague's PIN and grant (401
// wrong PIN, 403 no grant, 429 with retryAfterSec after five wrong PINs) and issues an approval for
// five minutes; a request carrying x-approval-id is accepted only for that approval's grant and
// order, once, in time. GET /core/orders is the feed and GET /core/floor the floor
// (order_feed.cpp); the operations of POST /device-sync/ops change these same orders
// (order_ops.cpp). GET /core/orders/history lists a location's orders of some business days
// (order_feed.cpp). The tables (table_model.cpp): halls and their tables, the service charge,
// guests' requests and calls; POST /core/tables/{id}/open and the table actions on an order
// (/rounds/quote, /rounds, /guests, /precheck, /precheck/cancel, /move, /take-over,
// /items/{id}/void) change an order the way the till's order reducer replays the same operations,
// make the kitchen print jobs of each round and void per station, and tell the order stream. Part
// of FakeCloud (fake_cloud.h); thread-safe. GET /core/table-requests and /core/table-calls list
// the pending requests and open calls; POST /core/table-requests/{id}/accept and /reject and
// /core/table-calls/{id}/handle act on them (guest_requests.cpp). Accepting, rejecting and changing
// the status of an order, and the guests' requests and calls, are published on the order stream
// ("order" and "table" messages) through the publisher.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "menu_model.h"
#include "server_clock.h"
#include "shift_model.h"
#include "staff_model.h"
#include "sync_model.h"

namespace till::fake_cloud {

// The member `key` of an object when it is a text, else the empty text (never throws).
inline std::string text_member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Whether an order waits for its acceptance at a till: awaitingConfirmation and still "new".
inline bool awaits_acceptance(const nlohmann::json& order) {
  return order.is_object() && order.value("awaitingConfirmation", nlohmann::json()) == true &&
         text_member(order, "status") == "new";
}

class OrderModel {
 public:
  OrderModel(std::shared_ptr<ServerClock> clock, std::shared_ptr<StaffModel> staff,
             std::shared_ptr<ShiftModel> shifts, std::shared_ptr<MenuModel> menu);

  // A menu item the server prices orders from (id is a UUID), at the default location.
  void put_menu_item(const std::string& id, const std::string& name, std::int64_t price);
  // Opens or closes the one shift of the shift model.
  void set_shift_open(bool open);
  // Takes an approval for a grant without an order: an empty text when taken, else the refusal.
  std::string use_approval(const std::string& approval_id, const std::string& permission);
  // The table orders still open, as the shift report lists them.
  nlohmann::json open_table_orders() const;
  // The order view, or null.
  nlohmann::json order(const std::string& id) const;
  // Whether a keyed order request (creation, payment, refund) succeeded under this key.
  bool used_key(const std::string& key) const;

  // Where the kitchen tickets of tables go (the print model's add_kitchen_job) and who hears of a
  // changed order (the order stream's "order" event); set once, before serving.
  void connect_tables(
      std::function<void(const std::string& job_id, nlohmann::json fields)> add_kitchen_job,
      std::function<void(const nlohmann::json& order)> order_changed);
  // A kitchen job made here was reported printed or failed: its station, and its round or its
  // order of no table, follow.
  void kitchen_reported(const std::string& job_id, const std::string& action);

  // Feed pages of `page_size` orders; with `refuse_paging` a paged request answers 400.
  void set_feed(std::size_t page_size, bool refuse_paging);
  // The history answers 404 (a server without it) or 403 (no right) while switched so.
  void set_history(bool missing, bool forbidden);
  // One operation of POST /device-sync/ops applied to these orders, with its proofs checked when
  // its actor signed with a pass issued here (SyncModel's applier).
  OpApplied apply_op(const nlohmann::json& op);

  // Where stream messages go: (event type, data as JSON text). Called with no lock held.
  using Publisher = std::function<void(const std::string& type, const std::string& data)>;
  void set_publisher(Publisher publisher);
  // Ends the wait of a held feed answer (the server stops).
  void stop();

  // The order routes; false for other paths. `authorized` says whether the device was accepted.
  bool handle_route(bool authorized, const httplib::Request& req, httplib::Response& res);
  // POST /__fake/order-menu-item {id, name, price}, /__fake/order-shift {open}, /__fake/put-order
  // {an order view: stored as given, its payment summary counted; or {order, publish ("created"
  // or "updated"), movedFrom} to publish it on the order stream too},
  // POST /__fake/order-feed {pageSize, refusePaging, hold, release} (hold: the next feed answers
  // are made at once but sent only on release), /__fake/order-history {missing, forbidden},
  // GET /__fake/orders; the floor's POST /__fake/floor {halls, serviceCharge},
  // /__fake/table-request {a TableRequest; publish (default true)}, /__fake/table-call {a
  // TableCall; publish} and /__fake/table-act {action: open | send | move | precheck | void | ready
  // | close, ...}, another till's action on a table; false for other paths.
  bool handle_control(const httplib::Request& req, httplib::Response& res);

 private:
  nlohmann::json create(const nlohmann::json& body, const StaffMember& member, int& status);
  nlohmann::json pay(nlohmann::json& order, const nlohmann::json& body, const StaffMember& member,
                     int& status);
  nlohmann::json refund(nlohmann::json& order, const nlohmann::json& body,
                        const StaffMember& member);
  std::string new_id();  // locked
  nlohmann::json approve(const nlohmann::json& body, int& status);  // locked
  // An empty text when the approval may be taken for this grant and order (and marks it used),
  // else the refusal's message. Locked.
  std::string take_approval(const std::string& approval_id, const std::string& permission,
                            const std::string& order_id);
  static void summarise(nlohmann::json& order);
  // A table order paid in full is closed: its table is free again.
  void close_paid_table(nlohmann::json& order) const;
  // The name of the member whose pass signed (an operation's actor or approver), or "".
  std::string signer_name(const nlohmann::json& signer) const;
  // Marks an operation's answer with the shift it touched, and the issue of a shift closed before.
  void note_shift(nlohmann::json& result, ShiftModel::Late late, const std::string& shift_id) const;
  nlohmann::json shift_id_json() const;  // the open shift's id, or null

  nlohmann::json feed_page(const httplib::Request& req, int& status) const;  // locked
  nlohmann::json history_page(const httplib::Request& req, int& status) const;  // locked
  nlohmann::json floor(const std::string& location_id) const;                // locked
  bool route(bool authorized, const httplib::Request& req, httplib::Response& res);
  // The feed read, held until released while the feed is held.
  void read_feed(const httplib::Request& req, httplib::Response& res);
  // Queues a stream message, sent by publish_pending() once the lock is released. Locked.
  void publish(const std::string& type, const nlohmann::json& data);
  void publish_pending();
  // The guests' requests and calls: their lists and actions (guest_requests.cpp); false for other
  // paths.
  bool guest_route(const StaffMember& member, const httplib::Request& req, httplib::Response& res);
  // A guest's request or call from a control, over the usual defaults; stored (added or replaced
  // by id) and told to the stream unless publish is false. Locked.
  nlohmann::json put_guest_record(bool request, nlohmann::json body);
  // A new order at a table made of an accepted request's lines, or a round added to the table's
  // open order; answers the order. Locked.
  nlohmann::json order_of_request(nlohmann::json& request, const StaffMember& member);

  // The tables (table_model.cpp), all locked.
  struct Actor {
    std::string name;
    nlohmann::json membership_id;         // a UUID or null
    const StaffMember* member = nullptr;  // null: another till acting through a control route
  };
  bool table_route(const httplib::Request& req, httplib::Response& res, const StaffMember& member);
  nlohmann::json table_action(const std::string& action, const std::string& order_id,
                              const std::string& item_id, const nlohmann::json& body,
                              const Actor& actor, const std::string& approval_id, int& status);
  nlohmann::json open_table(const std::string& table_id, const nlohmann::json& body,
                            const Actor& actor, int& status);
  nlohmann::json table_act(const nlohmann::json& body, int& status);
  const nlohmann::json* table_of(const std::string& table_id, std::string* hall_name) const;
  const nlohmann::json* order_at_table(const std::string& table_id) const;
  // After a round.send or item.void of the reducer: the new lines' stations, the order's station
  // states and the kitchen jobs of the stations not printed already.
  void round_kitchen(nlohmann::json& order, const nlohmann::json& round_id,
                     const nlohmann::json& printed_stations, bool printed_unstationed);
  // The void's ticket carries `voided_at`, the time the lines were cancelled; a round's carries
  // the time its round was sent.
  void void_kitchen(const nlohmann::json& order, const nlohmann::json& voided_line,
                    const std::string& reason, const std::string& voided_at);
  // A kitchen job of an order's live lines per station, as the server makes for every order that
  // is not at a table once the kitchen may cook it: at its creation, or at its acceptance when it
  // waited for one. Each ticket reads `accepted_at`. Once per order, and only while the server
  // makes kitchen jobs (order_jobs_).
  void order_kitchen(const nlohmann::json& order, const nlohmann::json& accepted_at);
  // After a change of an order: when `before` waited for its acceptance and `after` was accepted
  // or moved on (not cancelled), `after` records its acceptance at `at` (unless it says when) and
  // the kitchen gets its jobs.
  void accepted_kitchen(const nlohmann::json& before, nlohmann::json& after, const std::string& at);
  void changed(const nlohmann::json& order);
  static nlohmann::json floor_summary(const std::string& id, const nlohmann::json& order);

  mutable std::mutex mu_;
  std::shared_ptr<ServerClock> clock_;
  std::shared_ptr<StaffModel> staff_;
  std::shared_ptr<ShiftModel> shifts_;
  std::shared_ptr<MenuModel> menu_;
  std::map<std::string, nlohmann::json> orders_;   // by id
  std::map<std::string, nlohmann::json> results_;  // "route\nkey" -> first answer
  struct Approval {
    std::string permission;
    std::string order_id;
    std::int64_t expires_ms = 0;
    bool used = false;
  };
  std::map<std::string, Approval> approvals_;
  std::map<std::string, int> wrong_pins_;  // membership id -> wrong PINs in a row
  nlohmann::json halls_ = nlohmann::json::array();
  nlohmann::json service_charge_ = {{"enabled", false}, {"percent", 0}};
  nlohmann::json requests_ = nlohmann::json::array();
  nlohmann::json calls_ = nlohmann::json::array();
  std::function<void(const std::string&, nlohmann::json)> add_kitchen_job_;
  std::function<void(const nlohmann::json&)> order_changed_;
  struct KitchenJob {
    std::string order_id;
    std::string round_id;
    std::string station_id;  // empty: no station
    std::string outcome;     // its last report, "printed" or "failed"; empty before one
  };
  std::map<std::string, KitchenJob> kitchen_jobs_;  // by job id
  std::set<std::string> kitchen_orders_;            // orders not at a table whose jobs were made
  bool order_jobs_ = false;  // whether a new order makes its kitchen jobs
  std::size_t feed_page_size_ = 250;
  bool feed_refuses_paging_ = false;
  bool feed_held_ = false;
  std::uint64_t feed_release_ = 0;
  bool stopping_ = false;
  std::condition_variable feed_cv_;
  Publisher publisher_;
  std::vector<std::pair<std::string, std::string>> pending_events_;
  bool history_missing_ = false;
  bool history_forbidden_ = false;
  std::int64_t next_number_ = 101;
  std::uint64_t next_id_ = 1;
};

}  // namespace till::fake_cloud
