// The program's Session over a real pseudo-terminal and child process, and the Launcher that
// opens one, spawns the child and starts the pty reader thread.
#pragma once

#include <optional>
#include <string_view>

#include "pty/pty.hpp"
#include "session.hpp"

namespace host {

inline constexpr std::string_view kTermValue = "xterm-256color";

class PtySession final : public Session {
 public:
  // The master must be non-blocking (the loop never waits for the child to read).
  PtySession(pty::Master master, pty::Writer writer, pty::Child child, ChunkInHand in_hand);
  // Releases master, writer and child handle, in that order. The child is not waited for.
  ~PtySession() override;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  std::expected<std::size_t, pty::OsError> write_some(std::string_view bytes) override;
  std::expected<void, std::string> resize(pty::Size size) override;
  ExitCheck try_wait() override;
  void kill_unless_ended() override;
  bool output_in_flight() override;
  int descriptor() const override { return master_->fd(); }

 private:
  std::optional<pty::Master> master_;
  std::optional<pty::Writer> writer_;
  std::optional<pty::Child> child_;
  ChunkInHand in_hand_;
  bool ended_ = false;
};

class PtyLauncher final : public Launcher {
 public:
  std::expected<Launched, std::string> launch(const Command::Start& command,
                                              const std::shared_ptr<Wakeup>& wakeup) override;
};

}  // namespace host
