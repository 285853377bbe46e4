// Program entry of terminal-host: the command channel, the stdin reader, then the loop.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/engine.hpp"
#include "engine/pty_session.hpp"
#include "stdin_reader.hpp"

int main() {
  // A host that closed its end of a pipe shows up as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);

  auto wakeup = std::make_shared<host::Wakeup>();
  auto [sender, receiver] = host::make_command_channel(wakeup);
  host::spawn_stdin_reader(STDIN_FILENO, std::move(sender));
  {
    host::StdoutSink events;
    host::PtyLauncher launcher;
    host::Engine engine(wakeup, std::move(receiver), events, launcher);
    engine.run();
  }
  // The reader threads are detached and may still be running: leave without running static
  // destructors under them.
  std::fflush(stdout);
  std::_Exit(0);
}
