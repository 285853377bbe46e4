// The scripted session, launcher, recording sink and host of scripted_session.hpp.
#include "scripted_session.hpp"

#include <algorithm>
#include <utility>

namespace host::testing {

// Frame entries describe as just "frame" with none of the frame's members, so described
// transcripts show only where a frame was sent. The "?" after the switch is reached only for a
// kind outside the enum.
std::string describe(const Entry& entry) {
  switch (entry.kind) {
    case Entry::Kind::Ready:
      return "ready";
    case Entry::Kind::Output:
      return "output " + entry.text;
    case Entry::Kind::Frame:
      return "frame";
    case Entry::Kind::Exit:
      return "exit " + std::to_string(entry.code);
    case Entry::Kind::Error:
      return "error " + entry.text;
    case Entry::Kind::ToChild:
      return "child " + entry.text;
    case Entry::Kind::Notice:
      return "notice " + entry.text;
  }
  return "?";
}

// Describes each entry in order, so the result always has as many strings as the input has
// entries.
std::vector<std::string> describe(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const Entry& entry : entries) out.push_back(describe(entry));
  return out;
}

// A set write_error fails every write before room is looked at. Otherwise at most room bytes are
// taken, and only those reach the transcript. Example: with room 5, writing "hello world" takes 5
// bytes, records "child hello" and leaves room 0. The next write then returns 0 and records
// nothing, which is how a full terminal is scripted.
std::expected<std::size_t, pty::OsError> ScriptedSession::write_some(std::string_view bytes) {
  if (script_->write_error) return std::unexpected(pty::OsError{*script_->write_error});
  const std::size_t taken = std::min(bytes.size(), script_->room);
  if (taken == 0) return 0;
  script_->room -= taken;
  script_->transcript->push_back(Entry(Entry::Kind::ToChild, std::string(bytes.substr(0, taken))));
  return taken;
}

// The size is recorded before resize_error is checked, so a failed resize still shows up in
// resizes.
std::expected<void, std::string> ScriptedSession::resize(pty::Size size) {
  script_->resizes.push_back(size);
  if (script_->resize_error) return std::unexpected(*script_->resize_error);
  return {};
}

// Every check is counted. next_check is reported unchanged until the test replaces it, which is
// how an exit is scripted to appear on a chosen turn.
ExitCheck ScriptedSession::try_wait() {
  ++script_->exit_checks;
  return script_->next_check;
}

// killed is set only while next_check is not Exited, so a child whose exit is already reported is
// never marked killed.
void ScriptedSession::kill_unless_ended() {
  if (!std::holds_alternative<Exited>(script_->next_check)) script_->killed = true;
}

// Every command is recorded, failing ones included. std::exchange clears failure, so only the next
// launch fails. first_output is queued before the receiver is handed over, so the engine finds it
// waiting. The sender kept in output feeds child_writes, and a later launch replaces it. Each
// session shares the one child script, so its counters and flags carry across launches.
std::expected<Launched, std::string> ScriptedLauncher::launch(
    const Command::Start& command, const std::shared_ptr<Wakeup>& wakeup) {
  launches.push_back(command);
  if (failure) return std::unexpected(*std::exchange(failure, std::nullopt));
  auto [sender, receiver] = make_output_channel(wakeup);
  for (auto& bytes : first_output) sender.send(PtyMessage{PtyMessage::Output{bytes}});
  output.emplace(std::move(sender));
  return Launched{std::make_unique<ScriptedSession>(child), std::move(receiver)};
}

// The entry starts as Ready and is rewritten by the matching branch. A Ready event keeps that
// kind. Any variant not named here becomes a Notice whose text is the event's serialized line. The
// frame is copied out of the event's pointer, so the transcript keeps its own Frame.
void RecordingSink::write(const Event& event) {
  Entry entry(Entry::Kind::Ready);
  if (std::holds_alternative<Event::Output>(event.value)) {
    entry.kind = Entry::Kind::Output;
    entry.text = std::get<Event::Output>(event.value).data;
  } else if (const auto* frame = std::get_if<Event::FrameEvent>(&event.value)) {
    entry.kind = Entry::Kind::Frame;
    entry.frame = *frame->frame;
  } else if (const auto* exit = std::get_if<Event::Exit>(&event.value)) {
    entry.kind = Entry::Kind::Exit;
    entry.code = exit->code;
  } else if (const auto* error = std::get_if<Event::Error>(&event.value)) {
    entry.kind = Entry::Kind::Error;
    entry.text = error->message;
  } else if (!std::holds_alternative<Event::Ready>(event.value)) {
    entry.kind = Entry::Kind::Notice;
    serialize_event(entry.text, event);
  }
  transcript_.push_back(std::move(entry));
}

// The raw bytes are stored as given, with no encoding, under the same Output kind an Output event
// gets.
void RecordingSink::write_output(std::string_view bytes) {
  transcript_.push_back(Entry(Entry::Kind::Output, std::string(bytes)));
}

// The child script is pointed at this transcript, so the bytes the engine writes to the child
// interleave in order with the sink's events. The engine is built last because it takes the
// receiver, sink, launcher and clock, which the member order has already constructed.
ScriptedHost::ScriptedHost() {
  auto [sender, receiver] = make_command_channel(wakeup);
  commands.emplace(std::move(sender));
  launcher.child->transcript = &transcript;
  engine.emplace(wakeup, std::move(receiver), sink, launcher, clock.clock());
}

// A line that fails to decode still travels through the channel as a CommandFailure, so the engine
// handles it in turn with the commands around it.
bool ScriptedHost::send(std::string_view line) {
  auto command = decode_command(line);
  CommandMessage message = command ? CommandMessage{std::move(*command)}
                                   : CommandMessage{CommandFailure{std::move(command.error())}};
  return commands->try_send(message);
}

// Dereferences launcher.output, which is set only once a launch has succeeded.
void ScriptedHost::child_writes(std::string bytes) {
  launcher.output->send(PtyMessage{PtyMessage::Output{std::move(bytes)}});
}

// Queues the end of the child's output the same way a pty reader would on end of file.
void ScriptedHost::child_output_ends() { launcher.output->send(PtyMessage{PtyMessage::Eof{}}); }

// Only the entries appended during this turn are returned. Example: with 3 entries before and 5
// after, the last 2 are described. The engine's decision is kept in last.
std::vector<std::string> ScriptedHost::turn() {
  const std::size_t before = transcript.size();
  last = engine->turn();
  return describe(std::vector<Entry>(transcript.begin() + static_cast<std::ptrdiff_t>(before),
                                     transcript.end()));
}

}  // namespace host::testing
