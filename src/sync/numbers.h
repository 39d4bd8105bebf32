// Order-number blocks: the server reserves numbers per business day (POST /device-sync/numbers);
// the till stores them and hands them out lowest first, also offline. refill_number_block asks for
// one block at a time per engine (a second caller is refused at once). Blocking: call it from a
// task thread, never from the window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "store/till_store.h"
#include "sync/sync_engine.h"

namespace till::sync {

inline constexpr std::int64_t kRefillCount = 10;

struct NumberBlock {
  std::string business_day;
  std::string block_id;
  std::vector<std::int64_t> numbers;
};

// The block of an answer body: businessDay and blockId texts and at least one number (integers
// of at least 1; other elements skipped); nothing otherwise.
std::optional<NumberBlock> read_number_block(const json::Json& body);

// Requests `count` numbers (clamped to 1..20), stores them and counts what the block's day holds.
Result<std::pair<std::string, std::int64_t>> refill_number_block(SyncEngine& engine,
                                                                 std::int64_t count);

// numbers_take's unit (blocking pool): the number taken or none. A count that fails after a take
// still answers the number (it is already out of the table), logs WARN "numbers" and starts no
// refill. A refill task starts when fewer than refill_at are left and an engine exists.
// `count` counts what the day holds after the take (the store's count; tests put in a failing one).
using DayCounter = std::function<Result<std::int64_t>(localdb::SharedDb&, const std::string&)>;
Result<std::optional<std::int64_t>> take_number(store::TillStore& store,
                                                const std::shared_ptr<SyncEngine>& engine,
                                                const std::string& day,
                                                std::optional<std::int64_t> refill_at,
                                                const DayCounter& count = {});

// The refill task's body: a refill of 10 numbers; a failure is logged "no number block: ...".
void refill_and_log(SyncEngine& engine);

}  // namespace till::sync
