// The stdin reader thread: splits standard input into lines, decodes each into a command and
// hands the result to the main loop over the command channel.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "channel.hpp"
#include "command.hpp"

namespace host {

using CommandSender = Sender<CommandMessage>;
using CommandReceiver = Receiver<CommandMessage>;

// Most command bytes (the strings the queued messages hold, plus kCommandOverhead each) the
// command channel holds; beyond this the stdin reader waits for the loop, and the host's pipe
// fills up. One message of any size fits into an empty channel.
inline constexpr std::size_t kCommandChannelBytes = std::size_t{1} << 20;
inline constexpr std::size_t kCommandOverhead = 64;

// The longest line read as a command (without its line end). A longer line is reported once,
// as soon as it passes the limit, with the failure kLineTooLongText, and its bytes up to the
// next line feed are dropped unread.
inline constexpr std::size_t kMaxLineBytes = std::size_t{8} << 20;
inline constexpr std::string_view kLineTooLongText = "line too long: more than 8388608 bytes";
static_assert(kMaxLineBytes == 8388608, "kLineTooLongText names the limit");

std::pair<CommandSender, CommandReceiver> make_command_channel(std::shared_ptr<Wakeup> wakeup);

// Read failures in a row after which standard input is treated as ended: a descriptor that
// fails on every read would otherwise produce failure texts without end.
inline constexpr int kMaxReadFailures = 3;

inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// The message one complete line (its line end removed) becomes: the command, or the failure
// that reports it (too long, not UTF-8, not a valid command).
CommandMessage line_message(std::string_view line);

// Thread body: reads `fd` until it ends (or fails kMaxReadFailures times in a row), or until
// a send fails because the loop has released the receiving end.
void run_stdin_reader(int fd, CommandSender sender);

// Starts run_stdin_reader on a detached thread; a thread that cannot be created is fatal.
void spawn_stdin_reader(int fd, CommandSender sender);

}  // namespace host
