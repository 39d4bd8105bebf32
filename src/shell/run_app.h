// The program's start: builds the application context on a thread with an 8 MiB stack, starts the
// log, configures the shell (single instance, start at login, schemes, commands, setup) and runs
// the event loop. Main thread only; returns the process exit code.
#pragma once

namespace till::shell {

int run_app(int argc, char** argv);

}  // namespace till::shell
