// Opening a pseudo-terminal and the handles on its master side: resize, reader and writer.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pty/pty.hpp"

namespace pty {
namespace {

winsize to_winsize(Size size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  ws.ws_xpixel = size.pixel_width;
  ws.ws_ypixel = size.pixel_height;
  return ws;
}

std::unexpected<std::string> open_failure(int code) {
  return std::unexpected("failed to openpty: " + OsError{code}.structured());
}

// Polls `fd` for input (or hang-up), waiting at most `timeout_ms` (-1: without limit).
std::expected<bool, OsError> poll_input(int fd, int timeout_ms) {
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError{errno});
    }
    return ready > 0;
  }
}

}  // namespace

std::uint16_t clamp_dimension(std::uint64_t value) {
  if (value == 0) return 1;
  if (value > 65535) return 65535;
  return static_cast<std::uint16_t>(value);
}

std::expected<PtyPair, std::string> open_pty(Size size) {
  // Both sides are opened close-on-exec from the start: other threads may fork at any moment,
  // and no child but the one spawned on the slave should hold either side.
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return open_failure(errno);
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return open_failure(errno);

  char name[128];
  if (int rc = ::ptsname_r(master.get(), name, sizeof name); rc != 0) return open_failure(rc);
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return open_failure(errno);

  winsize ws = to_winsize(size);
  if (::ioctl(slave.get(), TIOCSWINSZ, &ws) != 0) return open_failure(errno);
  return PtyPair{Master(std::move(master)), Slave{std::move(slave)}};
}

std::expected<void, std::string> Master::resize(Size size) {
  winsize ws = to_winsize(size);
  if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) {
    return std::unexpected("failed to ioctl(TIOCSWINSZ): " + OsError{errno}.structured());
  }
  return {};
}

std::expected<void, OsError> Master::set_nonblocking() {
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(OsError{errno});
  return {};
}

std::expected<bool, OsError> Master::readable() const { return poll_input(fd_.get(), 0); }

std::expected<Reader, std::string> Master::try_clone_reader() {
  Fd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) {
    return std::unexpected("failed to clone the pseudo-terminal reader: " + OsError{errno}.text());
  }
  return Reader(std::move(copy));
}

std::expected<Writer, std::string> Master::take_writer() {
  if (writer_taken_)
    return std::unexpected(std::string("the pseudo-terminal writer was already taken"));
  Fd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) {
    return std::unexpected("failed to take the pseudo-terminal writer: " + OsError{errno}.text());
  }
  writer_taken_ = true;
  return Writer(std::move(copy));
}

std::expected<std::size_t, OsError> Reader::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // Linux reports EIO on the master once every descriptor of the slave side is closed:
    // that is how the end of the child's output shows, so it reads as end of file.
    if (errno == EIO) return 0;
    return std::unexpected(OsError{errno});
  }
}

std::expected<void, OsError> Reader::wait_readable() {
  auto ready = poll_input(fd_.get(), -1);
  if (!ready) return std::unexpected(ready.error());
  return {};
}

Writer::~Writer() { release(); }

Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void Writer::release() noexcept {
  if (!fd_.valid()) return;
  // A program reading its input in canonical mode sees the end of its input: the line feed
  // completes any partial line, and the end-of-file character then arrives on an empty line.
  char tail[2] = {'\n', 0};
  std::size_t length = 1;
  termios attributes{};
  if (::tcgetattr(fd_.get(), &attributes) == 0 && attributes.c_cc[VEOF] != _POSIX_VDISABLE) {
    tail[length++] = static_cast<char>(attributes.c_cc[VEOF]);
  }
  // Nobody is left to hear about a failure here; the descriptor is closed regardless.
  (void)write_all(std::span<const char>(tail, length));
  fd_.reset();
}

std::expected<void, OsError> Writer::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError{errno});
    }
    // A terminal never accepts zero bytes of a non-empty write; treat it as a failed device
    // rather than spinning.
    if (n == 0) return std::unexpected(OsError{EIO});
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, OsError> Writer::write_some(std::span<const char> bytes) {
  for (;;) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return std::unexpected(OsError{errno});
  }
}

std::expected<void, OsError> Writer::flush() {
  // Writes go straight to the descriptor; nothing is held back in this process.
  if (!fd_.valid()) return std::unexpected(OsError{EBADF});
  return {};
}

}  // namespace pty
