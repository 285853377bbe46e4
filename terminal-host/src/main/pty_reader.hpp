// The pty reader thread: reads the pseudo-terminal's master and queues what it read for the
// main loop, on a channel bounded by the number of output bytes it holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "channel.hpp"
#include "pty/pty.hpp"

namespace host {

// Most bytes taken from the pseudo-terminal by one read.
inline constexpr std::size_t kPtyChunkSize = 8192;
// Most output bytes the output channel holds; beyond this the pty reader waits for the main
// loop and the kernel holds the child's further writes.
inline constexpr std::size_t kOutputChannelBytes = std::size_t{8} << 20;

struct PtyMessage {
  struct Output {
    std::string bytes;  // 1 to kPtyChunkSize bytes as read
  };
  struct Eof {};
  struct Failed {
    std::string text;
  };
  std::variant<Output, Eof, Failed> value;
};

using OutputSender = Sender<PtyMessage>;
using OutputReceiver = Receiver<PtyMessage>;

std::pair<OutputSender, OutputReceiver> make_output_channel(std::shared_ptr<Wakeup> wakeup);

// Set by the pty reader from the moment it takes bytes out of the pseudo-terminal until they
// are queued: together with the terminal's own readability, it tells the loop whether output
// is still on its way.
using ChunkInHand = std::shared_ptr<std::atomic<bool>>;

// Thread body: reads until end of file, a read failure or a failed send. The master must be
// non-blocking: the reader waits for it to be readable, then takes what is there.
void run_pty_reader(pty::Reader reader, OutputSender sender, ChunkInHand in_hand);

// Starts run_pty_reader on a detached thread; a thread that cannot be created is fatal.
void spawn_pty_reader(pty::Reader reader, OutputSender sender, ChunkInHand in_hand);

}  // namespace host
