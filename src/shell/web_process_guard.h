// What the window does when WebKit's web process ends under a loaded page (out of memory, a
// driver fault, killed): the page is loaded again at once, at most `max_reloads` times within
// `window`; past that the window shows a native message (naming the log file) and loads the page
// again every `retry_every` until a load finishes. Plain logic over the caller's monotonic clock,
// so the rules are tested without GTK; the shell owns one and calls it on the main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace till::shell {

struct WebProcessPolicy {
  int max_reloads = 3;
  std::chrono::milliseconds window{60000};
  std::chrono::milliseconds retry_every{60000};
};

class WebProcessGuard {
 public:
  enum class Action {
    ReloadNow,    // load the page again at once
    ShowMessage,  // show the native message and start retrying every retry_every
    Wait,         // the message is up: the next retry loads the page
  };

  explicit WebProcessGuard(WebProcessPolicy policy = {}) : policy_(policy) {}

  const WebProcessPolicy& policy() const { return policy_; }

  // The web process ended at now_ms. ReloadNow counts as one reload.
  Action on_terminated(std::int64_t now_ms);
  // The retry timer fired at now_ms while the message is up: load the page again (counted).
  void on_retry(std::int64_t now_ms);
  // A page load finished: the message, if up, goes away and the retries stop.
  // True when the message was up.
  bool on_loaded();

  bool message_shown() const { return message_shown_; }

 private:
  void note_reload(std::int64_t now_ms);

  WebProcessPolicy policy_;
  std::deque<std::int64_t> reloads_;  // times of the reloads within the window
  bool message_shown_ = false;
};

}  // namespace till::shell
