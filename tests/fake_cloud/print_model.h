// PrintModel: the fake cloud's print jobs. Kitchen jobs and pre-bills wait to be claimed; a claim
// hands out up to `limit` of them (pre-bills only when `kinds` asks), each under a new claim id
// and a lease, and with `waitMs` holds an empty claim open until a job arrives. A job is offered
// again when its lease ran out and, when asked, after a "failed" report. Reports (printed/failed)
// are kept, idempotent, and answer 404 for an unknown id. Raw items go out once as they stand
// (to test items the till cannot read). The heartbeat answers the server time (with a settable
// offset) and the capabilities (none by default). Answers of the claim and report routes can be
// dropped after the model processed them. All members are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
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

struct PrintReport {
  std::string id;      // decoded job id
  std::string action;  // "printed" or "failed"
  nlohmann::json body;
};

struct PrintJobView {
  std::string id;
  std::string kind;   // "kitchen" or "precheck"
  std::string state;  // "pending", "leased", "failed", "done"
  std::size_t offers = 0;
  std::string claim_id;
};

class PrintModel {
 public:
  using Json = nlohmann::json;

  explicit PrintModel(std::shared_ptr<ServerClock> clock = std::make_shared<ServerClock>())
      : clock_(std::move(clock)) {}

  // A kitchen job: `fields` holds ticket, rendered and stationCount as the claim answer carries
  // them. createdAt is written when given.
  void add_kitchen_job(const std::string& id, Json fields,
                       std::optional<std::string> created_at = std::nullopt);
  // A pre-bill: `fields` holds orderId, number, printNo and rendered.
  void add_precheck(const std::string& id, Json fields,
                    std::optional<std::string> created_at = std::nullopt);
  // An item sent once as it stands, in "jobs" or "prechecks".
  void add_raw_item(bool precheck, Json item);

  void set_lease_ms(std::int64_t ms);
  void set_reoffer_failed(bool on);
  void set_server_offset_ms(std::int64_t ms);
  void set_capabilities(std::vector<std::string> caps);
  // The longest a claim is held open, whatever waitMs asks (default 25000).
  void set_max_wait_ms(std::int64_t ms);
  // The next n answers of that route ("claim" or "report") are dropped after processing.
  void drop_answers(const std::string& route, std::size_t n);
  // Told of every report of a known job ("printed" or "failed"), outside the model's lock.
  void on_report(std::function<void(const std::string& id, const std::string& action)> listener);

  std::vector<PrintReport> reports() const;
  std::vector<PrintJobView> jobs() const;
  std::size_t claims() const;

  // The routes' work. claim: the answer body; waits at most the asked time.
  Json claim(const Json& request);
  // 200 with {"ok":true}, or 404.
  int report(const std::string& id, const std::string& action, const Json& body);
  Json heartbeat_answer() const;
  bool take_drop(const std::string& route);
  // Ends every held claim (the server stops).
  void stop();

 private:
  struct Job {
    std::string id;
    bool precheck = false;
    Json fields;
    std::string created_at;
    bool created_given = false;
    std::string state = "pending";
    std::chrono::steady_clock::time_point lease_end{};
    std::string claim_id;
    std::size_t offers = 0;
  };
  void add_job(const std::string& id, bool precheck, Json fields,
               std::optional<std::string> created_at);
  bool offerable(const Job& j, std::chrono::steady_clock::time_point now) const;
  std::string server_time(std::int64_t add_ms) const;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Job> jobs_;
  std::map<std::string, std::size_t> index_;
  std::vector<std::pair<bool, Json>> raw_;
  std::vector<PrintReport> reports_;
  std::int64_t lease_ms_ = 60000;
  bool reoffer_failed_ = false;
  std::shared_ptr<ServerClock> clock_;
  std::vector<std::string> caps_;
  std::int64_t max_wait_ms_ = 25000;
  std::map<std::string, std::size_t> drops_;
  std::uint64_t next_claim_ = 1;
  std::size_t claims_ = 0;
  bool stopping_ = false;
  std::function<void(const std::string&, const std::string&)> report_listener_;
};

}  // namespace till::fake_cloud
