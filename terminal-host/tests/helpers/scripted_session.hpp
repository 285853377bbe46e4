// Drives the Engine without processes, terminals or threads: a Session and a Launcher that
// follow a script, a sink that records every event, and a clock moved by hand. Everything
// the loop does to the host and to the child lands in one transcript, in order, so tests
// (and fuzz targets) can check the loop's ordering rules turn by turn.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace host::testing {

// One thing the loop did: an event written to the host, or bytes written to the child.
struct Entry {
  enum class Kind { Ready, Output, Frame, Exit, Error, ToChild, Notice };
  explicit Entry(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
  Kind kind;
  std::string text;       // Output and ToChild: the raw bytes; Error: the message; Notice: the line
  std::int32_t code = 0;  // Exit
  Frame frame;            // Frame
};

// "ready", "output hi", "frame", "exit 3", "error <message>", "child <bytes>", "notice <line>"
// (title, bell, cwd and clipboard events, as JSON): compact forms
// for comparing transcripts.
std::string describe(const Entry& entry);
std::vector<std::string> describe(const std::vector<Entry>& entries);

// What the scripted child does and what was done to it. Shared by the test and the session.
struct ChildScript {
  std::vector<Entry>* transcript = nullptr;
  ExitCheck next_check = StillRunning{};  // what the exit check reports
  std::optional<int> write_error;         // errno every write fails with, when set
  std::size_t room = SIZE_MAX;            // bytes the terminal still takes before it is full
  bool output_in_flight = false;          // what output_in_flight() reports
  std::vector<pty::Size> resizes;         // sizes the pseudo-terminal was given
  std::optional<std::string> resize_error;
  int exit_checks = 0;
  bool killed = false;
  bool released = false;
};

class ScriptedSession final : public Session {
 public:
  explicit ScriptedSession(std::shared_ptr<ChildScript> script) : script_(std::move(script)) {}
  ~ScriptedSession() override { script_->released = true; }

  std::expected<std::size_t, pty::OsError> write_some(std::string_view bytes) override;
  std::expected<void, std::string> resize(pty::Size size) override;
  ExitCheck try_wait() override;
  void kill_unless_ended() override;
  bool output_in_flight() override { return script_->output_in_flight; }
  int descriptor() const override { return -1; }

 private:
  std::shared_ptr<ChildScript> script_;
};

// Launches ScriptedSessions. The sending end of each launch's output channel stays here, so
// the test plays the pty reader.
class ScriptedLauncher final : public Launcher {
 public:
  std::expected<Launched, std::string> launch(const Command::Start& command,
                                              const std::shared_ptr<Wakeup>& wakeup) override;

  std::shared_ptr<ChildScript> child = std::make_shared<ChildScript>();
  std::optional<std::string> failure;     // the next launch fails with this text
  std::vector<std::string> first_output;  // queued as soon as the child starts
  std::optional<OutputSender> output;
  std::vector<Command::Start> launches;
};

class RecordingSink final : public EventSink {
 public:
  explicit RecordingSink(std::vector<Entry>& transcript) : transcript_(transcript) {}
  void write(const Event& event) override;
  void write_output(std::string_view bytes) override;

 private:
  std::vector<Entry>& transcript_;
};

class ManualClock {
 public:
  std::chrono::steady_clock::time_point now() const { return now_; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  Clock clock() {
    return [this] { return now_; };
  }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// An engine wired to the scripted parts, with the host's end of the command channel.
struct ScriptedHost {
  ScriptedHost();

  // Queues a command line as the stdin reader would: decoded, or its failure text. False when
  // the command channel has no room for it now (a reader would wait; run a turn first).
  bool send(std::string_view line);
  // Queues child output (as the pty reader would); needs a started child.
  void child_writes(std::string bytes);
  void child_output_ends();
  // The host closes its input.
  void close_input() { commands.reset(); }

  // Runs one turn and returns what it did.
  std::vector<std::string> turn();

  std::vector<Entry> transcript;
  std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
  std::optional<CommandSender> commands;
  RecordingSink sink{transcript};
  ScriptedLauncher launcher;
  ManualClock clock;
  std::optional<Engine> engine;
  Engine::Next last = Engine::Next::Continue;
};

}  // namespace host::testing
