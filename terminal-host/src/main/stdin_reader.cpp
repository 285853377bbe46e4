// The stdin reader thread: line framing, UTF-8 check, command decoding.
#include "stdin_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "pty/pty.hpp"
#include "thread_spawn.hpp"

namespace host {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// Sends the message for one complete line (line end already removed).
bool send_line(CommandSender& sender, std::string_view line) {
  if (!is_valid_utf8(line))
    return sender.send(CommandMessage{CommandFailure{std::string(kInvalidUtf8Text)}});
  auto command = decode_command(line);
  if (command) return sender.send(CommandMessage{std::move(*command)});
  return sender.send(CommandMessage{CommandFailure{std::move(command.error())}});
}

}  // namespace

std::pair<CommandSender, CommandReceiver> make_command_channel(std::shared_ptr<Wakeup> wakeup) {
  return make_channel<CommandMessage>(std::move(wakeup));
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (b >= 0xc2 && b <= 0xdf) {
      need = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;  // surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= need) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= need; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
    }
    p += need + 1;
  }
  return true;
}

void run_stdin_reader(int fd, CommandSender sender) {
  std::string pending;      // bytes of lines not yet complete
  std::size_t scanned = 0;  // prefix of `pending` known to hold no line feed
  int failures = 0;
  for (;;) {
    std::size_t old_size = pending.size();
    pending.resize(old_size + kReadSize);
    ssize_t n = ::read(fd, pending.data() + old_size, kReadSize);
    int error = errno;
    pending.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));

    if (n < 0) {
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        // A non-blocking descriptor inherited from the host: wait until it has data.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      // The line being read is lost; the host learns why.
      pending.clear();
      scanned = 0;
      if (!sender.send(CommandMessage{CommandFailure{pty::OsError{error}.text()}})) return;
      if (++failures >= kMaxReadFailures) return;
      continue;
    }
    failures = 0;

    if (n == 0) {
      // A last line without a line feed still counts.
      if (!pending.empty()) send_line(sender, pending);
      return;
    }

    std::size_t line_start = 0;
    for (;;) {
      auto lf = pending.find('\n', std::max(scanned, line_start));
      if (lf == std::string::npos) break;
      std::size_t line_end = lf;
      if (line_end > line_start && pending[line_end - 1] == '\r') --line_end;
      if (!send_line(sender, std::string_view(pending).substr(line_start, line_end - line_start)))
        return;
      line_start = lf + 1;
    }
    pending.erase(0, line_start);
    scanned = pending.size();
  }
}

void spawn_stdin_reader(int fd, CommandSender sender) {
  spawn_detached(
      [fd, sender = std::move(sender)]() mutable { run_stdin_reader(fd, std::move(sender)); });
}

}  // namespace host
