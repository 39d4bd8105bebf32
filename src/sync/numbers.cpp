/*
 * Gets order numbers from the server and hands them out for a business day. A refill sends the
 * request, checks the answered block, stores it and reports how many numbers the day then holds. A
 * take goes to the store first and, when too few are left, spawns a task that refills. The
 * engine's refilling flag is shared by direct and spawned refills, so one that starts while
 * another runs is refused; in the spawned task that refusal is just logged.
 */
#include "sync/numbers.h"

#include <fmt/format.h>

#include <algorithm>

#include "applog/applog.h"
#include "net/request.h"
#include "store/numbers.h"
#include "sync/connection.h"
#include "sync/texts.h"

namespace till::sync {

using json::Json;

std::optional<NumberBlock> read_number_block(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto day = body.find("businessDay");
  auto id = body.find("blockId");
  auto numbers = body.find("numbers");
  if (day == body.end() || !day->is_string() || id == body.end() || !id->is_string() ||
      numbers == body.end() || !numbers->is_array()) {
    return std::nullopt;
  }
  NumberBlock block{day->get<std::string>(), id->get<std::string>(), {}};
  for (const auto& n : *numbers) {
    // Bad elements are dropped one by one: [3,"x",0,5] gives 3 and 5, in the order received.
    // Duplicates are not looked for here.
    if (auto v = json::whole_number(n); v && *v >= 1) block.numbers.push_back(*v);
  }
  if (block.numbers.empty()) return std::nullopt;
  return block;
}

Result<std::pair<std::string, std::int64_t>> refill_number_block(SyncEngine& engine,
                                                                 std::int64_t count) {
  // exchange sets the flag and reads its old value in one step, so of two callers at once just one
  // passes. The refused one returns before clear exists and so leaves the other's flag set.
  if (engine.refilling.exchange(true)) return fail(std::string(texts::kNumbersBusy));
  struct Clear {
    SyncEngine& e;
    ~Clear() { e.refilling.store(false); }
  } clear{engine};
  Json body = Json::object();
  body["count"] = std::clamp<std::int64_t>(count, 1, 20);
  net::ServerRequest request;
  request.method = "POST";
  request.path = "/device-sync/numbers";
  request.cls = net::RequestClass::Write;
  request.headers = {{"accept", "application/json"}, {"content-type", "application/json"}};
  request.body = json::write_canonical(body);
  bool kk = engine.kazakh();
  auto raw = net::send_device_request(engine.net(), request);
  if (!raw) return fail(server_unreachable_text(kk, raw.error()));
  auto answer = net::read_server_response(std::move(raw).value());
  if (!answer) return fail(server_unreachable_text(kk, answer.error()));
  std::uint16_t status = answer->status;
  if (status < 200 || status > 299)
    return fail(fmt::format(fmt::runtime(texts::kHttpStatus), status));
  auto parsed = json::parse(answer->body);
  // A body that is not JSON becomes an empty object, which has no businessDay, so it is refused
  // like a malformed block.
  auto block = read_number_block(parsed ? parsed.value() : Json::object());
  if (!block) return fail(fmt::format(fmt::runtime(texts::kBadServerAnswer), status));
  auto store = engine.shared_store();
  auto stored = engine.on_blocking([store, block = *block]() -> Result<std::int64_t> {
    auto s = store::store_number_block(*store, block.business_day, block.numbers, block.block_id);
    if (!s) return fail(s.error());
    return store::count_number_block(store->db(), block.business_day);
  });
  // The outer result is about running the blocking work, the inner one carries the store's own
  // error.
  if (!stored) return fail(std::string(texts::kDbUnavailable));
  if (!*stored) return fail(stored->error());
  return std::make_pair(block->business_day, stored->value());
}

void refill_and_log(SyncEngine& engine) {
  auto done = refill_number_block(engine, kRefillCount);
  if (!done) {
    log_warn(texts::kLogNumbers, fmt::format(fmt::runtime(texts::kNoNumberBlock), done.error()));
  }
}

Result<std::optional<std::int64_t>> take_number(store::TillStore& store,
                                                const std::shared_ptr<SyncEngine>& engine,
                                                const std::string& day,
                                                std::optional<std::int64_t> refill_at,
                                                const DayCounter& count) {
  auto taken = store::take_block_number(store, day);
  if (!taken) return fail(taken.error());
  auto left = count ? count(store.db(), day) : store::count_number_block(store.db(), day);
  if (!left) {
    if (*taken) {
      // The number is already out of the table: hand it out rather than lose it.
      log_warn(texts::kLogNumbers, left.error());
      return *taken;
    }
    return fail(left.error());
  }
  // Strictly below: with a threshold of 5, 4 left start a refill and 5 do not. A take that found
  // no number gets here too.
  if (refill_at && *left < *refill_at && engine) {
    engine->spawn_task([engine] { refill_and_log(*engine); });
  }
  return *taken;
}

}  // namespace till::sync
