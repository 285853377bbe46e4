// Session operations: every event they write, in the order they write them.
#include "session.hpp"

#include <utility>

#include "base64.hpp"
#include "input_encoding.hpp"

namespace host {

pty::Size pty_size(std::uint64_t columns, std::uint64_t lines) {
  pty::Size size;
  size.rows = pty::clamp_dimension(lines);
  size.cols = pty::clamp_dimension(columns);
  size.pixel_width = 0;
  size.pixel_height = 0;
  return size;
}

// Launching comes before any slot is touched, so a failed launch or a second start leaves the
// slots as they were and writes exactly one error event.
void start(SessionSlots& slots, SessionContext& context, const Command::Start& command) {
  if (slots.session) {
    context.report_error("terminal is already running");
    return;
  }
  auto launched = context.launcher.launch(command, context.wakeup);
  if (!launched) {
    context.report_error(std::move(launched.error()));
    return;
  }
  slots.features = command.features.value_or(Features{});
  // The emulator takes the requested size as given; only the pseudo-terminal's size passes through
  // pty_size's clamp.
  slots.emulator.emplace(static_cast<std::size_t>(command.columns),
                         static_cast<std::size_t>(command.lines), slots.features);
  slots.session = std::move(launched->session);
  slots.output.emplace(std::move(launched->output));
  // The ready event echoes the features exactly as the command gave them, possibly absent, while
  // the slots keep the defaulted set.
  context.events.write(Event{Event::Ready{command.features}});
}

void flush_input(SessionSlots& slots, SessionContext& context) {
  if (slots.session && !slots.pending.empty()) slots.pending.flush(*slots.session, context.events);
}

void input(SessionSlots& slots, SessionContext& context, const Command::Input& command) {
  auto bytes = base64_decode(command.data);
  // Undecodable data, a missing session or an empty payload is dropped without any event.
  if (!bytes || !slots.session || bytes->empty()) return;
  slots.pending.submit(PendingInput::Source::Input, *bytes, *slots.session, context.events);
}

namespace {

void send_encoded(SessionSlots& slots, SessionContext& context, const std::string& bytes) {
  // An empty encoding means the program's modes ask for nothing; it never reaches the pending
  // queue.
  if (bytes.empty()) return;
  slots.pending.submit(PendingInput::Source::Input, bytes, *slots.session, context.events);
}

}  // namespace

void input(SessionSlots& slots, SessionContext& context, const Command::Key& command) {
  if (!slots.session) return;
  // The emulator is dereferenced unchecked: it is present whenever the session is.
  send_encoded(slots, context, encode_key(command, slots.emulator->terminal().input_modes()));
}

void input(SessionSlots& slots, SessionContext& context, const Command::Paste& command) {
  if (!slots.session) return;
  send_encoded(slots, context,
               encode_paste(command.text, slots.emulator->terminal().input_modes()));
}

void input(SessionSlots& slots, SessionContext& context, const Command::Mouse& command) {
  if (!slots.session) return;
  const vt::Terminal& terminal = slots.emulator->terminal();
  // The emulator's current size bounds the mouse position, so a drag beyond the screen is reported
  // at its edge.
  const MouseScreen screen{terminal.columns(), terminal.screen_lines(), terminal.alt_screen()};
  send_encoded(slots, context, encode_mouse(command, terminal.input_modes(), screen));
}

void input(SessionSlots& slots, SessionContext& context, const Command::Focus& command) {
  if (!slots.session) return;
  send_encoded(slots, context,
               encode_focus(command.focused, slots.emulator->terminal().input_modes()));
}

bool resize(SessionSlots& slots, SessionContext& context, const Command::Resize& command) {
  if (!slots.session) return false;
  // A failed pseudo-terminal resize is reported, but the emulator is still resized and a frame is
  // still due.
  if (auto resized = slots.session->resize(pty_size(command.columns, command.lines)); !resized) {
    context.report_error("terminal resize failed: " + resized.error());
  }
  slots.emulator->terminal().resize(static_cast<std::size_t>(command.columns),
                                    static_cast<std::size_t>(command.lines));
  return true;
}

bool scroll(SessionSlots& slots, const Command::Scroll& command) {
  if (!slots.emulator) return false;
  vt::Terminal& terminal = slots.emulator->terminal();
  if (command.to_bottom) {
    // Already at the bottom means nothing moves, so no frame is due.
    if (terminal.display_offset() == 0) return false;
    terminal.scroll_to_bottom();
    return true;
  }
  // The alternate screen has no history to scroll through.
  if (command.delta == 0 || terminal.alt_screen()) return false;
  const std::size_t before = terminal.display_offset();
  terminal.scroll_lines(command.delta);
  // The offsets are compared rather than the delta, so a scroll that moves nothing draws no frame.
  return terminal.display_offset() != before;
}

void feed(SessionSlots& slots, SessionContext& context, std::string_view chunk) {
  if (!slots.emulator) return;
  slots.emulator->advance(chunk);
  // Without a session the chunk still changes the screen, but replies and notices are not sent.
  if (!slots.session) return;
  // Taken out under the list's lock, written after it is released, behind any input that
  // still waits.
  for (const std::string& reply : slots.emulator->take_replies()) {
    slots.pending.submit(PendingInput::Source::Reply, reply, *slots.session, context.events);
  }
  std::vector<Event>& notices = slots.emulator->notices();
  for (const Event& notice : notices) context.events.write(notice);
  // Clearing after writing means each notice is written once.
  notices.clear();
}

ExitCheck exit_check(SessionSlots& slots) {
  // With no session there is nothing to have exited.
  if (!slots.session) return StillRunning{};
  return slots.session->try_wait();
}

void teardown(SessionSlots& slots) {
  if (!slots.session) return;
  // The child is killed before the session is released, and bytes still pending for it are
  // discarded.
  slots.session->kill_unless_ended();
  slots.pending.clear();
  slots.session.reset();
}

}  // namespace host
