/*
 * Keeps small pieces of state for one run, the language flag and the last written reference
 * payload per kind, each behind its own lock. Callers get copies, so nothing borrowed outlives a
 * lock. When a lock fails, the payload functions return the error, while the flag falls back to
 * false.
 */
#include "store/till_store.h"

#include <fmt/format.h>

#include "settings/message_language.h"
#include "store/texts.h"

namespace till::store {

KitchenTexts make_kitchen_texts(bool kazakh) {
  auto [printed_here, not_printed] = make_kitchen_not_printed_notice(kazakh);
  return {std::move(printed_here), std::move(not_printed)};
}

// The clock is kept by reference and must outlive the store.
TillStore::TillStore(std::shared_ptr<localdb::SharedDb> db,
                     std::shared_ptr<const OrderReducer> reducer, bool kazakh, const Clock& clock)
    : db_(std::move(db)), reducer_(std::move(reducer)), clock_(clock), kazakh_(kazakh) {}

// A negative clock reading is raised to 0, so -5 gives 0.
std::int64_t TillStore::now_ms() const {
  std::int64_t now = clock_.now_millis();
  return now < 0 ? 0 : now;
}

bool TillStore::kazakh() const {
  auto g = kazakh_mu_.lock();
  if (!g) return false;
  return kazakh_;
}

void TillStore::set_kazakh(bool value) {
  auto g = kazakh_mu_.lock();
  if (!g) return;
  kazakh_ = value;
}

Result<std::optional<std::string>> TillStore::last_ref_payload(std::string_view kind) {
  auto idx = ref_kind_index(kind);
  if (!idx) return std::optional<std::string>();
  auto g = ref_mu_.lock();
  if (!g) return fail(std::move(g).error());
  return last_ref_payloads_[*idx];
}

// An unknown kind is ignored. Passing no payload makes the next store of that kind write its full
// row.
Status TillStore::set_last_ref_payload(std::string_view kind, std::optional<std::string> payload) {
  auto idx = ref_kind_index(kind);
  if (!idx) return {};
  auto g = ref_mu_.lock();
  if (!g) return fail(std::move(g).error());
  last_ref_payloads_[*idx] = std::move(payload);
  return {};
}

bool read_kazakh_flag(const TillStore& till) { return till.kazakh(); }
void set_kazakh_flag(TillStore& till, bool value) { till.set_kazakh(value); }

std::optional<std::size_t> ref_kind_index(std::string_view kind) {
  for (std::size_t i = 0; i < kRefKinds.size(); ++i)
    if (kRefKinds[i] == kind) return i;
  return std::nullopt;
}

// The payload goes in unescaped, so it must already be valid JSON: "[1]" stored at 5 gives
// {"payload":[1],"fetchedAt":5}.
std::string write_cached_payload(const CachedPayload& p) {
  return fmt::format("{{\"payload\":{},\"fetchedAt\":{}}}", p.payload, p.fetched_at);
}

}  // namespace till::store
