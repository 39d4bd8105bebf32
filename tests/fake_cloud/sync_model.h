// SyncModel: the fake cloud's side of the outbox push, the order numbers and the server clock.
// POST /device-sync/ops applies each operation once by idempotency key (a repeated key answers
// "replayed"), with outcomes set per opId or per kind (rejected with code and message, held,
// applied_with_issues, an order view...), and can apply a batch and then drop the connection or
// answer too late; it records the applied operations in first-arrival order with how often each
// arrived. "serverTime" is the real clock plus a settable offset; number blocks belong to a
// settable business day. Part of FakeCloud (fake_cloud.h); all members are thread-safe.
#pragma once

#include <chrono>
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

namespace till::fake_cloud {

struct AppliedOp {
  std::string idempotency_key;
  std::string op_id;
  std::string kind;
  std::int64_t seq = 0;
  nlohmann::json payload;
  std::size_t receipts = 0;  // how many batches carried this key
  bool verified = false;     // the actor's (and approver's) proof was checked and held
};

// What the orders make of one new operation: the result's members ("status" included) and
// whether its proofs were checked and held. FakeCloud sets OrderModel::apply_op here.
struct OpApplied {
  nlohmann::json result = nlohmann::json::object();
  bool verified = false;
};
using OpApplier = std::function<OpApplied(const nlohmann::json& op)>;

// What happens to the next batches after they were applied.
enum class AfterApply { Answer, Drop, AnswerLate };

class SyncModel {
 public:
  explicit SyncModel(std::shared_ptr<ServerClock> clock = std::make_shared<ServerClock>())
      : clock_(std::move(clock)) {}

  // The members of the result for operations with this opId or kind ("status" included), for
  // example {"status":"rejected","rejection":{"code":"bad","message":"Нет"}}.
  void set_outcome_for_op(const std::string& op_id, nlohmann::json result);
  void set_outcome_for_kind(const std::string& kind, nlohmann::json result);
  // The next `times` batches are applied and then dropped, or answered once the till sends its
  // next batch or `late` passes, whichever comes first.
  void after_apply(AfterApply what, std::size_t times,
                   std::chrono::milliseconds late = std::chrono::milliseconds(0));
  std::vector<AppliedOp> applied() const;
  // Applies each new operation without a set outcome (set once, before serving).
  void set_applier(OpApplier applier);
  void set_server_time_offset_ms(std::int64_t offset);
  std::string server_time() const;
  void set_business_day(const std::string& day);
  // Keys already used by order requests: an operation under such a key was applied by that
  // request and is answered "replayed" (one key space for requests and operations).
  void set_request_keys(std::function<bool(const std::string&)> known);

  // The route bodies (called by FakeCloud after authorisation).
  struct OpsAnswer {
    int status = 200;
    nlohmann::json body;
    AfterApply after = AfterApply::Answer;
    std::chrono::milliseconds late{0};
  };
  OpsAnswer answer_ops(const nlohmann::json& batch);
  nlohmann::json answer_numbers(const nlohmann::json& request);

 private:
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> by_op_;
  std::map<std::string, nlohmann::json> by_kind_;
  std::map<std::string, nlohmann::json> results_;  // idempotency key -> first answer
  std::map<std::string, std::size_t> index_;       // idempotency key -> position in applied_
  std::vector<AppliedOp> applied_;
  AfterApply after_ = AfterApply::Answer;
  std::size_t after_times_ = 0;
  std::chrono::milliseconds late_{0};
  std::shared_ptr<ServerClock> clock_;
  OpApplier applier_;
  std::function<bool(const std::string&)> request_keys_;
  std::string business_day_ = "2026-01-01";
  std::int64_t next_number_ = 1;
  std::int64_t next_block_ = 1;
};

}  // namespace till::fake_cloud
