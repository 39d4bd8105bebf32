/*
 * Maps each command name to calls on the shell and replies before dispatch returns, unknown names
 * included.
 */
#include "shell/local_dispatcher.h"

#include <nlohmann/json.hpp>

namespace till::shell {

void LocalDispatcher::dispatch(CommandCall call, CommandReply reply) {
  if (call.name == "window_show") {
    shell_.window_shown.store(true);
    shell_.window_show();
    reply(CommandAnswer{});
  } else if (call.name == "window_minimize") {
    shell_.window_minimize();
    reply(CommandAnswer{});
  } else if (call.name == "window_fullscreen_default") {
    reply(CommandAnswer{true, "true", false});
  } else if (call.name == "app_quit") {
    // The flag is set before quit is called, so code that runs during the quit already sees it.
    shell_.quitting.store(true);
    shell_.quit(0);
    reply(CommandAnswer{true, "null", true});
  } else {
    reply(
        CommandAnswer{false, nlohmann::json("Command " + call.name + " not found").dump(), false});
  }
}

}  // namespace till::shell
