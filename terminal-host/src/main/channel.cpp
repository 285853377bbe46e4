// The wake-up descriptor of the channels' consumer.
#include "channel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace host {

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) {
    // Without it the loop could never be woken; like a thread that cannot be created.
    std::perror("eventfd");
    std::_Exit(101);
  }
}

Wakeup::~Wakeup() { ::close(fd_); }

void Wakeup::notify_locked() {
  if (!waiting_) return;
  waiting_ = false;  // one wake-up is enough until the consumer sleeps again
  notify_from_signal();
}

void Wakeup::notify_from_signal() {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, which still means a wake-up is pending.
  [[maybe_unused]] ssize_t ignored = ::write(fd_, &one, sizeof one);
}

void Wakeup::sleep(std::span<pollfd> watched, std::chrono::steady_clock::time_point deadline) {
  // Kept between waits: the loop waits once per turn.
  thread_local std::vector<pollfd> fds;
  fds.assign(1, pollfd{fd_, POLLIN, 0});
  fds.insert(fds.end(), watched.begin(), watched.end());

  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(
      deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const timespec timeout{static_cast<std::time_t>(seconds.count()),
                         static_cast<long>((left - seconds).count())};
  // EINTR (a signal) ends the wait like a wake-up; the caller looks at what happened.
  if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0) {
    for (pollfd& w : fds) w.revents = 0;
  }
  {
    std::lock_guard lock(mutex);
    waiting_ = false;
  }
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t ignored = ::read(fd_, &count, sizeof count);
  for (std::size_t i = 0; i < watched.size(); ++i) watched[i].revents = fds[i + 1].revents;
}

}  // namespace host
