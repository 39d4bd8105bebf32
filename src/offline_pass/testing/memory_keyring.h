// MemoryKeyring: an in-memory KeyringAccess for unit tests, with injectable failures per step, a
// gate that holds reads until released (a store waiting for the user to allow access) and counts
// of calls. Any thread may call.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "offline_pass/keyring_access.h"
#include "offline_pass/labels.h"
#include "offline_pass/texts.h"

namespace till::pass_keyring::testing {

// The three credential calls are built on the four single-step ones, so a fault set for a step
// reaches both. Each single step asks the fault first and touches the map only if it passes, so a
// failed write or delete changes nothing and is not counted.
class MemoryKeyring : public KeyringAccess {
 public:
  enum class Step { Open, Read, Write, Delete };
  // Answers a failure text to make the step fail, or nothing to let it run.
  using Fault = std::function<std::optional<std::string>(Step, std::string_view service,
                                                         std::string_view entry)>;

  Result<EntryText> open_credential_entry(std::string_view service,
                                          std::string_view entry) override {
    if (auto r = open_entry(service, entry); !r) {
      // Only a failed open gets the prefix; a read failure passes through with its own text.
      return fail(std::string(pass_texts::kStoreUnavailablePrefix) + r.error());
    }
    return read_entry(service, entry);
  }
  Status open_till_credential_entry(std::string_view entry, const SecretString& text) override {
    if (auto r = open_entry(pass_labels::kTillService, entry); !r) return r;
    return write_entry(pass_labels::kTillService, entry, text);
  }
  Result<EntryText> migrate_credential_entry(std::string_view entry) override {
    auto here = open_credential_entry(pass_labels::kTillService, entry);
    // A failure or an entry already under the till's service ends the call, so the former service
    // is not consulted and nothing is overwritten.
    if (!here || *here) return here;
    auto former = open_credential_entry(pass_labels::kFormerService, entry);
    // A former entry that cannot be read is answered like a missing one, as success without text.
    if (!former || !*former) return EntryText();
    // Written before the former entry is deleted, so a failed write leaves the old copy in place.
    if (auto w = open_till_credential_entry(entry, **former); !w) return fail(w.error());
    (void)delete_entry(pass_labels::kFormerService, entry);
    // The text is returned even if the delete failed; a later call finds the till's own entry
    // first.
    return former;
  }

  Status open_entry(std::string_view service, std::string_view entry) override {
    if (auto f = fault(Step::Open, service, entry)) return fail(*f);
    return {};
  }
  Result<EntryText> read_entry(std::string_view service, std::string_view entry) override {
    {
      std::unique_lock<std::mutex> l(mu_);
      // Counted before the wait, so a test can see that a read has arrived while it is still held.
      ++reads_;
      // Waiting releases mu_, so other threads can still use the counters and release_reads(). The
      // block ends before fault(), which locks the same non-recursive mutex.
      cv_.wait(l, [&] { return !held_; });
    }
    if (auto f = fault(Step::Read, service, entry)) return fail(*f);
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find({std::string(service), std::string(entry)});
    // A missing entry is a success without text, not a failure.
    if (it == entries_.end()) return EntryText();
    return EntryText(SecretString(it->second));
  }
  Status write_entry(std::string_view service, std::string_view entry,
                     const SecretString& text) override {
    if (auto f = fault(Step::Write, service, entry)) return fail(*f);
    std::lock_guard<std::mutex> l(mu_);
    ++writes_;
    // A dropped write has already been counted and still reports success, so only reading back
    // reveals it.
    if (!drop_writes_) entries_[{std::string(service), std::string(entry)}] = text.reveal();
    return {};
  }
  Result<bool> delete_entry(std::string_view service, std::string_view entry) override {
    if (auto f = fault(Step::Delete, service, entry)) return fail(*f);
    std::lock_guard<std::mutex> l(mu_);
    ++deletes_;
    // True only if the entry existed; deleting a missing one succeeds with false and is still
    // counted.
    return entries_.erase({std::string(service), std::string(entry)}) > 0;
  }

  // Test controls.
  void set_fault(Fault f) {
    std::lock_guard<std::mutex> l(mu_);
    fault_ = std::move(f);
  }
  // Writes report success and store nothing.
  void drop_writes() {
    std::lock_guard<std::mutex> l(mu_);
    drop_writes_ = true;
  }
  // Stops reads that have not yet passed the gate; opens, writes and deletes go on.
  void hold_reads() {
    std::lock_guard<std::mutex> l(mu_);
    held_ = true;
  }
  void release_reads() {
    {
      std::lock_guard<std::mutex> l(mu_);
      held_ = false;
    }
    // Wakes all waiters, since several reads may be held at once.
    cv_.notify_all();
  }
  // Like get(), goes straight to the map, past faults, the gate, dropped writes and the counters.
  void put(std::string_view service, std::string_view entry, std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    entries_[{std::string(service), std::string(entry)}] = std::move(text);
  }
  std::optional<std::string> get(std::string_view service, std::string_view entry) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find({std::string(service), std::string(entry)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  int reads() const {
    std::lock_guard<std::mutex> l(mu_);
    return reads_;
  }
  int writes() const {
    std::lock_guard<std::mutex> l(mu_);
    return writes_;
  }
  int deletes() const {
    std::lock_guard<std::mutex> l(mu_);
    return deletes_;
  }

 private:
  std::optional<std::string> fault(Step step, std::string_view service, std::string_view entry) {
    Fault f;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Copied under the lock but called outside it, so a fault may itself call put(), get() or
      // set_fault() without deadlock.
      f = fault_;
    }
    return f ? f(step, service, entry) : std::nullopt;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Keyed by service and entry together, so one entry name can exist under both services during a
  // migration.
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  Fault fault_;
  bool held_ = false;
  bool drop_writes_ = false;
  int reads_ = 0;
  int writes_ = 0;
  int deletes_ = 0;
};

}  // namespace till::pass_keyring::testing
