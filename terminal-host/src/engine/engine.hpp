// The Engine: the main thread's state and the turns of the loop that serialise commands,
// child output, the exit check and every event written to the host. The program waits
// between turns (main.cpp); tests run turns one by one.
#pragma once

#include <chrono>
#include <cstddef>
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

// Most output a turn takes when frames are coalesced: chunks that arrive while it handles
// earlier ones join it up to this much, so a fast printer costs few frames, and commands wait
// behind at most this much output.
inline constexpr std::size_t kCoalesceBytes = std::size_t{1} << 20;
// Longest a turn waits for something to do; it is also the polling period of the exit check.
inline constexpr std::chrono::milliseconds kTurnWait{12};
// Once the child has ended and no output of it is on its way any more, how long output from
// other processes that keep its terminal open is still awaited before the exit event.
inline constexpr std::chrono::milliseconds kExitGrace{100};
// Once the child has ended, at most this much further output is reported before the exit
// event: what the child wrote before ending is far less (the terminal holds only so much), so
// the rest comes from processes it left behind, which must not hold the exit event back.
inline constexpr std::size_t kExitOutputBytes = std::size_t{1} << 20;

// The loop's sense of time; tests drive it by hand.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What the wait before the next turn watches besides the channels.
struct WaitPlan {
  std::chrono::steady_clock::time_point deadline;
  int descriptor = -1;  // the terminal, when input waits for room in it
  short events = 0;
};

class Engine {
 public:
  enum class Next { Continue, Stop };

  // `wakeup` is the one the command channel wakes; the output channel of a start shares it.
  Engine(std::shared_ptr<Wakeup> wakeup, CommandReceiver commands, EventSink& events,
         Launcher& launcher, Clock clock = &std::chrono::steady_clock::now);

  // One turn without waiting: pending input, every queued command, the queued output, the
  // exit check. After Stop the engine has shut down and holds nothing.
  Next turn();

  // The wait before the next turn: until the deadline, or earlier as soon as has_work_locked()
  // or the descriptor reports the events.
  WaitPlan wait_plan() const;
  // Whether a turn has something to take from the channels. The Wakeup mutex must be held.
  bool has_work_locked() const;

  // The shutdown sequence: the child is ended and everything is released.
  void shut_down();
  // Only the child: ended and its session released, as the process is about to end.
  void end_child() { teardown(slots_); }

  // Bytes waiting for room in the terminal (at most kPendingInputBytes, or one input).
  std::size_t pending_input_bytes() const { return slots_.pending.size(); }

 private:
  Next handle(CommandMessage& message);
  void drain_output();
  Next check_exit();
  bool exit_waits_for_output();
  void write_frame();

  std::shared_ptr<Wakeup> wakeup_;
  std::optional<CommandReceiver> commands_;
  EventSink& events_;
  Clock clock_;
  SessionContext context_;
  SessionSlots slots_;
  std::deque<CommandMessage> commands_batch_;  // commands taken from the channel, in order
  std::deque<PtyMessage> batch_;               // output taken from the channel, in order
  Frame frame_;                                // reused so that its buffers keep their capacity
  bool pty_finished_ = false;                  // the pty reader reported Eof or Failed
  // The child has ended; its exit event is pending.
  std::optional<std::int32_t> exit_code_;
  std::chrono::steady_clock::time_point exit_seen_;
  std::size_t output_after_exit_ = 0;
};

}  // namespace host
