// The pty reader thread and its output channel.
#include "pty_reader.hpp"

#include <array>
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

void run_pty_reader(pty::Reader reader, OutputSender sender) {
  std::array<char, kPtyChunkSize> buffer;
  for (;;) {
    auto n = reader.read(std::span<char>(buffer));
    if (!n) {
      sender.send(PtyMessage{PtyMessage::Failed{"terminal read failed: " + n.error().text()}});
      return;
    }
    if (*n == 0) {
      sender.send(PtyMessage{PtyMessage::Eof{}});
      return;
    }
    if (!sender.send(PtyMessage{PtyMessage::Output{std::string(buffer.data(), *n)}})) return;
  }
}

void spawn_pty_reader(pty::Reader reader, OutputSender sender) {
  spawn_detached([reader = std::move(reader), sender = std::move(sender)]() mutable {
    run_pty_reader(std::move(reader), std::move(sender));
  });
}

}  // namespace host
