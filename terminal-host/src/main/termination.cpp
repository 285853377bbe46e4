// Catching the termination signals and ending the process by them.
#include "termination.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace host {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> caught{0};
// The handler may only touch what never goes away: the wakeup is kept for the process's life.
std::shared_ptr<Wakeup> wake_on_signal;

void on_termination_signal(int signal) {
  int none = 0;
  caught.compare_exchange_strong(none, signal);
  wake_on_signal->notify_from_signal();
}

}  // namespace

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

void catch_termination_signals(std::shared_ptr<Wakeup> wakeup) {
  wake_on_signal = std::move(wakeup);
  struct sigaction action = {};
  action.sa_handler = &on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

int termination_signal() { return caught.load(); }

void end_by_signal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // not reached: the default action of these signals ends the process
}

}  // namespace host
