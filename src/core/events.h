// EventSink: how native services tell the page what happened. An event is a name ("area:event",
// such as "sync:state") and a payload written as JSON text; the shell delivers events to the page
// in the order they were emitted. Implementations must accept calls from any thread and never block
// the caller for long.
#pragma once

#include <string>
#include <string_view>

namespace till {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Sends messages to one page callback registered for a channel ("__CHANNEL__:" and a number).
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  // Sends one message (JSON text); false when the page's side of the channel is gone.
  virtual bool send(std::string payload_json) = 0;
};

}  // namespace till
