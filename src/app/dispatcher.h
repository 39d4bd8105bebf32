// Dispatcher: the command bridge between the page and the native side. The shell hands it every
// command call; the dispatcher matches the name against the command table, checks the caller,
// gathers the command's inputs in their declared order, runs the command where the table places it
// and answers the call exactly once.
//
// Threads: dispatch() is called on the window's (GTK main) thread. Commands placed on the window
// run there before dispatch() returns; the others run on the task pool and answer from the thread
// they end on (a task-pool or blocking-pool thread). The responder must therefore accept a call
// from any thread; it is called exactly once per call, also when a body throws or its unit of
// blocking work is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace till::app {

class AppHandle;
class CommandTable;

// One call as the shell hands it over.
struct Call {
  // The command name exactly as the page sent it.
  std::string command;
  // The payload: the argument object as JSON text (when bytes_payload is false; an empty text is
  // read as no arguments), or raw body bytes (bytes_payload true, photo_put's upload).
  bool bytes_payload = false;
  std::string args_json;
  std::string body;
  // The call's headers, names as sent (matched case-insensitively by the readers).
  std::vector<std::pair<std::string, std::string>> headers;
  // The URI of the calling document and whether it is the main frame of the web view. Only the
  // main frame of a page served by our own "app" scheme may call commands.
  std::string origin;
  bool main_frame = false;
};

// The answer of a call: ok with the result as JSON text, or not ok with the failure as JSON text
// (a JSON string, or an {"kind","message"} object for the commands that fail with AppError).
// Both texts are written by the native side in the member order it wants the page to see.
struct Answer {
  bool ok = false;
  std::string json;
};

// Called exactly once per call, from any thread.
using Responder = std::function<void(Answer)>;

struct DispatcherOptions {
  // The URI scheme of the pages that may call commands.
  std::string allowed_scheme = "app";
  // A further page whose main frame may call commands, as the address prefix of its documents
  // (the development server's "http://localhost:1420/" in a development build); empty for none.
  std::string also_allowed_page;
};

class Dispatcher {
 public:
  // The handle and the table outlive the dispatcher; the table is complete (all rows wired that
  // will be) before the first call.
  Dispatcher(AppHandle& app, const CommandTable& table, DispatcherOptions options = {});

  // Takes one call and answers it through `respond` (before returning for window commands and
  // refusals, later for tasks). Returns true when the name is a command of the table that is wired
  // and the caller was accepted; false when the call was answered with "Command {} not found"
  // (unknown or unwired name, or a caller other than the main frame of our own page). The shell
  // must not answer the call itself in either case.
  bool dispatch(Call call, Responder respond);

 private:
  AppHandle& app_;
  const CommandTable& table_;
  DispatcherOptions options_;
};

}  // namespace till::app
