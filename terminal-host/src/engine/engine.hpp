// The Engine: the main thread's state and the loop that serialises commands, child output,
// the exit check and every event written to the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "event.hpp"
#include "main/channel.hpp"
#include "main/pty_reader.hpp"
#include "main/stdin_reader.hpp"
#include "session.hpp"

namespace host {

// Longest a turn waits for something to do; it is also the polling period of the exit check.
inline constexpr std::chrono::milliseconds kTurnWait{12};
// Once the child has ended, how long output still coming from the pseudo-terminal is awaited
// before the exit event is written.
inline constexpr std::chrono::milliseconds kExitGrace{100};

// The loop's sense of time; tests drive it by hand.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

class Engine {
 public:
  enum class Next { Continue, Stop };

  // `wakeup` is the one the command channel wakes; the output channel of a start shares it.
  Engine(std::shared_ptr<Wakeup> wakeup, CommandReceiver commands, EventSink& events,
         Launcher& launcher, Clock clock = &std::chrono::steady_clock::now);

  // Waits for work and runs turns until shutdown, the end of the host's input or the exit
  // event; everything the engine holds has been released when it returns.
  void run();

  // One turn without waiting: the queued command, the queued output, the exit check. After
  // Stop the engine has shut down and holds nothing.
  Next turn();

  // Until when the wait before the next turn may last.
  std::chrono::steady_clock::time_point wait_deadline() const;

  // The shutdown sequence: the child is ended and everything is released.
  void shut_down();

 private:
  void wait_for_work(std::chrono::steady_clock::time_point deadline);
  Next handle(CommandMessage& message);
  void drain_output();
  Next check_exit();
  void write_frame();

  std::shared_ptr<Wakeup> wakeup_;
  std::optional<CommandReceiver> commands_;
  EventSink& events_;
  Clock clock_;
  SessionContext context_;
  SessionSlots slots_;
  std::deque<PtyMessage> batch_;           // output taken from the channel, handled in order
  Frame frame_;                            // reused so that its buffers keep their capacity
  bool pty_finished_ = false;              // the pty reader reported Eof or Failed
  std::optional<std::int32_t> exit_code_;  // the child has ended; its exit event is pending
  std::chrono::steady_clock::time_point exit_deadline_;
};

}  // namespace host
