// Session operations: every event they write, in the order they write them.
#include "session.hpp"

#include <utility>

#include "base64.hpp"
#include "event.hpp"

namespace host {

Session::Session(pty::Master master, pty::Writer writer, pty::Child child)
    : master_(std::move(master)), writer_(std::move(writer)), child_(std::move(child)) {}

std::expected<void, pty::OsError> Session::write(std::string_view bytes) {
  if (auto w = writer_->write_all(std::span<const char>(bytes.data(), bytes.size())); !w) return w;
  return writer_->flush();
}

std::expected<void, std::string> Session::resize(std::uint64_t columns, std::uint64_t lines) {
  return master_->resize(pty_size(columns, lines));
}

ExitCheck Session::try_wait() {
  auto status = child_->try_wait();
  if (!status) return CheckFailed{status.error().text()};
  if (!*status) return StillRunning{};
  ended_ = true;
  return Exited{static_cast<std::int32_t>((*status)->code)};
}

void Session::kill_unless_ended() {
  if (ended_ || !child_) return;
  (void)child_->kill();
}

void Session::release() {
  master_.reset();
  writer_.reset();  // writes a line feed and the end-of-file character on its way out
  child_.reset();
}

pty::Size pty_size(std::uint64_t columns, std::uint64_t lines) {
  pty::Size size;
  size.rows = pty::clamp_dimension(lines);
  size.cols = pty::clamp_dimension(columns);
  size.pixel_width = 0;
  size.pixel_height = 0;
  return size;
}

void report_error(std::string message) { write_event(Event{Event::Error{std::move(message)}}); }

void start(SessionSlots& slots, const Command::Start& command,
           const std::shared_ptr<Wakeup>& wakeup) {
  if (slots.session) {
    report_error("terminal is already running");
    return;
  }
  auto pair = pty::open_pty(pty_size(command.columns, command.lines));
  if (!pair) {
    report_error(std::move(pair.error()));
    return;
  }

  pty::CommandSpec launch;
  launch.program = command.program;
  launch.args = command.args;
  launch.cwd = command.cwd;
  launch.env.emplace_back("TERM", std::string(kTermValue));
  auto child = pty::spawn(pair->slave, launch);
  if (!child) {
    report_error(std::move(child.error()));
    return;
  }
  // On the two failures below the child is left alone: it loses its terminal when the
  // pseudo-terminal is released.
  auto reader = pair->master.try_clone_reader();
  if (!reader) {
    report_error(std::move(reader.error()));
    return;
  }
  auto writer = pair->master.take_writer();
  if (!writer) {
    report_error(std::move(writer.error()));
    return;
  }

  auto [sender, receiver] = make_output_channel(wakeup);
  spawn_pty_reader(std::move(*reader), std::move(sender));
  pair->slave.fd.reset();

  slots.emulator.emplace(static_cast<std::size_t>(command.columns),
                         static_cast<std::size_t>(command.lines));
  slots.session.emplace(std::move(pair->master), std::move(*writer), std::move(*child));
  slots.output.emplace(std::move(receiver));
  write_event(Event{Event::Ready{}});
}

void input(SessionSlots& slots, const Command::Input& command) {
  auto bytes = base64_decode(command.data);
  if (!bytes || !slots.session || bytes->empty()) return;
  if (auto written = slots.session->write(*bytes); !written) {
    report_error("terminal input failed: " + written.error().text());
  }
}

bool resize(SessionSlots& slots, const Command::Resize& command) {
  if (!slots.session) return false;
  if (auto resized = slots.session->resize(command.columns, command.lines); !resized) {
    report_error("terminal resize failed: " + resized.error());
  }
  slots.emulator->terminal().resize(static_cast<std::size_t>(command.columns),
                                    static_cast<std::size_t>(command.lines));
  return true;
}

bool scroll(SessionSlots& slots, const Command::Scroll& command) {
  if (!slots.emulator) return false;
  vt::Terminal& terminal = slots.emulator->terminal();
  if (command.to_bottom) {
    if (terminal.display_offset() == 0) return false;
    terminal.scroll_to_bottom();
    return true;
  }
  if (command.delta == 0 || terminal.alt_screen()) return false;
  const std::size_t before = terminal.display_offset();
  terminal.scroll_lines(command.delta);
  return terminal.display_offset() != before;
}

void feed(SessionSlots& slots, std::string_view chunk) {
  if (!slots.emulator) return;
  slots.emulator->advance(chunk);
  if (!slots.session) return;
  // Taken out under the list's lock, written after it is released.
  for (const std::string& reply : slots.emulator->take_replies()) {
    if (auto written = slots.session->write(reply); !written) {
      report_error("terminal response failed: " + written.error().text());
    }
  }
}

ExitCheck exit_check(SessionSlots& slots) {
  if (!slots.session) return StillRunning{};
  return slots.session->try_wait();
}

void teardown(SessionSlots& slots) {
  if (!slots.session) return;
  slots.session->kill_unless_ended();
  slots.session->release();
  slots.session.reset();
}

}  // namespace host
