// The shell's own form of a command call and its answer on the way between the page's transport
// and the command dispatcher (app::Dispatcher). Answers and failures are JSON text. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace till::shell {

struct CommandCall {
  std::string name;
  std::string args_json;  // the page's argument object as JSON text
  std::string origin;     // the URI of the calling document
  bool main_frame = false;
  std::string raw_body;   // raw-body commands only (photo_put)
  std::optional<std::string> photo_key;  // the x-photo-key header of a raw-body command, if sent
  bool raw = false;
};

struct CommandAnswer {
  bool ok = true;
  std::string json = "null";  // the value when ok, else the failure value (a JSON string or an
                              // AppError object)
  bool no_answer = false;     // the page gets no answer
};

using CommandReply = std::function<void(CommandAnswer)>;

}  // namespace till::shell
