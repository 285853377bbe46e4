// The running child program as the loop sees it (the Session), how one is launched, and the
// operations the main loop runs on it and on its emulator: start, input, resize, scroll, feed,
// exit check and teardown. Each writes the events it reports itself; frames are left to the
// caller.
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
#include "event.hpp"
#include "main/channel.hpp"
#include "main/pty_reader.hpp"
#include "pending_input.hpp"
#include "pty/pty.hpp"

namespace host {

struct StillRunning {};
struct Exited {
  std::int32_t code = 0;  // the exit code, 1 after a signal
};
struct CheckFailed {
  std::string text;
};
using ExitCheck = std::variant<StillRunning, Exited, CheckFailed>;

// The child and its pseudo-terminal. The program's is PtySession; tests put a scripted one
// in its place, so the loop runs without processes or terminals.
class Session {
 public:
  virtual ~Session() = default;

  // Writes what the pseudo-terminal takes at once: how many of `bytes`, 0 when it has no room.
  virtual std::expected<std::size_t, pty::OsError> write_some(std::string_view bytes) = 0;
  // Error text: the spawner's own message.
  virtual std::expected<void, std::string> resize(pty::Size size) = 0;
  // Never waits.
  virtual ExitCheck try_wait() = 0;
  // Asks the child to end unless it has been seen ended; a failed kill is ignored.
  virtual void kill_unless_ended() = 0;
  // Whether output may still be on its way to the output channel: the terminal has bytes to
  // read (or reports its child side closed, the end of file still to come), or the pty
  // reader holds bytes it has not queued yet.
  virtual bool output_in_flight() = 0;
  // The descriptor to watch for room for input (-1: none).
  virtual int descriptor() const = 0;
};

// A started child: its session and the receiving end of its output channel.
struct Launched {
  std::unique_ptr<Session> session;
  OutputReceiver output;
};

// Opens the terminal, spawns the child and starts whatever delivers its output.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // The failing step's own error text; whatever was obtained before it is released. The
  // output channel wakes the loop through `wakeup`.
  virtual std::expected<Launched, std::string> launch(const Command::Start& command,
                                                      const std::shared_ptr<Wakeup>& wakeup) = 0;
};

// The engine's fields these operations act on: present together or absent together.
struct SessionSlots {
  std::unique_ptr<Session> session;
  std::optional<Emulator> emulator;
  std::optional<OutputReceiver> output;
  PendingInput pending;  // bytes for the child the terminal has not taken yet
  Features features;     // what the start switched on
};

// The pseudo-terminal size for a requested screen size: each side clamped to 1..65535.
pty::Size pty_size(std::uint64_t columns, std::uint64_t lines);

// Everything an operation needs besides the slots: where events go, how children start.
struct SessionContext {
  EventSink& events;
  Launcher& launcher;
  std::shared_ptr<Wakeup> wakeup;

  void report_error(std::string message) { events.write(Event{Event::Error{std::move(message)}}); }
};

// Writes what the terminal takes now of the bytes waiting for the child.
void flush_input(SessionSlots& slots, SessionContext& context);

// Writes the ready event on success, one error event otherwise.
void start(SessionSlots& slots, SessionContext& context, const Command::Start& command);
void input(SessionSlots& slots, SessionContext& context, const Command::Input& command);
// A key, a paste, a mouse event or a change of focus: the bytes xterm sends for it given the
// program's modes now, written as input. Nothing without a session.
void input(SessionSlots& slots, SessionContext& context, const Command::Key& command);
void input(SessionSlots& slots, SessionContext& context, const Command::Paste& command);
void input(SessionSlots& slots, SessionContext& context, const Command::Mouse& command);
void input(SessionSlots& slots, SessionContext& context, const Command::Focus& command);
// True when a frame of the resized screen is due (every resize of a present session).
bool resize(SessionSlots& slots, SessionContext& context, const Command::Resize& command);
// True when the display offset changed, so a frame is due.
bool scroll(SessionSlots& slots, const Command::Scroll& command);
// Applies a chunk, writes back the replies it raised, then writes the events it raised that the
// host switched on (title, bell, working directory, clipboard); the caller writes the frame.
void feed(SessionSlots& slots, SessionContext& context, std::string_view chunk);

ExitCheck exit_check(SessionSlots& slots);

// Kills a child not seen ended and releases the session.
void teardown(SessionSlots& slots);

}  // namespace host
