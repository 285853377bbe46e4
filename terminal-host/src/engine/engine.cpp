// The turns of the main loop. A turn: write what the terminal takes of the pending input;
// handle the commands queued by then; handle the output queued by then; check whether the
// child has ended.
#include "engine.hpp"

#include <poll.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "frame.hpp"

namespace host {

Engine::Engine(std::shared_ptr<Wakeup> wakeup, CommandReceiver commands, EventSink& events,
               Launcher& launcher, Clock clock)
    : wakeup_(std::move(wakeup)),
      commands_(std::move(commands)),
      events_(events),
      clock_(std::move(clock)),
      context_{events, launcher, wakeup_} {}

WaitPlan Engine::wait_plan() const {
  WaitPlan plan;
  plan.deadline = clock_() + kTurnWait;
  if (exit_code_) plan.deadline = std::min(plan.deadline, exit_seen_ + kExitGrace);
  if (slots_.session && !slots_.pending.empty()) {
    plan.descriptor = slots_.session->descriptor();
    plan.events = POLLOUT;
  }
  return plan;
}

bool Engine::has_work_locked() const {
  return !commands_ || commands_->has_items_locked() || commands_->disconnected_locked() ||
         (slots_.output && slots_.output->has_items_locked());
}

Engine::Next Engine::turn() {
  if (!commands_) return Next::Stop;  // already shut down
  flush_input(slots_, context_);
  // Every command queued by now, in order, before the output: a burst of commands costs one
  // drain, not one each.
  if (commands_->take_all(commands_batch_) == RecvStatus::Disconnected) {
    shut_down();
    return Next::Stop;
  }
  while (!commands_batch_.empty()) {
    const Next next = handle(commands_batch_.front());
    commands_batch_.pop_front();
    if (next == Next::Stop) {
      shut_down();
      return Next::Stop;
    }
  }
  if (slots_.output) drain_output();
  if (slots_.session && check_exit() == Next::Stop) {
    shut_down();
    return Next::Stop;
  }
  return Next::Continue;
}

Engine::Next Engine::handle(CommandMessage& message) {
  if (auto* failure = std::get_if<CommandFailure>(&message)) {
    context_.report_error("invalid terminal command: " + failure->text);
    return Next::Continue;
  }
  auto& command = std::get<Command>(message);
  return std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Command::Start>) {
          start(slots_, context_, c);
        } else if constexpr (std::is_same_v<C, Command::Input>) {
          input(slots_, context_, c);
        } else if constexpr (std::is_same_v<C, Command::Resize>) {
          if (resize(slots_, context_, c)) write_frame();
        } else if constexpr (std::is_same_v<C, Command::Scroll>) {
          if (scroll(slots_, c)) write_frame();
        } else if constexpr (std::is_same_v<C, Command::Shutdown>) {
          return Next::Stop;
        } else {
          input(slots_, context_, c);
        }
        return Next::Continue;
      },
      command.value);
}

// Takes what is queued now and handles it in order. Output queued meanwhile waits for the
// next turn, so a child that writes without pause cannot keep the loop from its commands.
//
// With coalescing switched on, each chunk still gets its output event (and the events it
// raised) but the screen is written once, after the last chunk of the turn: a fast printer
// then costs one frame per turn instead of one per chunk. Such a turn also takes the output
// that arrived while it handled the earlier chunks, up to kCoalesceBytes, and its events go out
// in a few large writes rather than one each: the host reads them all before it draws anyway.
void Engine::drain_output() {
  const bool coalesce = slots_.features.has(Feature::Coalesce);
  if (coalesce) events_.begin_batch();
  bool frame_due = false;
  std::size_t taken = 0;
  do {
    slots_.output->take_all(batch_);
    if (batch_.empty()) break;
    while (!batch_.empty()) {
      PtyMessage& message = batch_.front();
      if (auto* output = std::get_if<PtyMessage::Output>(&message.value)) {
        taken += output->bytes.size();
        if (exit_code_) output_after_exit_ += output->bytes.size();
        events_.write_output(output->bytes);
        if (slots_.emulator) {
          feed(slots_, context_, output->bytes);
          if (coalesce) {
            frame_due = true;
          } else {
            write_frame();
          }
        }
      } else if (auto* failed = std::get_if<PtyMessage::Failed>(&message.value)) {
        context_.report_error(std::move(failed->text));
        pty_finished_ = true;
      } else {
        pty_finished_ = true;
      }
      batch_.pop_front();
    }
  } while (coalesce && taken < kCoalesceBytes);
  if (frame_due && slots_.emulator) write_frame();
  if (coalesce) events_.end_batch();
}

// The exit event comes once everything the child wrote has been reported: the pty reader has
// reached the end of file, or nothing is on its way any more and kExitGrace has passed (the
// terminal stays open in processes the child left behind).
Engine::Next Engine::check_exit() {
  if (!exit_code_) {
    auto check = exit_check(slots_);
    if (auto* failed = std::get_if<CheckFailed>(&check)) {
      context_.report_error("terminal exit check failed: " + failed->text);
      return Next::Continue;
    }
    if (std::holds_alternative<StillRunning>(check)) return Next::Continue;
    exit_code_ = std::get<Exited>(check).code;
    exit_seen_ = clock_();
  }
  if (exit_waits_for_output()) return Next::Continue;
  events_.write(Event{Event::Exit{*exit_code_}});
  return Next::Stop;
}

bool Engine::exit_waits_for_output() {
  if (pty_finished_ || output_after_exit_ > kExitOutputBytes) return false;
  // In this order: the terminal and the reader's hands first, then the channel, so that a
  // chunk moving from one to the next is seen in at least one of them.
  if (slots_.session->output_in_flight() || slots_.output->has_items()) return true;
  return clock_() < exit_seen_ + kExitGrace;
}

void Engine::shut_down() {
  teardown(slots_);
  // Releasing the receiver also wakes a pty reader waiting for room, which then ends.
  batch_.clear();
  commands_batch_.clear();
  slots_.output.reset();
  slots_.emulator.reset();
  commands_.reset();
}

void Engine::write_frame() {
  build_frame_into(slots_.emulator->terminal(), frame_, slots_.features);
  events_.write(Event{Event::FrameEvent{&frame_}});
}

}  // namespace host
