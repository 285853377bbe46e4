// Starting the program's detached helper threads; failing to create one ends the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace host {

// Runs `body` on a new detached thread. The helper threads are never joined: they end with
// the process.
template <typename F>
void spawn_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace host
