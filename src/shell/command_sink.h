// How the shell hands the page's commands to the native side. The shell checks where each call
// comes from (top frame of the app page) and calls a CommandSink on the main thread; the sink
// answers through the reply function, at once or later from any thread, exactly once. Answers and
// failures are JSON text.
#pragma once

#include <functional>
#include <string>

namespace till::shell {

struct CommandCall {
  std::string name;
  std::string args_json;  // the page's argument object as JSON text
  std::string origin;     // the calling document's origin, "app://localhost"
  std::string raw_body;   // raw-body commands only (photo_put)
  std::string photo_key;  // the x-photo-key header of a raw-body command
  bool raw = false;
};

struct CommandAnswer {
  bool ok = true;
  std::string json = "null";  // the value when ok, else the failure value (a JSON string or an
                              // AppError object)
  bool no_answer = false;     // app_quit: the program ends and the page gets no answer
};

using CommandReply = std::function<void(CommandAnswer)>;

class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // Main thread. Must call reply exactly once (any thread, any time).
  virtual void dispatch(CommandCall call, CommandReply reply) = 0;
};

}  // namespace till::shell
