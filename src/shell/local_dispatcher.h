// A small stand-in for the command dispatcher: answers the window commands (window_show,
// window_minimize, window_fullscreen_default, app_quit) and refuses every other name with
// "Command <name> not found". Main thread only.
#pragma once

#include "shell/command_sink.h"
#include "shell/shell.h"

namespace till::shell {

class LocalDispatcher : public CommandSink {
 public:
  explicit LocalDispatcher(Shell& shell) : shell_(shell) {}
  void dispatch(CommandCall call, CommandReply reply) override;

 private:
  Shell& shell_;
};

}  // namespace till::shell
