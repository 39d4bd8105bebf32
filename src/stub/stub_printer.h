// The stub printer: a fake network printer inside the till, listening on 127.0.0.1 only. It takes
// ESC/POS documents as a real printer would, answers the paper status query, decodes each
// document back into lines, keeps the 20 newest (newest first) and emits "stub-printer:receipt"
// for each. One thread named "stub-printer" per running stub handles one connection at a time.
// StubState lives in the shell's AppState; its command bodies may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "json/json.h"

namespace till {

// Drop is a fault for tests and campaigns, outside the stub_start command: a printer that takes
// each connection, lets the sender finish and resets it unread (powered off mid-job, a full
// buffer, a second client); nothing is recorded.
enum class StubMode { Normal, NoPaper, Silent, Slow, Drop };

// "normal", "noPaper", "silent", "slow" (the command's modes); anything else is none.
std::optional<StubMode> parse_stub_mode(std::string_view text);
const char* stub_mode_text(StubMode mode);
// The optional mode argument of stub_start: null is none; a text or a one-key object names a
// mode; anything else fails with the JSON reader's wording.
Result<std::optional<StubMode>> stub_mode_from_json(const json::Json& v);

struct StubReceipt {
  std::uint64_t id = 0;
  std::uint64_t received_at = 0;
  std::vector<std::string> lines;
  bool cut = false;
  std::uint64_t bytes = 0;
};

struct StubStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
};

std::string write_stub_receipt(const StubReceipt& r);
std::string write_stub_receipts(const std::vector<StubReceipt>& list);
std::string write_stub_status(const StubStatus& s);

// Waits of the stub's thread; the defaults are those of production. accept_pause bounds a wait
// for the next connection (one that comes, or the stop, ends it at once) and is the pause after
// a failed accept.
struct StubTimings {
  std::chrono::milliseconds accept_pause{50};
  std::chrono::milliseconds read_timeout{3000};
  std::chrono::milliseconds silent_hold{3000};
  std::chrono::milliseconds slow_delay{400};
};

// The most bytes one document may bring; the rest of a longer one is not read.
inline constexpr std::size_t kStubDocumentLimit = 1 << 20;
inline constexpr std::size_t kStubReceiptKeep = 20;

// The receipt list, shared by the commands and the stub's thread; it outlives restarts.
struct StubReceiptList {
  PoisonableMutex mu;
  std::deque<StubReceipt> items;  // guarded by mu; newest first
};

// Wakes the stub's thread out of its wait for a connection when the stub stops.
struct StubWake {
  StubWake();
  StubWake(const StubWake&) = delete;
  StubWake& operator=(const StubWake&) = delete;
  ~StubWake();
  void signal() const;
  int fd = -1;
};

struct StubHandle {
  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<StubWake> wake;
  std::thread thread;
};

// The stub's slot and receipts, as kept by the shell. A stub still running when the state goes
// away is stopped first.
struct StubState {
  StubState() = default;
  StubState(const StubState&) = delete;
  StubState& operator=(const StubState&) = delete;
  ~StubState();

  PoisonableMutex slot_mu;
  std::optional<StubHandle> slot;  // guarded by slot_mu
  std::shared_ptr<StubReceiptList> receipts = std::make_shared<StubReceiptList>();
  StubTimings timings;
};

struct DecodedReceipt {
  std::vector<std::string> lines;
  bool cut = false;
};

DecodedReceipt decode_stub_receipt(std::string_view bytes, std::uint8_t cp866_table,
                                   std::uint8_t cp1251_table);

Result<StubHandle> start_stub_printer(std::uint16_t port, std::uint8_t cp866_table,
                                      std::uint8_t cp1251_table, StubMode mode,
                                      std::shared_ptr<StubReceiptList> receipts,
                                      std::shared_ptr<EventSink> events,
                                      const StubTimings& timings = {});
void stop_stub_printer(StubHandle& handle);

// Command bodies.
Result<StubStatus> stub_start(StubState& state, std::uint16_t port,
                              std::optional<std::uint8_t> cp866_table,
                              std::optional<std::uint8_t> cp1251_table,
                              std::optional<StubMode> mode, std::shared_ptr<EventSink> events);
Result<StubStatus> stub_stop(StubState& state);
Result<StubStatus> stub_status(StubState& state);
Result<std::vector<StubReceipt>> stub_receipts(StubState& state);
Status stub_clear(StubState& state);

}  // namespace till
