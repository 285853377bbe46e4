// The running child program (pseudo-terminal master, writer, child handle) and the operations
// the main loop runs on it and on its emulator: start, input, resize, scroll, feed, exit check
// and teardown. Each writes the events it reports itself; frames are left to the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "command.hpp"
#include "emulator.hpp"
#include "main/channel.hpp"
#include "main/pty_reader.hpp"
#include "pty/pty.hpp"

namespace host {

inline constexpr std::string_view kTermValue = "xterm-256color";

struct StillRunning {};
struct Exited {
  std::int32_t code = 0;  // the exit code, 1 after a signal
};
struct CheckFailed {
  std::string text;
};
using ExitCheck = std::variant<StillRunning, Exited, CheckFailed>;

class Session {
 public:
  Session(pty::Master master, pty::Writer writer, pty::Child child);
  ~Session() { release(); }
  // Built in place and never moved: a moved-from handle must not be released twice.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Writes every byte into the pseudo-terminal, then flushes.
  std::expected<void, pty::OsError> write(std::string_view bytes);
  std::expected<void, std::string> resize(std::uint64_t columns, std::uint64_t lines);
  // Never waits.
  ExitCheck try_wait();
  // Asks the child to end unless it has been seen ended; a failed kill is ignored.
  void kill_unless_ended();
  // Releases master, writer and child handle, in that order. The child is not waited for.
  void release();

 private:
  std::optional<pty::Master> master_;
  std::optional<pty::Writer> writer_;
  std::optional<pty::Child> child_;
  bool ended_ = false;
};

// The engine's fields these operations act on: present together or absent together.
struct SessionSlots {
  std::optional<Session> session;
  std::optional<Emulator> emulator;
  std::optional<OutputReceiver> output;
};

// The pseudo-terminal size for a requested screen size: each side clamped to 1..65535.
pty::Size pty_size(std::uint64_t columns, std::uint64_t lines);

// Writes the ready event on success, one error event otherwise. The output channel wakes
// the loop through `wakeup`.
void start(SessionSlots& slots, const Command::Start& command,
           const std::shared_ptr<Wakeup>& wakeup);
void input(SessionSlots& slots, const Command::Input& command);
// True when a frame of the resized screen is due (every resize of a present session).
bool resize(SessionSlots& slots, const Command::Resize& command);
// True when the display offset changed, so a frame is due.
bool scroll(SessionSlots& slots, const Command::Scroll& command);
// Applies a chunk and writes back the replies it raised; the caller writes the frame.
void feed(SessionSlots& slots, std::string_view chunk);

ExitCheck exit_check(SessionSlots& slots);

// Kills a child not seen ended and releases the session.
void teardown(SessionSlots& slots);

// Writes an error event.
void report_error(std::string message);

}  // namespace host
