// AppState: the application's own managed state (command key "state"), registered first at
// start-up and shared for the whole run. Any thread may use it; the flags are atomics, the settings
// lock serialises the settings commands and the printer lookup of print_document.
//
// The stub printer keeps its received receipts and running listener in a state object of its own
// type, registered at start-up beside this one; its commands still name "state" as their input.
#pragma once

#include <atomic>

#include "core/poisonable_mutex.h"

namespace till::app {

struct AppState {
  // Held while config.json is read or written by the settings commands and print_document.
  PoisonableMutex settings_lock;
  // Set by app_quit; the window's close request is refused (the window hides) until it is set.
  std::atomic<bool> quitting{false};
  // Set only by the command window_show; the late-show task shows the window when it stays false.
  std::atomic<bool> window_shown{false};
};

}  // namespace till::app
