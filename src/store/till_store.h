// TillStore: the local store's state for one run: the shared connection, the two locks of the
// read-then-write procedures (write_lock for the outbox and the print journal, numbers_lock for
// counters and number blocks; no procedure holds both, and each is taken before the connection's
// lock), the message-language flag, the reference cache's in-memory state and the mirror rows
// waiting for a rebuild. Created once by the setup step when till.sqlite opened; shared by
// reference; every member is safe to use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "core/thread_pool.h"
#include "localdb/shared_db.h"
#include "localdb/texts.h"
#include "store/order_reducer.h"

namespace till::store {

// The eight kinds of the reference cache, in the order the boot snapshot does not care about.
inline constexpr std::array<std::string_view, 8> kRefKinds = {
    "menu", "availability", "floor", "staff", "roster", "current_shift", "shift_report",
    "delivery_zones"};

class TillStore {
 public:
  TillStore(std::shared_ptr<localdb::SharedDb> db, std::shared_ptr<const OrderReducer> reducer,
            bool kazakh, const Clock& clock = system_clock());
  TillStore(const TillStore&) = delete;
  TillStore& operator=(const TillStore&) = delete;

  localdb::SharedDb& db() const { return *db_; }
  const std::shared_ptr<localdb::SharedDb>& shared_db() const { return db_; }
  const OrderReducer& reducer() const { return *reducer_; }
  const Clock& clock() const { return clock_; }
  // Milliseconds since the Unix epoch; 0 before it.
  std::int64_t now_ms() const;

  PoisonableMutex write_lock;
  PoisonableMutex numbers_lock;

  // The message-language flag under its own lock (poisoned: reads false, writes dropped).
  bool kazakh() const;
  void set_kazakh(bool value);

  // Reference cache: the payload text last written in this run per kind, and one lock per kind
  // that orders the whole of a store of that kind (check, write and map update).
  PoisonableMutex& ref_kind_lock(std::size_t kind_index) { return ref_kind_locks_[kind_index]; }
  Result<std::optional<std::string>> last_ref_payload(std::string_view kind);
  Status set_last_ref_payload(std::string_view kind, std::optional<std::string> payload);

  // Mirror rows whose rebuild failed after their outbox change committed. Used under write_lock.
  std::set<std::string>& stale_mirror_orders() { return stale_orders_; }
  bool stale_scan_done() const { return stale_scan_done_; }
  void mark_stale_scan_done() { stale_scan_done_ = true; }

 private:
  std::shared_ptr<localdb::SharedDb> db_;
  std::shared_ptr<const OrderReducer> reducer_;
  const Clock& clock_;
  mutable PoisonableMutex kazakh_mu_;
  bool kazakh_;
  PoisonableMutex ref_mu_;
  std::array<std::optional<std::string>, kRefKinds.size()> last_ref_payloads_;
  std::array<PoisonableMutex, kRefKinds.size()> ref_kind_locks_;
  std::set<std::string> stale_orders_;
  bool stale_scan_done_ = false;
};

// The flag readers of other subsystems: true selects Kazakh texts.
bool read_kazakh_flag(const TillStore& till);
void set_kazakh_flag(TillStore& till, bool value);

// The index of a reference kind in kRefKinds, or nothing for an unknown kind.
std::optional<std::size_t> ref_kind_index(std::string_view kind);

// CachedPayload: a stored JSON text handed on verbatim and the time it was stored.
struct CachedPayload {
  std::string payload;
  std::int64_t fetched_at = 0;
};

// {"payload":<the text as stored>,"fetchedAt":<integer>}
std::string write_cached_payload(const CachedPayload& p);

// The common frame of a local-store command after its arguments were read: without a store
// "Местная база не открылась"; the body runs on the blocking pool with a reference to the store;
// a unit that does not complete gives "Запрос к местной базе прерван"; the body's own failure
// passes unchanged. Call it from a task thread, never from the window's thread.
template <class F>
auto run_store_unit(const std::shared_ptr<TillStore>& store, ThreadPool& blocking_pool, F body)
    -> std::invoke_result_t<F&, TillStore&> {
  if (!store) return fail(localdb::kDbNotOpen);
  auto outcome = blocking_pool.run([store, body = std::move(body)]() mutable { return body(*store); });
  if (!outcome) return fail(localdb::kDbRequestAborted);
  return std::move(*outcome);
}

}  // namespace till::store
