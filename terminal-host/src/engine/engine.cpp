// The main loop. A turn: wait (at most kTurnWait) until a command or child output is queued;
// handle one command; handle the output queued by then; check whether the child has ended.
#include "engine.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "frame.hpp"

namespace host {

Engine::Engine(std::shared_ptr<Wakeup> wakeup, CommandReceiver commands)
    : wakeup_(std::move(wakeup)), commands_(std::move(commands)) {}

void Engine::run() {
  for (;;) {
    auto deadline = std::chrono::steady_clock::now() + kTurnWait;
    if (exit_code_) deadline = std::min(deadline, exit_deadline_);
    wait_for_work(deadline);

    std::optional<CommandMessage> message;
    switch (commands_->try_recv(message)) {
      case RecvStatus::Item:
        if (handle(*message) == Next::Stop) return shut_down();
        break;
      case RecvStatus::Empty:
        break;
      case RecvStatus::Disconnected:
        return shut_down();
    }
    if (slots_.output) drain_output();
    if (slots_.session && check_exit() == Next::Stop) return shut_down();
  }
}

void Engine::wait_for_work(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(wakeup_->mutex);
  wakeup_->ready.wait_until(lock, deadline, [&] {
    return commands_->has_items_locked() || commands_->disconnected_locked() ||
           (slots_.output && slots_.output->has_items_locked());
  });
}

Engine::Next Engine::handle(CommandMessage& message) {
  if (auto* failure = std::get_if<CommandFailure>(&message)) {
    report_error("invalid terminal command: " + failure->text);
    return Next::Continue;
  }
  auto& command = std::get<Command>(message);
  return std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Command::Start>) {
          start(slots_, c, wakeup_);
        } else if constexpr (std::is_same_v<C, Command::Input>) {
          input(slots_, c);
        } else if constexpr (std::is_same_v<C, Command::Resize>) {
          if (resize(slots_, c)) write_frame();
        } else if constexpr (std::is_same_v<C, Command::Scroll>) {
          if (scroll(slots_, c)) write_frame();
        } else {
          return Next::Stop;
        }
        return Next::Continue;
      },
      command.value);
}

// Takes what is queued now and handles it in order. Output queued meanwhile waits for the
// next turn, so a child that writes without pause cannot keep the loop from its commands.
void Engine::drain_output() {
  slots_.output->take_all(batch_);
  while (!batch_.empty()) {
    PtyMessage& message = batch_.front();
    if (auto* output = std::get_if<PtyMessage::Output>(&message.value)) {
      write_output_event(output->bytes);
      if (slots_.emulator) {
        feed(slots_, output->bytes);
        write_frame();
      }
    } else if (auto* failed = std::get_if<PtyMessage::Failed>(&message.value)) {
      report_error(std::move(failed->text));
      pty_finished_ = true;
    } else {
      pty_finished_ = true;
    }
    batch_.pop_front();
  }
}

// The exit event waits until the pty reader has delivered everything the child wrote (its
// end of file), or kExitGrace has passed for a child whose terminal stays open elsewhere.
Engine::Next Engine::check_exit() {
  if (!exit_code_) {
    auto check = exit_check(slots_);
    if (auto* failed = std::get_if<CheckFailed>(&check)) {
      report_error("terminal exit check failed: " + failed->text);
      return Next::Continue;
    }
    if (std::holds_alternative<StillRunning>(check)) return Next::Continue;
    exit_code_ = std::get<Exited>(check).code;
    exit_deadline_ = std::chrono::steady_clock::now() + kExitGrace;
  }
  if (!pty_finished_ && std::chrono::steady_clock::now() < exit_deadline_) return Next::Continue;
  write_event(Event{Event::Exit{*exit_code_}});
  return Next::Stop;
}

void Engine::shut_down() {
  teardown(slots_);
  // Releasing the receiver also wakes a pty reader waiting for room, which then ends.
  batch_.clear();
  slots_.output.reset();
  slots_.emulator.reset();
  commands_.reset();
}

void Engine::write_frame() {
  build_frame_into(slots_.emulator->terminal(), frame_);
  write_event(Event{Event::FrameEvent{&frame_}});
}

}  // namespace host
