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

std::pair<CommandSender, CommandReceiver> make_command_channel(std::shared_ptr<Wakeup> wakeup);

// Read failures in a row after which standard input is treated as ended: a descriptor that
// fails on every read would otherwise produce failure texts without end.
inline constexpr int kMaxReadFailures = 3;

inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Thread body: reads `fd` until it ends (or fails kMaxReadFailures times in a row), or until
// a send fails because the loop has released the receiving end.
void run_stdin_reader(int fd, CommandSender sender);

// Starts run_stdin_reader on a detached thread; a thread that cannot be created is fatal.
void spawn_stdin_reader(int fd, CommandSender sender);

}  // namespace host
