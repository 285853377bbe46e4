// The Session over a pseudo-terminal, and launching one.
#include "pty_session.hpp"

#include <utility>

namespace host {

PtySession::PtySession(pty::Master master, pty::Writer writer, pty::Child child)
    : master_(std::move(master)), writer_(std::move(writer)), child_(std::move(child)) {}

PtySession::~PtySession() {
  master_.reset();
  writer_.reset();  // writes a line feed and the end-of-file character on its way out
  child_.reset();
}

std::expected<void, pty::OsError> PtySession::write(std::string_view bytes) {
  if (auto w = writer_->write_all(std::span<const char>(bytes.data(), bytes.size())); !w) return w;
  return writer_->flush();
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

  auto [sender, receiver] = make_output_channel(wakeup);
  spawn_pty_reader(std::move(*reader), std::move(sender));
  pair->slave.fd.reset();
  return Launched{
      std::make_unique<PtySession>(std::move(pair->master), std::move(*writer), std::move(*child)),
      std::move(receiver)};
}

}  // namespace host
