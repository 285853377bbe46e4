// The stdin reader thread: line framing, UTF-8 check, command decoding.
#include "stdin_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <variant>

#include "engine/utf8.hpp"
#include "pty/pty.hpp"
#include "thread_spawn.hpp"

namespace host {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// Makes room for `more` bytes after those `buffer` holds, growing it in steps that never go
// past what the longest line and one read need.
void make_room(std::string& buffer, std::size_t more) {
  const std::size_t needed = buffer.size() + more;
  if (buffer.capacity() >= needed) return;
  buffer.reserve(std::min(std::max(buffer.capacity() * 2, needed), kMaxLineBytes + 1 + kReadSize));
}

// Gives back the memory of a long line once it is gone, so that it is not held for the life
// of the process.
void release_slack(std::string& buffer) {
  if (buffer.capacity() > 4 * kReadSize && buffer.size() < buffer.capacity() / 4)
    buffer.shrink_to_fit();
}

// Sends the message for one complete line (line end already removed).
bool send_line(CommandSender& sender, std::string_view line) {
  return sender.send(line_message(line));
}

// The bytes a message carries besides its fixed size. Every alternative has its own overload,
// with no catch-all, so that a command added later does not compile until it is weighed here:
// one weighed as nothing would let the channel hold any number of them.
struct CarriedBytes {
  std::size_t operator()(const CommandFailure& failure) const { return failure.text.size(); }
  std::size_t operator()(const Command& command) const { return std::visit(*this, command.value); }
  std::size_t operator()(const Command::Start& start) const {
    std::size_t bytes = start.cwd.size() + start.program.size();
    for (const std::string& arg : start.args) bytes += kCommandOverhead / 2 + arg.size();
    return bytes;
  }
  std::size_t operator()(const Command::Input& input) const { return input.data.size(); }
  std::size_t operator()(const Command::Paste& paste) const { return paste.text.size(); }
  std::size_t operator()(const Command::Resize&) const { return 0; }
  std::size_t operator()(const Command::Scroll&) const { return 0; }
  std::size_t operator()(const Command::Shutdown&) const { return 0; }
  std::size_t operator()(const Command::Key&) const { return 0; }
  std::size_t operator()(const Command::Mouse&) const { return 0; }
  std::size_t operator()(const Command::Focus&) const { return 0; }
};

std::size_t command_weight(const CommandMessage& message) {
  return kCommandOverhead + std::visit(CarriedBytes{}, message);
}

}  // namespace

CommandMessage line_message(std::string_view line) {
  if (line.size() > kMaxLineBytes) return CommandFailure{std::string(kLineTooLongText)};
  if (!is_valid_utf8(line)) return CommandFailure{std::string(kInvalidUtf8Text)};
  auto command = decode_command(line);
  if (command) return std::move(*command);
  return CommandFailure{std::move(command.error())};
}

std::pair<CommandSender, CommandReceiver> make_command_channel(std::shared_ptr<Wakeup> wakeup) {
  return make_bounded_channel<CommandMessage>(std::move(wakeup), kCommandChannelBytes,
                                              &command_weight);
}

void run_stdin_reader(int fd, CommandSender sender) {
  std::string pending;      // bytes of lines not yet complete
  std::size_t scanned = 0;  // prefix of `pending` known to hold no line feed
  bool dropping = false;    // the rest of an over-long line is dropped up to its line feed
  int failures = 0;
  for (;;) {
    std::size_t old_size = pending.size();
    make_room(pending, kReadSize);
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
      if (!pending.empty() && !dropping) send_line(sender, pending);
      return;
    }

    std::size_t line_start = 0;
    if (dropping) {
      const auto lf = pending.find('\n');
      if (lf == std::string::npos) {
        pending.clear();
        continue;
      }
      line_start = lf + 1;
      dropping = false;
    }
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
    // Past the limit even with a carriage return to come off: the line is refused now, not
    // once its end arrives (which may be never).
    if (pending.size() > kMaxLineBytes + 1) {
      if (!sender.send(CommandMessage{CommandFailure{std::string(kLineTooLongText)}})) return;
      dropping = true;
      pending.clear();
      scanned = 0;
    }
    release_slack(pending);
  }
}

void spawn_stdin_reader(int fd, CommandSender sender) {
  spawn_detached(
      [fd, sender = std::move(sender)]() mutable { run_stdin_reader(fd, std::move(sender)); });
}

}  // namespace host
