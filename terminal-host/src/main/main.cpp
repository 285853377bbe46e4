// Program entry of terminal-host: the command channel, the stdin reader, then the loop, which
// waits between the engine's turns for commands, child output, room in the terminal for
// pending input, a termination signal, or the host closing its end of standard output.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/engine.hpp"
#include "engine/pty_session.hpp"
#include "stdin_reader.hpp"
#include "stdout_sink.hpp"
#include "termination.hpp"

namespace {

// Whether the host has closed its end of standard output (`watched` is its poll result) while
// standard input goes on. A host that closed both ends is met by the end of its input, which
// ends the program in order, as it always has.
bool only_output_closed(const pollfd& watched) {
  if (!(watched.revents & (POLLERR | POLLHUP))) return false;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return !(::poll(&input, 1, 0) > 0 && (input.revents & POLLHUP));
}

void run(host::Engine& engine, host::Wakeup& wakeup, host::StdoutSink& events) {
  // A pipe whose reading end is gone reports an error here: the host has died, and every
  // event written from now on would fail, so the process ends as such a failed write does.
  // Standard output closed from the start is left to the first write.
  const bool watch_output = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
  for (;;) {
    const host::WaitPlan plan = engine.wait_plan();
    pollfd watched[2] = {{watch_output ? STDOUT_FILENO : -1, 0, 0},
                         {plan.descriptor, plan.events, 0}};
    wakeup.wait([&] { return engine.has_work_locked(); }, watched, plan.deadline);
    if (const int signal = host::termination_signal()) {
      engine.shut_down();
      host::end_by_signal(signal);
    }
    if (only_output_closed(watched[0])) events.fail(EPIPE);
    if (engine.turn() == host::Engine::Next::Stop) return;
  }
}

}  // namespace

int main() {
  // A host that closed its end of a pipe shows up as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);

  auto wakeup = std::make_shared<host::Wakeup>();
  host::catch_termination_signals(wakeup);
  auto [sender, receiver] = host::make_command_channel(wakeup);
  host::spawn_stdin_reader(STDIN_FILENO, std::move(sender));
  {
    host::StdoutSink events;
    host::PtyLauncher launcher;
    host::Engine engine(wakeup, std::move(receiver), events, launcher);
    events.set_before_exit([&engine] { engine.end_child(); });
    run(engine, *wakeup, events);
  }
  // The reader threads are detached and may still be running: leave without running static
  // destructors under them.
  std::fflush(stdout);
  std::_Exit(0);
}
