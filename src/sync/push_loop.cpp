/*
 * Sends the waiting outbox rows to the server in batches and applies the answers, until a stop is
 * requested. Each pass claims rows by marking them 'sending', posts them, and then either applies
 * the answer or releases the rows with the error text. What one pass must tell the next, such as
 * parked rows or rows left 'sending', travels in a PushMemory owned by the loop, while the
 * engine's state is shared and touched here only under its mutex. Rows left 'sending' have to be
 * put back before a claim, so the loop resets them before its first pass. The outcome of a pass
 * decides whether the next one follows at once or after a wait.
 */
#include "sync/push_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "applog/applog.h"
#include "core/iso_time.h"
#include "localdb/runner.h"
#include "localdb/sql_row.h"
#include "net/request.h"
#include "store/apply.h"
#include "store/meta.h"
#include "store/outbox.h"
#include "store/outbox_row.h"
#include "sync/connection.h"
#include "sync/texts.h"

namespace till::sync {

using json::Json;

namespace {

constexpr const char* kOpsPath = "/device-sync/ops";

// A missing time and one that is not a whole number both become 0, so a damaged row still gives an
// operation that can be sent.
std::int64_t row_time(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return 0;
  return json::whole_number(*it).value_or(0);
}

// Claims up to `limit` pending rows in seq order, passing over the parked rows and every later
// row that shares an entity key with one of them, so that operations of one entity never
// overtake each other.
Result<std::vector<Json>> claim_passing(store::TillStore& till, std::int64_t limit,
                                        const std::vector<std::int64_t>& parked) {
  // With nothing parked there is no row to pass over, and the store's own claim is enough.
  if (parked.empty()) return store::claim_outbox_ops(till, limit);
  // Held over both the reading and the marking, so no other holder of this lock can take or change
  // the chosen rows between the two statements.
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  Json parked_param = store::seq_list_param(parked);
  auto rows = localdb::query_rows(
      till.db(),
      "SELECT * FROM outbox AS o WHERE o.state = 'pending' AND o.seq NOT IN (SELECT value FROM "
      "json_each(?)) AND NOT EXISTS (SELECT 1 FROM outbox AS p, json_each(p.entity_keys) AS pk, "
      "json_each(o.entity_keys) AS ok WHERE p.seq IN (SELECT value FROM json_each(?)) AND p.seq "
      "< o.seq AND pk.value = ok.value) ORDER BY o.seq LIMIT ?",
      {parked_param, parked_param, Json(limit)});
  if (!rows) return fail(std::move(rows).error());
  std::vector<Json> out;
  std::vector<std::int64_t> seqs;
  for (const auto& r : *rows) {
    out.push_back(store::outbox_row_to_json(r));
    if (auto s = json::whole_number(out.back()["seq"])) seqs.push_back(*s);
  }
  if (out.empty()) return out;
  auto marked = localdb::run_statements(
      till.db(), {{"UPDATE outbox SET state = 'sending' WHERE seq IN (SELECT value FROM "
                   "json_each(?))",
                   {store::seq_list_param(seqs)}}});
  if (!marked) return fail(std::move(marked).error());
  // The rows were read before the update and still say 'pending', so the copies are brought in
  // line with the table.
  for (auto& r : out) r["state"] = "sending";
  return out;
}

// Call it only after a failure: no value means that the blocking work gave no result at all, and a
// present status is expected to hold an error.
std::string local_db_text(const std::optional<Status>& s) {
  if (!s) return texts::kDbUnavailable;
  return s->error();
}

// The rows waiting or being sent, or nothing when they could not be counted.
std::optional<std::uint64_t> count_pending(SyncEngine& engine, PushMemory& memory) {
  auto store = engine.shared_store();
  auto counted = engine.on_blocking(
      [store, &memory] { return store::count_pending_if_changed(store->db(), memory.pending); });
  // Two layers can fail: the blocking call itself and the count inside it.
  if (!counted || !*counted) return std::nullopt;
  return counted->value();
}

PushOutcome push_pass(SyncEngine& engine, PushMemory& memory);

}  // namespace

bool all_unsupported(const std::vector<std::string>& op_ids, const Json& answer) {
  // Without the check for an empty list the loop below would find nothing to object to and answer
  // true for a batch with no ids.
  if (op_ids.empty() || !answer.is_object()) return false;
  auto found_results = answer.find("results");
  if (found_results == answer.end() || !found_results->is_array()) return false;
  const Json& results = *found_results;
  for (const auto& id : op_ids) {
    bool found = false;
    for (const auto& r : results) {
      // The first result with the id decides and later duplicates are not looked at. For ops a and
      // b, a rejection of a as unsupported_op with no result for b gives false, so nothing is
      // parked.
      if (!r.is_object() || json::json_or_null(r, "opId") != Json(id)) continue;
      Json rejection = json::json_or_null(r, "rejection");
      found = json::json_or_null(r, "status") == Json("rejected") && rejection.is_object() &&
              json::json_or_null(rejection, "code") == Json("unsupported_op");
      break;
    }
    if (!found) return false;
  }
  return true;
}

// Rows without a text opId are left out, so the list can be shorter than the batch and its places
// need not match those of the seq list.
std::vector<std::string> collect_sent_op_ids(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    auto it = r.find("opId");
    if (it != r.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

std::vector<std::int64_t> collect_sent_seqs(const std::vector<Json>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) {
    auto it = r.find("seq");
    if (it == r.end()) continue;
    if (auto s = json::whole_number(*it)) out.push_back(*s);
  }
  return out;
}

// The keys in the loop are always present, as null when the row lacks them. The approver and check
// keys appear only when the row holds a value of the right type. The two times go from stored
// numbers to ISO texts.
Json build_sync_batch_op(const Json& row) {
  Json op = Json::object();
  for (const char* key : {"opId", "seq", "idempotencyKey", "kind", "v", "actor", "payload"}) {
    op[key] = json::json_or_null(row, key);
  }
  op["clientTime"] = format_iso_time(row_time(row, "clientTime"));
  op["serverTimeEstimate"] = format_iso_time(row_time(row, "serverTimeEstimate"));
  if (auto it = row.find("approver"); it != row.end() && it->is_object()) op["approver"] = *it;
  if (auto it = row.find("check"); it != row.end() && it->is_boolean()) op["check"] = *it;
  return op;
}

// The message may be one text or a list of them. In a list, entries that are not texts are
// dropped: ["a", 5, "b"] gives "a, b".
std::optional<std::string> server_error_message(const std::optional<Json>& body) {
  if (!body || !body->is_object()) return std::nullopt;
  auto it = body->find("message");
  if (it == body->end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (!it->is_array()) return std::nullopt;
  std::string out;
  bool first = true;
  for (const auto& e : *it) {
    if (!e.is_string()) continue;
    if (!first) out += ", ";
    out += e.get<std::string>();
    first = false;
  }
  return out;
}

std::optional<std::int64_t> parse_server_offset(const std::string& text) {
  return localdb::parse_decimal_i64(text);
}

PushOutcome push_outbox_once(SyncEngine& engine, PushMemory& memory) {
  PushOutcome outcome = push_pass(engine, memory);
  // The drain stops here (the loop waits now): the counts on show are read from the store as it
  // is, not left at a count the counting loop took a batch ago.
  if (outcome != PushOutcome::Progress) refresh_outbox_counts(engine);
  return outcome;
}

namespace {

PushOutcome push_pass(SyncEngine& engine, PushMemory& memory) {
  {
    // Checked before anything else, so that after a 401 no further batch goes out while the flag
    // is set.
    std::lock_guard<std::mutex> l(engine.mu);
    if (engine.state.revoked) return PushOutcome::Revoked;
  }
  auto pending0 = count_pending(engine, memory);
  if (!pending0 || *pending0 == 0) return PushOutcome::Idle;
  {
    std::lock_guard<std::mutex> l(engine.mu);
    // This comes after the count on purpose of order: an empty outbox is Idle even when offline,
    // and only rows that really wait make an offline pass Failed, with its growing wait.
    if (engine.state.mode == SyncMode::Offline) return PushOutcome::Failed;
  }
  auto store = engine.shared_store();
  // An earlier pass could not release its rows. They still say 'sending', and a claim takes only
  // 'pending' ones, so they would be left behind if they were not reset first.
  if (memory.sending_left) {
    auto reset = engine.on_blocking([store] { return store::reset_sending_ops(*store); });
    if (!reset || !*reset) {
      set_sync_error(engine, local_db_text(reset));
      return PushOutcome::Failed;
    }
    memory.sending_left = false;
  }
  // Parked rows return only when their time is over and at least one claim has gone past them. The
  // second condition gives the rows behind them a turn even if the wait was short.
  if (!memory.parked.empty() && memory.park_passed &&
      engine.clock().monotonic_millis() >= memory.parked_until) {
    memory.parked.clear();
  }
  auto claimed = engine.on_blocking(
      [store, parked = memory.parked] { return claim_passing(*store, kBatchSize, parked); });
  if (!claimed || !*claimed) {
    set_sync_error(engine, claimed ? claimed->error() : std::string(texts::kDbUnavailable));
    return PushOutcome::Failed;
  }
  std::vector<Json> rows = std::move(*claimed).value();
  // Records that this claim looked past the parked rows, whether or not it found others to send.
  memory.park_passed = !memory.parked.empty();
  // With rows still parked an empty claim is Stalled and not Idle, because work remains and the
  // failure count must not be cleared.
  if (rows.empty()) return memory.parked.empty() ? PushOutcome::Idle : PushOutcome::Stalled;
  auto seqs = collect_sent_seqs(rows);
  auto op_ids = collect_sent_op_ids(rows);

  std::optional<std::int64_t> offset;
  {
    std::lock_guard<std::mutex> l(engine.mu);
    offset = engine.state.server_offset_ms;
  }
  // The stored offset is read only while the state has none. An unreadable one is left out and
  // counts as 0 below.
  if (!offset) {
    auto read = engine.on_blocking(
        [store] { return store::read_meta_value(store->db(), "server_offset_ms"); });
    if (read && *read && read->value()) offset = parse_server_offset(*read->value());
  }
  std::int64_t now = engine.now_ms();
  Json ops = Json::array();
  for (const auto& r : rows) ops.push_back(build_sync_batch_op(r));
  Json batch = Json::object();
  batch["deviceTime"] = format_iso_time(now);
  // The estimate is the device's time plus the offset: 1000000 with an offset of -2500 gives
  // 997500. If the sum would overflow, the device's time is sent unchanged.
  batch["serverTimeEstimate"] =
      format_iso_time(checked_add_ms(now, offset.value_or(0)).value_or(now));
  batch["appVersion"] = engine.app_version();
  batch["capabilities"] = Json::array({"held"});
  batch["ops"] = std::move(ops);
  bool kk = engine.kazakh();

  net::ServerRequest request;
  request.method = "POST";
  request.path = kOpsPath;
  request.cls = net::RequestClass::Write;
  request.headers = {{"accept", "application/json"}, {"content-type", "application/json"}};
  request.body = json::write_canonical(batch);

  // The full counts the window shows are left to the counting loop (at most one count per gap),
  // asked for while the batch is on its way and this loop holds no lock of the database.
  request_outbox_recount(engine);
  std::string text;
  auto raw = net::send_device_request(engine.net(), request);
  std::optional<net::NetAnswer> answer;
  if (!raw) {
    text = server_unreachable_text(kk, raw.error());
  } else {
    auto read = net::read_server_response(std::move(raw).value());
    if (!read) {
      // The connection broke while the answer was being read, which is treated like no answer: the
      // server may have done the work, and the rows go back to be sent again under the same opId
      // and idempotencyKey.
      text = server_unreachable_text(kk, read.error());
    } else {
      answer = std::move(read).value();
    }
  }
  if (answer) {
    std::uint16_t status = answer->status;
    if (status >= 200 && status <= 299) {
      auto body = json::parse(answer->body);
      // A success status is not enough. Without a results array nothing says what became of each
      // operation, so the batch takes the failure path and its rows are released.
      if (!body || !body->is_object() || !body->contains("results") ||
          !(*body)["results"].is_array()) {
        text = fmt::format(fmt::runtime(texts::kBadServerAnswer), status);
      } else {
        Json whole = std::move(body).value();
        if (auto st = whole.find("serverTime"); st != whole.end() && st->is_string()) {
          // The clock is read again here, since the request may have taken a while and the time
          // sent with the batch is old by now.
          if (auto off = server_clock_offset_ms(st->get<std::string>(), engine.now_ms())) {
            std::lock_guard<std::mutex> l(engine.mu);
            engine.state.server_offset_ms = *off;
          }
        }
        // The last-sync stamp goes into the answer's own transaction: one commit per answer.
        auto applied =
            engine.on_blocking([store, op_ids, &whole, stamp = std::to_string(engine.now_ms())] {
              return store::apply_outbox_response(
                  *store, op_ids, whole, {store::meta_upsert_statement("last_sync_at", stamp)});
            });
        if (!applied || !*applied) {
          text = applied ? applied->error() : std::string(texts::kDbUnavailable);
        } else {
          // The events go out only after the answer has been applied, so a listener that reads the
          // store finds the change there.
          engine.emit(std::move(*applied).value());
          if (all_unsupported(op_ids, whole)) {
            // The streak picks the wait before it is raised: the first parking takes backoff[0],
            // the second backoff[1], and after the end of the list its last entry is repeated.
            std::size_t n =
                std::min<std::size_t>(memory.parked_streak, engine.config().backoff.size() - 1);
            // Added to those already parked, and the new deadline then holds for all of them
            // together.
            memory.parked.insert(memory.parked.end(), seqs.begin(), seqs.end());
            // Measured on the monotonic clock, so setting the device's time neither shortens nor
            // prolongs the parking.
            memory.parked_until =
                engine.clock().monotonic_millis() + engine.config().backoff[n].count();
            memory.parked_streak += 1;
            memory.park_passed = false;
          } else if (memory.parked.empty()) {
            // The streak ends only when nothing is parked. Success with other rows while some stay
            // parked says nothing about those, so their wait keeps growing.
            memory.parked_streak = 0;
          }
          auto pending1 = count_pending(engine, memory);
          set_sync_error(engine, std::nullopt);
          // Progress needs a smaller count than at the start: 120 falling to 70 continues at once,
          // while 120 staying at 120 is Stalled and waits, which keeps the loop from sending the
          // same rows again without a pause.
          return pending1 && *pending1 < *pending0 ? PushOutcome::Progress : PushOutcome::Stalled;
        }
      }
    } else if (status == 401) {
      {
        std::lock_guard<std::mutex> l(engine.mu);
        // Set before the failure path, which reads it at its end to return Revoked. The rows are
        // still released, so they stay in the outbox.
        engine.state.revoked = true;
      }
      text = kk ? texts::kPush401Kk : texts::kPush401Ru;
    } else if (status == 404) {
      text = kk ? texts::kPush404Kk : texts::kPush404Ru;
    } else if (status == 502 || status == 503 || status == 504) {
      text = format_server_unavailable(kk, status);
    } else {
      auto body = json::parse(answer->body);
      std::optional<Json> parsed;
      if (body) parsed = std::move(body).value();
      // The server's own message comes first. A body that is not JSON or has no message falls back
      // to the status number.
      text = server_error_message(parsed).value_or(
          fmt::format(fmt::runtime(texts::kHttpStatus), status));
    }
  }

  // Failure path.
  auto released = engine.on_blocking(
      [store, seqs, text] { return store::release_outbox_ops(*store, seqs, text); });
  // The rows remain 'sending' in the table, so the next pass that gets as far as claiming resets
  // them first.
  if (!released || !*released) memory.sending_left = true;
  refresh_outbox_counts(engine);
  log_warn(texts::kLogSync, text);
  set_sync_error(engine, text);
  std::lock_guard<std::mutex> l(engine.mu);
  // Read from the state and not from this answer's status, so a revocation set elsewhere during
  // the pass counts as well.
  return engine.state.revoked ? PushOutcome::Revoked : PushOutcome::Failed;
}

}  // namespace

Millis wait_after_pass(PushOutcome outcome, std::atomic<std::uint64_t>& failures,
                       const SyncConfig& config) {
  // Only Idle clears the count here, and run_push_loop does it for Progress. Revoked leaves it as
  // it is and waits the idle time.
  if (outcome == PushOutcome::Idle) failures.store(0);
  if (outcome != PushOutcome::Stalled && outcome != PushOutcome::Failed) return config.idle_wait;
  // fetch_add gives the count before this failure. With three backoff entries, successive failures
  // use entries 0, 1, 2, 2 and so on.
  std::uint64_t n = failures.fetch_add(1);
  return config.backoff[std::min<std::uint64_t>(n, config.backoff.size() - 1)];
}

void run_push_loop(SyncEngine& engine, std::stop_token stop) {
  auto store = engine.shared_store();
  PushMemory memory;
  // Rows still marked 'sending' at this point belong to no pass of this loop. If the reset fails,
  // the flag makes the first pass that has rows to send try again.
  auto reset = engine.on_blocking([store] { return store::reset_sending_ops(*store); });
  if (!reset || !*reset) memory.sending_left = true;
  engine.on_blocking([store] { return store::purge_outbox(*store); });
  while (!stop.stop_requested()) {
    PushOutcome outcome = push_outbox_once(engine, memory);
    if (outcome == PushOutcome::Progress) {
      engine.failures.store(0);
      // Goes straight to the next batch, leaving out the state update and the wait, so a long
      // outbox drains without pauses.
      continue;
    }
    {
      std::lock_guard<std::mutex> l(engine.mu);
      auto& st = engine.state;
      // The first pass that ends without Progress finishes the syncing phase, even if it failed.
      // Online follows only when no connection work is pending; otherwise pass_finished keeps the
      // fact that this half is done.
      if (st.mode == SyncMode::Syncing) {
        st.pass_finished = true;
        if (st.connection_pending == 0) {
          st.mode = SyncMode::Online;
          st.offline_since.reset();
        }
      }
    }
    // Called after the block above has released the mutex, and before the wait, so that the new
    // mode is not held back until the next pass.
    update_sync_state(engine);
    engine.wake.wait_for(stop, wait_after_pass(outcome, engine.failures, engine.config()));
  }
}

}  // namespace till::sync
