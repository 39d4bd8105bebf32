// MemoryCredentialBackend: an in-memory credential store for unit tests, with injectable failures
// (per operation, service and entry), a delay, and a gate that holds reads until released (a store
// waiting for the user to allow access). Any thread may call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.h"

namespace till::credentials {

class MemoryCredentialBackend : public CredentialBackend {
 public:
  enum class Op { Open, Read, Write, Remove };
  // Answers a failure detail to make the operation fail, or nullopt to let it run.
  using Fault = std::function<std::optional<std::string>(Op, std::string_view service,
                                                         std::string_view entry)>;

  Status open(std::string_view service, std::string_view entry) override;
  Result<std::optional<SecretBytes>> read(std::string_view service,
                                          std::string_view entry) override;
  Status write(std::string_view service, std::string_view entry, const SecretString& text) override;
  Result<bool> remove(std::string_view service, std::string_view entry) override;

  void set_fault(Fault fault);
  void set_delay(std::chrono::milliseconds delay);
  // While held, reads wait until release().
  void hold_reads();
  void release_reads();

  // Direct access for tests (raw bytes, no checks).
  void put(std::string_view service, std::string_view entry, std::string bytes);
  std::optional<std::string> get(std::string_view service, std::string_view entry) const;
  // Reads that have taken their answer (the stored value or the failure).
  int reads() const;
  // Waits until `n` reads have taken their answer; false when `limit` passes first.
  bool wait_for_reads(int n, std::chrono::milliseconds limit) const;
  int writes() const;

 private:
  std::optional<std::string> fault_for(Op op, std::string_view service, std::string_view entry);
  void pause();

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  Fault fault_;
  std::chrono::milliseconds delay_{0};
  bool held_ = false;
  int reads_ = 0;
  int writes_ = 0;
};

}  // namespace till::credentials
