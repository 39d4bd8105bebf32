/*
 * Answers a till's pushed batches of operations and its requests for order numbers, from memory
 * and under one mutex. An operation takes its answer from the first source that has one: the
 * stored result of its key, the request keys, an outcome set by opId, one set by kind, the
 * applier, or a plain "applied". Results other than a rejection are stored by key, with a record
 * in order of arrival, so that a repeat does not reach the applier again. Whether the batch is to
 * be answered, dropped or delayed is returned beside the body, for the caller to act on.
 */
#include "sync_model.h"

#include <utility>

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

// Every result of an answer carries each member of a sync result, null or empty where the
// operation has none: a scripted outcome or an operation that changes no order names only some.
Json complete_result(Json result) {
  for (const char* member : {"rejection", "hold", "order", "shift"}) {
    if (!result.contains(member)) result[member] = nullptr;
  }
  if (!result.contains("issues")) result["issues"] = Json::array();
  return result;
}

}  // namespace

void SyncModel::set_outcome_for_op(const std::string& op_id, Json result) {
  std::lock_guard<std::mutex> l(mu_);
  by_op_[op_id] = std::move(result);
}

void SyncModel::set_outcome_for_kind(const std::string& kind, Json result) {
  std::lock_guard<std::mutex> l(mu_);
  by_kind_[kind] = std::move(result);
}

void SyncModel::after_apply(AfterApply what, std::size_t times, std::chrono::milliseconds late) {
  std::lock_guard<std::mutex> l(mu_);
  after_ = what;
  after_times_ = times;
  late_ = late;
}

std::vector<AppliedOp> SyncModel::applied() const {
  std::lock_guard<std::mutex> l(mu_);
  return applied_;
}

void SyncModel::set_applier(OpApplier applier) {
  std::lock_guard<std::mutex> l(mu_);
  applier_ = std::move(applier);
}

void SyncModel::set_server_time_offset_ms(std::int64_t offset) { clock_->set_offset_ms(offset); }

std::string SyncModel::server_time() const { return clock_->iso(); }

void SyncModel::set_business_day(const std::string& day) {
  std::lock_guard<std::mutex> l(mu_);
  business_day_ = day;
}

void SyncModel::set_request_keys(std::function<bool(const std::string&)> known) {
  std::lock_guard<std::mutex> l(mu_);
  request_keys_ = std::move(known);
}

SyncModel::OpsAnswer SyncModel::answer_ops(const Json& batch) {
  OpsAnswer answer;
  if (!batch.is_object() || !batch.contains("ops") || !batch["ops"].is_array()) {
    answer.status = 400;
    answer.body = {{"message", "ops must be an array"}};
    return answer;
  }
  Json results = Json::array();
  {
    std::lock_guard<std::mutex> l(mu_);
    for (const Json& op : batch["ops"]) {
      std::string op_id = op.is_object() ? op.value("opId", "") : "";
      std::string key = op.is_object() ? op.value("idempotencyKey", op_id) : op_id;
      std::string kind = op.is_object() ? op.value("kind", "") : "";
      if (auto it = results_.find(key); it != results_.end()) {
        // results_ and index_ are filled together, so a key found here has its place in applied_.
        // Only "applied" turns into "replayed"; a held result, for example, comes back as held.
        applied_[index_[key]].receipts += 1;
        Json again = it->second;
        if (again.value("status", "") == "applied") again["status"] = "replayed";
        again["opId"] = op_id;
        results.push_back(complete_result(std::move(again)));
        continue;
      }
      // Asked before the set outcomes, so a known request key wins over them. Such an operation
      // gets no record in applied_. The callback runs under mu_ and must not call a method of this
      // model that locks it.
      if (request_keys_ && request_keys_(key)) {
        results.push_back(complete_result({{"opId", op_id}, {"status", "replayed"}}));
        continue;
      }
      Json result = {{"opId", op_id}, {"status", "applied"}};
      const Json* set = nullptr;
      if (auto it = by_op_.find(op_id); it != by_op_.end()) {
        set = &it->second;
      } else if (auto k = by_kind_.find(kind); k != by_kind_.end()) {
        set = &k->second;
      }
      bool verified = false;
      if (set) {
        // Laid over the default result, so an outcome that names no "status" stays "applied".
        for (auto it = set->begin(); it != set->end(); ++it) result[it.key()] = it.value();
      } else if (applier_ && op.is_object()) {
        OpApplied made = applier_(op);
        verified = made.verified;
        for (auto it = made.result.begin(); it != made.result.end(); ++it) {
          result[it.key()] = it.value();
        }
      }
      std::string status = result.value("status", "");
      // A refusal is not an application: the same key may come again and be judged again.
      if (status != "rejected") {
        results_[key] = result;
        index_[key] = applied_.size();
        applied_.push_back({key, op_id, kind, op.value("seq", std::int64_t{0}),
                            op.is_object() ? op.value("payload", Json()) : Json(), 1, verified});
      }
      results.push_back(complete_result(std::move(result)));
    }
    // Counts batches, not operations. With times 2 the next two batches carry after_ and the third
    // is answered normally; the copy is taken before the reset, so that the last one still carries
    // it.
    if (after_times_ > 0) {
      answer.after = after_;
      answer.late = late_;
      if (--after_times_ == 0) after_ = AfterApply::Answer;
    }
  }
  answer.body = {{"results", results}, {"processed", results.size()}, {"serverTime", server_time()}};
  return answer;
}

Json SyncModel::answer_numbers(const Json& request) {
  std::lock_guard<std::mutex> l(mu_);
  std::int64_t count = request.is_object() ? request.value("count", std::int64_t{10}) : 10;
  Json numbers = Json::array();
  // Numbers run on across blocks: a count of 3 from the start gives 1, 2, 3 and the next block
  // begins at 4. Setting another business day does not restart them.
  for (std::int64_t i = 0; i < count; ++i) numbers.push_back(next_number_++);
  return {{"businessDay", business_day_},
          {"blockId", "blk-" + std::to_string(next_block_++)},
          {"numbers", numbers}};
}

}  // namespace till::fake_cloud
