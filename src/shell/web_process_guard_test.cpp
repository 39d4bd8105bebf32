// The rules of a dying web process: three reloads within a minute, then the message and a retry
// every minute until a load finishes; the default timings are the production ones.
#include "shell/web_process_guard.h"

#include <gtest/gtest.h>

namespace till::shell {
namespace {

using Action = WebProcessGuard::Action;

TEST(WebProcessGuard, ReloadsThreeTimesAMinuteThenShowsTheMessageUntilALoadFinishes) {
  WebProcessGuard guard;
  EXPECT_EQ(guard.policy().max_reloads, 3);
  EXPECT_EQ(guard.policy().window.count(), 60000);
  EXPECT_EQ(guard.policy().retry_every.count(), 60000);
  struct Step {
    const char* what;
    std::int64_t at_ms;
    enum { Ended, Retry, Loaded } event;
    Action action;  // for Ended
    bool message;
  } steps[] = {
      {"first end", 1000, Step::Ended, Action::ReloadNow, false},
      {"the page loads", 1500, Step::Loaded, Action::Wait, false},
      {"second", 20000, Step::Ended, Action::ReloadNow, false},
      {"third", 40000, Step::Ended, Action::ReloadNow, false},
      {"fourth within the minute of the first", 60999, Step::Ended, Action::ShowMessage, true},
      {"an end while the message is up waits for the retry", 61500, Step::Ended, Action::Wait,
       true},
      {"the minute's retry", 120999, Step::Retry, Action::Wait, true},
      {"the retried page dies too", 121500, Step::Ended, Action::Wait, true},
      {"the next retry", 180999, Step::Retry, Action::Wait, true},
      {"it loads: the message goes", 181200, Step::Loaded, Action::Wait, false},
      // Within the last minute only the latest retry counts: two more reloads at once.
      {"another end", 182000, Step::Ended, Action::ReloadNow, false},
      {"and another", 183000, Step::Ended, Action::ReloadNow, false},
      {"then the limit again", 184000, Step::Ended, Action::ShowMessage, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    switch (s.event) {
      case Step::Ended:
        EXPECT_EQ(guard.on_terminated(s.at_ms), s.action);
        break;
      case Step::Retry:
        guard.on_retry(s.at_ms);
        break;
      case Step::Loaded:
        guard.on_loaded();
        break;
    }
    EXPECT_EQ(guard.message_shown(), s.message);
  }
}

TEST(WebProcessGuard, ReloadsOlderThanTheWindowNoLongerCount) {
  WebProcessGuard guard({3, std::chrono::milliseconds(1000), std::chrono::milliseconds(5000)});
  for (std::int64_t t : {0, 400, 800, 1000, 1400, 1800, 2000}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(guard.on_terminated(t), Action::ReloadNow);
  }
  EXPECT_EQ(guard.on_terminated(2100), Action::ShowMessage);
}

}  // namespace
}  // namespace till::shell
