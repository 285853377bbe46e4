// SIGTERM, SIGINT and SIGHUP to terminal-host: caught on the main thread, which ends the child
// the way shutdown does and then lets the signal end the process as it would have.
#pragma once

#include <signal.h>

#include <memory>

#include "channel.hpp"

namespace host {

// The signals handled so; helper threads keep them blocked, so they reach the main thread.
sigset_t termination_signals();

// Installs the handlers: each records its signal and wakes the loop through `wakeup`. System
// calls they interrupt are not restarted, so a write that waits for the host ends too.
void catch_termination_signals(std::shared_ptr<Wakeup> wakeup);

// The first termination signal that arrived, or 0.
int termination_signal();

// Ends the process by `signal` with its default action, as if it had never been caught.
[[noreturn]] void end_by_signal(int signal);

}  // namespace host
