// The program's start: builds the application context on a thread with an 8 MiB stack, starts the
// log, configures the shell (single instance, start at login, schemes, commands, setup) and runs
// the event loop. Main thread only; returns the process exit code.
#pragma once

#include "shell/app_config.h"

namespace till::shell {

// build: the released program's page (embedded assets) or a development build's (the development
// server); only the executable's own main chooses it.
int run_app(int argc, char** argv, BuildKind build = BuildKind::release);

}  // namespace till::shell
