// Starting the program's detached helper threads; failing to create one ends the process.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "termination.hpp"

namespace host {

// Runs `body` on a new detached thread. The helper threads are never joined: they end with
// the process. They start with the termination signals blocked (a new thread inherits the
// mask of the one that creates it), so those signals reach the main thread.
template <typename F>
void spawn_detached(F&& body) {
  const sigset_t blocked = termination_signals();
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace host
