// The pty reader thread and its output channel.
#include "pty_reader.hpp"

#include <array>
#include <cerrno>
#include <span>
#include <thread>

#include "thread_spawn.hpp"

namespace host {
namespace {

std::size_t output_weight(const PtyMessage& message) {
  if (const auto* output = std::get_if<PtyMessage::Output>(&message.value))
    return output->bytes.size();
  return 0;
}

}  // namespace

std::pair<OutputSender, OutputReceiver> make_output_channel(std::shared_ptr<Wakeup> wakeup) {
  return make_bounded_channel<PtyMessage>(std::move(wakeup), kOutputChannelBytes, &output_weight);
}

void run_pty_reader(pty::Reader reader, OutputSender sender, ChunkInHand in_hand) {
  std::array<char, kPtyChunkSize> buffer;
  auto fail = [&](const pty::OsError& error) {
    sender.send(PtyMessage{PtyMessage::Failed{"terminal read failed: " + error.text()}});
  };
  for (;;) {
    if (auto ready = reader.wait_readable(); !ready) return fail(ready.error());
    // Marked before the read: the loop first asks the terminal, then this flag, so bytes
    // are always seen in one place or the other until they are queued.
    in_hand->store(true);
    auto n = reader.read(std::span<char>(buffer));
    if (!n && n.error().code == EAGAIN) {
      in_hand->store(false);
      continue;
    }
    if (!n) return fail(n.error());
    if (*n == 0) {
      sender.send(PtyMessage{PtyMessage::Eof{}});
      return;
    }
    const bool sent = sender.send(PtyMessage{PtyMessage::Output{std::string(buffer.data(), *n)}});
    in_hand->store(false);
    if (!sent) return;
  }
}

void spawn_pty_reader(pty::Reader reader, OutputSender sender, ChunkInHand in_hand) {
  spawn_detached([reader = std::move(reader), sender = std::move(sender),
                  in_hand = std::move(in_hand)]() mutable {
    run_pty_reader(std::move(reader), std::move(sender), std::move(in_hand));
  });
}

}  // namespace host
