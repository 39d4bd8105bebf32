// The order stream: while the window has handed over a staff session token (sync_session), one
// task keeps GET /core/orders/stream open, stores every new order message in the order mirror
// with its position before it passes the message on as "orders:stream", resumes from the last
// position after a reconnection, and reconnects with a growing, randomly stretched delay. A new
// token replaces the task, none stops it, a 401 ends it until the window gives a token again.
//
// set_sync_session runs on the window's thread and never waits for a task: a replaced task is
// told to stop and its open answer cancelled; the stream generation makes anything it still does
// harmless. Each task runs on a thread of its own, which the engine joins when it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "net/http_client.h"
#include "sync/sync_engine.h"

namespace till::sync {

struct StreamTask {
  std::stop_source stop;
  std::atomic<bool> finished{false};
  std::thread thread;

  // Asks the task to end and cancels its open answer, without waiting. Any thread.
  void abort();
  // Waits for the thread to end (never on the window's thread for a running task).
  void join();
  // The task's open answer, cancelled by abort().
  void set_cancel(std::function<void()> cancel);

 private:
  std::mutex mu_;
  std::function<void()> cancel_;
};

// Accepts a session token ("" counts as none; see the header comment). Nothing unless the engine
// was started.
void set_sync_session(const std::shared_ptr<SyncEngine>& engine, std::optional<std::string> token);

// The stream task's body.
void run_orders_stream(SyncEngine& engine, const std::string& token, std::uint64_t generation,
                       StreamTask& task);

// Positions compare as decimal texts: a longer text is greater, equal lengths byte by byte.
bool position_less(std::string_view a, std::string_view b);
// The reconnect sleep: the delay times 1 + 0.25 * r / 255.
Millis stretched_delay(Millis delay, std::uint8_t r);
// 1 to 18 ASCII digits.
bool is_storable_position(std::string_view id);

// Reads an open answer's body on a thread of its own so that the stream can wait for the next
// piece with a limit shorter than the client's idle limit, told apart from the body's end.
class ChunkPump {
 public:
  explicit ChunkPump(std::unique_ptr<net::HttpResponse> response);
  ~ChunkPump();  // cancels the answer and joins the reader
  ChunkPump(const ChunkPump&) = delete;
  ChunkPump& operator=(const ChunkPump&) = delete;

  enum class Kind { Piece, End, Failure, Timeout, Stopped };
  struct Next {
    Kind kind = Kind::End;
    std::string piece;        // Piece
    net::NetFailure failure;  // Failure
  };
  // The next piece, the end, a read failure, Timeout when `limit` passed first, or Stopped.
  Next wait(std::chrono::milliseconds limit, std::stop_token stop);
  void cancel();

 private:
  std::shared_ptr<net::HttpResponse> response_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<Next> ready_;
  bool taken_ = true;
  // Set once by the destructor; kept apart from taken_, which the reader itself clears after each
  // piece and so could wipe out the destructor's wake-up.
  bool closing_ = false;
  std::thread reader_;
};

}  // namespace till::sync
