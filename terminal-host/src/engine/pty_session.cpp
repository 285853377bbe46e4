// The Session over a pseudo-terminal, and launching one.
#include "pty_session.hpp"

#include <utility>

namespace host {

PtySession::PtySession(pty::Master master, pty::Writer writer, pty::Child child,
                       ChunkInHand in_hand)
    : master_(std::move(master)),
      writer_(std::move(writer)),
      child_(std::move(child)),
      in_hand_(std::move(in_hand)) {}

PtySession::~PtySession() {
  master_.reset();
  writer_.reset();  // writes a line feed and the end-of-file character on its way out
  child_.reset();
}

std::expected<std::size_t, pty::OsError> PtySession::write_some(std::string_view bytes) {
  return writer_->write_some(std::span<const char>(bytes.data(), bytes.size()));
}

std::expected<void, std::string> PtySession::resize(pty::Size size) {
  return master_->resize(size);
}

ExitCheck PtySession::try_wait() {
  auto status = child_->try_wait();
  if (!status) return CheckFailed{status.error().text()};
  if (!*status) return StillRunning{};
  ended_ = true;
  return Exited{static_cast<std::int32_t>((*status)->code)};
}

void PtySession::kill_unless_ended() {
  if (ended_) return;
  (void)child_->kill();
}

bool PtySession::output_in_flight() {
  // The terminal first, then the reader: bytes the reader takes after the first look were
  // marked in its hands before it took them.
  if (auto readable = master_->readable(); readable && *readable) return true;
  return in_hand_->load();
}

std::expected<Launched, std::string> PtyLauncher::launch(const Command::Start& command,
                                                         const std::shared_ptr<Wakeup>& wakeup) {
  auto pair = pty::open_pty(pty_size(command.columns, command.lines));
  if (!pair) return std::unexpected(std::move(pair.error()));

  pty::CommandSpec launch;
  launch.program = command.program;
  launch.args = command.args;
  launch.cwd = command.cwd;
  launch.env.emplace_back("TERM", std::string(kTermValue));
  auto child = pty::spawn(pair->slave, launch);
  if (!child) return std::unexpected(std::move(child.error()));
  // On the two failures below the child is left alone: it loses its terminal when the
  // pseudo-terminal is released.
  auto reader = pair->master.try_clone_reader();
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto writer = pair->master.take_writer();
  if (!writer) return std::unexpected(std::move(writer.error()));
  if (auto nonblocking = pair->master.set_nonblocking(); !nonblocking)
    return std::unexpected("failed to make the pseudo-terminal non-blocking: " +
                           nonblocking.error().text());

  auto [sender, receiver] = make_output_channel(wakeup);
  auto in_hand = std::make_shared<std::atomic<bool>>(false);
  spawn_pty_reader(std::move(*reader), std::move(sender), in_hand);
  pair->slave.fd.reset();
  return Launched{std::make_unique<PtySession>(std::move(pair->master), std::move(*writer),
                                               std::move(*child), std::move(in_hand)),
                  std::move(receiver)};
}

}  // namespace host
