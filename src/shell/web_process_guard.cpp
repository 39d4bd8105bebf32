/*
 * Decides how to answer an ended web process from a queue of recent reload times and a flag for
 * the message.
 */
#include "shell/web_process_guard.h"

namespace till::shell {

void WebProcessGuard::note_reload(std::int64_t now_ms) {
  reloads_.push_back(now_ms);
  // A reload exactly one window old is dropped: with 60000 ms, one at 1000 counts at 60999 but not
  // at 61000.
  while (!reloads_.empty() && now_ms - reloads_.front() >= policy_.window.count()) {
    reloads_.pop_front();
  }
}

WebProcessGuard::Action WebProcessGuard::on_terminated(std::int64_t now_ms) {
  if (message_shown_) return Action::Wait;
  while (!reloads_.empty() && now_ms - reloads_.front() >= policy_.window.count()) {
    reloads_.pop_front();
  }
  if (static_cast<int>(reloads_.size()) < policy_.max_reloads) {
    note_reload(now_ms);
    return Action::ReloadNow;
  }
  // Until on_loaded clears this, further ends return Wait.
  message_shown_ = true;
  return Action::ShowMessage;
}

void WebProcessGuard::on_retry(std::int64_t now_ms) { note_reload(now_ms); }

bool WebProcessGuard::on_loaded() {
  bool was = message_shown_;
  message_shown_ = false;
  return was;
}

}  // namespace till::shell
