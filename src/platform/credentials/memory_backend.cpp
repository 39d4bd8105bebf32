/*
 * Keeps entries in a map and lets a test decide when operations fail or wait. Reads, writes and
 * removals sleep for the set delay, then ask the fault callback, then touch the map; a read also
 * passes a gate after the delay. One mutex guards the map, settings and counters, and one
 * condition variable serves both the gate and tests waiting on the read count.
 */
#include "platform/credentials/memory_backend.h"

#include <thread>

namespace till::credentials {

std::optional<std::string> MemoryCredentialBackend::fault_for(Op op, std::string_view service,
                                                              std::string_view entry) {
  // The callback is copied out and called without the lock, so it may itself use this backend
  // without deadlocking on mu_. An empty callback means no fault.
  Fault fault;
  {
    std::lock_guard<std::mutex> l(mu_);
    fault = fault_;
  }
  return fault ? fault(op, service, entry) : std::nullopt;
}

void MemoryCredentialBackend::pause() {
  // Copied so that the sleep does not hold mu_; concurrent operations then wait side by side and
  // tests can still change settings.
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> l(mu_);
    delay = delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

Status MemoryCredentialBackend::open(std::string_view service, std::string_view entry) {
  if (auto f = fault_for(Op::Open, service, entry)) return fail(*f);
  return {};
}

Result<std::optional<SecretBytes>> MemoryCredentialBackend::read(std::string_view service,
                                                                 std::string_view entry) {
  pause();
  {
    std::unique_lock<std::mutex> l(mu_);
    // The gate comes before the fault check and the lookup, so a held read sees the fault and the
    // entry as they are after its release, not as they were when it was called.
    cv_.wait(l, [&] { return !held_; });
  }
  // A read is counted once it has its answer, so a test that saw the count may change the entry
  // without changing what that read returns.
  Result<std::optional<SecretBytes>> answer = std::optional<SecretBytes>{};
  if (auto f = fault_for(Op::Read, service, entry)) {
    answer = fail(*f);
    std::lock_guard<std::mutex> l(mu_);
    ++reads_;
  } else {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find({std::string(service), std::string(entry)});
    if (it != entries_.end()) {
      answer = std::optional<SecretBytes>{
          SecretBytes(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size())};
    }
    ++reads_;
  }
  // Wakes all waiters because held reads and wait_for_reads() share cv_; a single wake-up could go
  // to one whose condition is still false.
  cv_.notify_all();
  return answer;
}

Status MemoryCredentialBackend::write(std::string_view service, std::string_view entry,
                                      const SecretString& text) {
  pause();
  if (auto f = fault_for(Op::Write, service, entry)) return fail(*f);
  std::lock_guard<std::mutex> l(mu_);
  // Counted after the fault check, so a refused write does not count, and neither does put().
  ++writes_;
  entries_[{std::string(service), std::string(entry)}] = text.reveal();
  return {};
}

Result<bool> MemoryCredentialBackend::remove(std::string_view service, std::string_view entry) {
  pause();
  if (auto f = fault_for(Op::Remove, service, entry)) return fail(*f);
  std::lock_guard<std::mutex> l(mu_);
  // Erasing by key gives 1 or 0, which becomes true for a deleted entry and false for an absent
  // one.
  return entries_.erase({std::string(service), std::string(entry)}) > 0;
}

void MemoryCredentialBackend::set_fault(Fault fault) {
  std::lock_guard<std::mutex> l(mu_);
  fault_ = std::move(fault);
}

void MemoryCredentialBackend::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> l(mu_);
  delay_ = delay;
}

void MemoryCredentialBackend::hold_reads() {
  std::lock_guard<std::mutex> l(mu_);
  held_ = true;
}

void MemoryCredentialBackend::release_reads() {
  {
    std::lock_guard<std::mutex> l(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

void MemoryCredentialBackend::put(std::string_view service, std::string_view entry,
                                  std::string bytes) {
  std::lock_guard<std::mutex> l(mu_);
  entries_[{std::string(service), std::string(entry)}] = std::move(bytes);
}

std::optional<std::string> MemoryCredentialBackend::get(std::string_view service,
                                                        std::string_view entry) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = entries_.find({std::string(service), std::string(entry)});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

int MemoryCredentialBackend::reads() const {
  std::lock_guard<std::mutex> l(mu_);
  return reads_;
}

bool MemoryCredentialBackend::wait_for_reads(int n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(mu_);
  // The count is never reset, so n is a total since construction: after one finished read, waiting
  // for the next needs n = 2. A total already reached returns true at once.
  return cv_.wait_for(l, limit, [&] { return reads_ >= n; });
}

int MemoryCredentialBackend::writes() const {
  std::lock_guard<std::mutex> l(mu_);
  return writes_;
}

}  // namespace till::credentials
