// The child-process handle: exit check without waiting, and the hang-up-then-kill sequence.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "pty/pty.hpp"

namespace pty {
namespace {

std::string signal_name(int signal) {
  if (const char* abbreviation = sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "SIG" + std::to_string(signal);
}

// How many times kill() looks for the end of the child after the hang-up, and how far apart.
constexpr int kHangupChecks = 5;
constexpr auto kHangupCheckInterval = std::chrono::milliseconds(50);

}  // namespace

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The replaced child is left running and unwaited, as on release.
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::move(other.status_);
  }
  return *this;
}

std::expected<std::optional<ExitStatus>, OsError> Child::try_wait() {
  // Once reaped, the process id is free for reuse, so the status seen then is the only answer.
  if (status_) return status_;
  // Without a process id waitpid would take any child of this process (and kill() below would
  // signal every process it may): a moved-from or empty handle has no child to ask about.
  if (pid_ <= 0) return std::unexpected(OsError{ECHILD});
  int raw = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &raw, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(OsError{errno});
  if (rc == 0) return std::nullopt;

  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = static_cast<std::uint32_t>(WEXITSTATUS(raw));
  } else if (WIFSIGNALED(raw)) {
    status.code = 1;
    status.signal = signal_name(WTERMSIG(raw));
  } else {
    // Stops and continues are not asked for; anything else still means the child is there.
    return std::nullopt;
  }
  status_ = status;
  return status_;
}

std::expected<void, OsError> Child::kill() {
  // kill(-1, ...) would reach every process this one may signal.
  if (pid_ <= 0) return std::unexpected(OsError{ECHILD});
  auto ended = try_wait();
  if (!ended) return std::unexpected(ended.error());
  if (*ended) return {};

  if (::kill(pid_, SIGHUP) != 0) return std::unexpected(OsError{errno});
  for (int check = 0; check < kHangupChecks; ++check) {
    if (check > 0) std::this_thread::sleep_for(kHangupCheckInterval);
    ended = try_wait();
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return {};
  }
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(OsError{errno});
  return {};
}

}  // namespace pty
