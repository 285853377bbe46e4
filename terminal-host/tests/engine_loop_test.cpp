// The loop's ordering rules, turn by turn, with a scripted child in place of a real one: what
// each turn writes to the host and to the child, and in which order.
#include <gtest/gtest.h>

#include <cerrno>

#include "base64.hpp"
#include "helpers/scripted_session.hpp"

namespace host::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr std::string_view kStart =
    R"({"type":"start","cwd":"/","program":"sh","args":[],"columns":20,"lines":3})";

// A host whose child has started (its ready event already taken).
struct Started : ScriptedHost {
  Started() {
    send(kStart);
    EXPECT_EQ(turn(), Lines{"ready"});
  }
};

TEST(EngineLoop, NothingIsWrittenBeforeTheFirstCommand) {
  ScriptedHost host;
  EXPECT_EQ(host.turn(), Lines{});
  EXPECT_EQ(host.turn(), Lines{});
  EXPECT_EQ(host.engine->turn(), Engine::Next::Continue);
}

TEST(EngineLoop, ReadyComesBeforeOutputTheChildWroteAtOnce) {
  ScriptedHost host;
  host.launcher.first_output = {"hi"};
  host.send(kStart);
  EXPECT_EQ(host.turn(), (Lines{"ready", "output hi", "frame"}));
  ASSERT_EQ(host.launcher.launches.size(), 1u);
  EXPECT_EQ(host.launcher.launches[0].program, "sh");
}

TEST(EngineLoop, EachChunkGivesOutputThenRepliesThenFrame) {
  Started host;
  // A cursor position request: the reply reaches the child before the frame of its chunk.
  host.child_writes("ab\x1b[6n");
  host.child_writes("c");
  EXPECT_EQ(host.turn(),
            (Lines{"output ab\x1b[6n", "child \x1b[1;3R", "frame", "output c", "frame"}));
  EXPECT_EQ(host.transcript.back().frame.text.substr(0, 4), "abc ");
}

TEST(EngineLoop, FailedRepliesAreReportedBetweenOutputAndFrame) {
  Started host;
  host.launcher.child->write_error = EIO;
  host.child_writes("\x1b[5n\x1b[6n");
  EXPECT_EQ(host.turn(),
            (Lines{"output \x1b[5n\x1b[6n",
                   "error terminal response failed: Input/output error (os error 5)",
                   "error terminal response failed: Input/output error (os error 5)", "frame"}));
}

TEST(EngineLoop, ACommandTakenInATurnComesBeforeThatTurnsOutput) {
  Started host;
  host.child_writes("x");
  host.send(R"({"type":"resize","columns":30,"lines":4})");
  auto lines = host.turn();
  EXPECT_EQ(lines, (Lines{"frame", "output x", "frame"}));
  EXPECT_EQ(host.transcript[1].frame.columns, 30u);
  ASSERT_EQ(host.launcher.child->resizes.size(), 1u);
  EXPECT_EQ(host.launcher.child->resizes[0].cols, 30);
}

TEST(EngineLoop, ResizeClampsTheTerminalAndAFailedOneStillGivesItsFrame) {
  Started host;
  ChildScript& child = *host.launcher.child;
  host.send(R"({"type":"resize","columns":0,"lines":70000})");
  EXPECT_EQ(host.turn(), Lines{"frame"});
  ASSERT_EQ(child.resizes.size(), 1u);
  EXPECT_EQ(child.resizes[0].cols, 1);
  EXPECT_EQ(child.resizes[0].rows, 65535);
  child.resize_error = "failed to ioctl(TIOCSWINSZ): boom";
  host.send(R"({"type":"resize","columns":30,"lines":4})");
  EXPECT_EQ(host.turn(),
            (Lines{"error terminal resize failed: failed to ioctl(TIOCSWINSZ): boom", "frame"}));
  EXPECT_EQ(host.transcript.back().frame.columns, 30u);
  EXPECT_EQ(host.transcript.back().frame.lines, 4u);
}

TEST(EngineLoop, EveryCommandQueuedBeforeATurnComesBeforeItsOutput) {
  Started host;
  host.child_writes("x");
  for (int columns = 21; columns <= 23; ++columns) {
    host.send(R"({"type":"resize","columns":)" + std::to_string(columns) + R"(,"lines":3})");
  }
  EXPECT_EQ(host.turn(), (Lines{"frame", "frame", "frame", "output x", "frame"}));
  EXPECT_EQ(host.transcript.back().frame.columns, 23u);
  // A shutdown among them ends the turn there: what follows it is never handled.
  host.send(R"({"type":"resize","columns":30,"lines":3})");
  host.send(R"({"type":"shutdown"})");
  host.send(R"({"type":"resize","columns":40,"lines":3})");
  EXPECT_EQ(host.turn(), Lines{"frame"});
  EXPECT_EQ(host.last, Engine::Next::Stop);
  EXPECT_EQ(host.launcher.child->resizes.size(), 4u);
}

TEST(EngineLoop, ExitComesAfterTheDrainOfItsTurn) {
  Started host;
  host.child_writes("bye");
  host.child_output_ends();
  host.launcher.child->next_check = Exited{3};
  EXPECT_EQ(host.turn(), (Lines{"output bye", "frame", "exit 3"}));
  EXPECT_EQ(host.last, Engine::Next::Stop);
  EXPECT_TRUE(host.launcher.child->released);
  EXPECT_FALSE(host.launcher.child->killed);
}

TEST(EngineLoop, ExitWaitsForTheEndOfOutputUpToTheGrace) {
  Started host;
  host.launcher.child->next_check = Exited{0};
  host.launcher.child->exit_checks = 0;
  EXPECT_EQ(host.turn(), Lines{});
  host.clock.advance(kExitGrace / 2);
  host.child_writes("late");
  EXPECT_EQ(host.turn(), (Lines{"output late", "frame"}));
  host.clock.advance(kExitGrace / 2);
  EXPECT_EQ(host.turn(), Lines{"exit 0"});
  // The child was seen once to have ended, and is never asked again.
  EXPECT_EQ(host.launcher.child->exit_checks, 1);
}

TEST(EngineLoop, ShutdownEndsTheChildAndDropsWhatIsStillQueued) {
  Started host;
  host.child_writes("never shown");
  host.send(R"({"type":"shutdown"})");
  host.send(R"({"type":"bogus"})");
  EXPECT_EQ(host.turn(), Lines{});
  EXPECT_EQ(host.last, Engine::Next::Stop);
  EXPECT_TRUE(host.launcher.child->killed);
  EXPECT_TRUE(host.launcher.child->released);
}

TEST(EngineLoop, EndOfInputShutsDownAfterTheQueuedCommands) {
  Started host;
  host.send(R"({"type":"nope"})");
  host.close_input();
  auto lines = host.turn();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("error invalid terminal command: unknown variant `nope`", 0), 0u);
  EXPECT_EQ(host.turn(), Lines{});
  EXPECT_EQ(host.last, Engine::Next::Stop);
  EXPECT_TRUE(host.launcher.child->killed);
}

TEST(EngineLoop, StartFailuresAndASecondStart) {
  ScriptedHost host;
  host.launcher.failure = "Unable to spawn nothing because it does not exist";
  host.send(kStart);
  EXPECT_EQ(host.turn(), Lines{"error Unable to spawn nothing because it does not exist"});
  // Without a child, input, resize and scroll write nothing.
  host.send(R"({"type":"input","data":"aGk="})");
  host.send(R"({"type":"resize","columns":10,"lines":2})");
  host.send(R"({"type":"scroll","delta":1})");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.turn(), Lines{});
  host.send(kStart);
  EXPECT_EQ(host.turn(), Lines{"ready"});
  host.send(kStart);
  EXPECT_EQ(host.turn(), Lines{"error terminal is already running"});
  EXPECT_EQ(host.launcher.launches.size(), 2u);
}

TEST(EngineLoop, InputReachesTheChildAndItsFailuresAreReported) {
  Started host;
  host.send(R"({"type":"input","data":"aGk="})");
  host.send(R"({"type":"input","data":"not base64"})");
  host.send(R"({"type":"input","data":""})");
  EXPECT_EQ(host.turn(), Lines{"child hi"});
  EXPECT_EQ(host.turn(), Lines{});
  EXPECT_EQ(host.turn(), Lines{});
  host.launcher.child->write_error = EIO;
  host.send(R"({"type":"input","data":"aGk="})");
  EXPECT_EQ(host.turn(), Lines{"error terminal input failed: Input/output error (os error 5)"});
}

TEST(EngineLoop, ReaderAndExitCheckFailuresAreReported) {
  Started host;
  host.launcher.output->send(PtyMessage{PtyMessage::Failed{"terminal read failed: boom"}});
  host.launcher.child->next_check = CheckFailed{"No child processes (os error 10)"};
  const std::string check_failed =
      "error terminal exit check failed: No child processes (os error 10)";
  EXPECT_EQ(host.turn(), (Lines{"error terminal read failed: boom", check_failed}));
  // The check runs again on every turn while it fails.
  EXPECT_EQ(host.turn(), Lines{check_failed});
  host.launcher.child->next_check = Exited{1};
  // The reader has ended, so the exit event needs no grace.
  EXPECT_EQ(host.turn(), Lines{"exit 1"});
}

// Base64 of `n` bytes of the letters a to z, as an input command.
std::string input_of(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  return R"({"type":"input","data":")" + base64_encode(bytes) + "\"}";
}

// Everything the child was given, concatenated.
std::string to_child(const std::vector<Entry>& transcript) {
  std::string out;
  for (const Entry& e : transcript) {
    if (e.kind == Entry::Kind::ToChild) out += e.text;
  }
  return out;
}

TEST(EngineLoop, InputTheTerminalCannotTakeWaitsInOrderWithReplies) {
  Started host;
  ChildScript& child = *host.launcher.child;
  child.room = 3;
  host.send(R"({"type":"input","data":"aGVsbG8="})");  // hello
  EXPECT_EQ(host.turn(), Lines{"child hel"});
  // A reply the terminal owes the child goes behind the input that still waits.
  host.child_writes("\x1b[5n");
  host.send(R"({"type":"input","data":"IQ=="})");  // !
  EXPECT_EQ(host.turn(), (Lines{"output \x1b[5n", "frame"}));
  // Room again: everything arrives in the order it was accepted, and nothing is left.
  child.room = SIZE_MAX;
  EXPECT_EQ(host.turn(), (Lines{"child lo", "child !", "child \x1b[0n"}));
  EXPECT_EQ(host.turn(), Lines{});
}

TEST(EngineLoop, InputBeyondTheBoundIsRefusedWhole) {
  Started host;
  ChildScript& child = *host.launcher.child;
  child.room = 0;
  const std::string refused = "error terminal input failed: ";
  // One input larger than the bound is taken while nothing waits; the next one is refused.
  ASSERT_TRUE(host.send(input_of(kPendingInputBytes + 1)));
  // The command channel is over its bound with that one line: a reader would wait now.
  EXPECT_FALSE(host.send(input_of(1)));
  EXPECT_EQ(host.turn(), Lines{});
  EXPECT_EQ(host.engine->pending_input_bytes(), kPendingInputBytes + 1);
  ASSERT_TRUE(host.send(input_of(1)));
  EXPECT_EQ(host.turn(), Lines{refused + input_buffer_full(kPendingInputBytes + 1)});
  // Once the terminal has taken some, input fits again up to the bound.
  child.room = 10;
  host.send(input_of(8));
  EXPECT_EQ(host.turn(), Lines{"child abcdefghij"});
  host.send(input_of(2));
  EXPECT_EQ(host.turn(), Lines{refused + input_buffer_full(kPendingInputBytes - 1)});
  EXPECT_EQ(host.engine->pending_input_bytes(), kPendingInputBytes - 1);
  // Everything accepted arrives, in order; nothing refused does.
  child.room = SIZE_MAX;
  host.turn();
  const std::string given = to_child(host.transcript);
  ASSERT_EQ(given.size(), kPendingInputBytes + 1 + 8);
  EXPECT_EQ(given.substr(kPendingInputBytes + 1), "abcdefgh");
  for (std::size_t i = 0; i <= kPendingInputBytes; ++i) {
    ASSERT_EQ(given[i], static_cast<char>('a' + i % 26)) << i;
  }
  EXPECT_EQ(host.turn(), Lines{});
}

TEST(EngineLoop, AFailedWriteOfWaitingBytesIsReportedAndTheRestGoesOn) {
  Started host;
  ChildScript& child = *host.launcher.child;
  child.room = 0;
  host.send(R"({"type":"input","data":"aGk="})");
  host.child_writes("\x1b[5n");
  EXPECT_EQ(host.turn(), (Lines{"output \x1b[5n", "frame"}));
  child.write_error = EIO;
  EXPECT_EQ(host.turn(),
            (Lines{"error terminal input failed: Input/output error (os error 5)",
                   "error terminal response failed: Input/output error (os error 5)"}));
  child.write_error.reset();
  child.room = SIZE_MAX;
  host.send(R"({"type":"input","data":"aGk="})");
  EXPECT_EQ(host.turn(), Lines{"child hi"});
}

TEST(EngineLoop, ShutdownAndTheExitCheckDoNotWaitForPendingInput) {
  {
    Started host;
    host.launcher.child->room = 0;
    host.send(input_of(100));
    host.send(R"({"type":"shutdown"})");
    EXPECT_EQ(host.turn(), Lines{});
    EXPECT_EQ(host.turn(), Lines{});
    EXPECT_EQ(host.last, Engine::Next::Stop);
    EXPECT_TRUE(host.launcher.child->killed);
  }
  {
    Started host;
    host.launcher.child->room = 0;
    host.send(input_of(100));
    host.launcher.child->next_check = Exited{2};
    host.child_output_ends();
    EXPECT_EQ(host.turn(), Lines{"exit 2"});
  }
}

TEST(EngineLoop, ExitWaitsWhileOutputIsOnItsWayHoweverLong) {
  Started host;
  ChildScript& child = *host.launcher.child;
  child.next_check = Exited{3};
  child.output_in_flight = true;
  // A pty reader that has not been scheduled for a long time: the grace does not end the wait.
  for (int i = 0; i < 5; ++i) {
    host.clock.advance(kExitGrace);
    EXPECT_EQ(host.turn(), Lines{});
  }
  host.child_writes("hi");
  child.output_in_flight = false;
  EXPECT_EQ(host.turn(), (Lines{"output hi", "frame", "exit 3"}));
}

TEST(EngineLoop, ProcessesLeftBehindCannotHoldTheExitBack) {
  Started host;
  ChildScript& child = *host.launcher.child;
  child.next_check = Exited{0};
  child.output_in_flight = true;  // a background process writes without end
  EXPECT_EQ(host.turn(), Lines{});
  const std::string chunk(kPtyChunkSize, 'x');
  std::size_t chunks = 0;
  while (host.last == Engine::Next::Continue && chunks < 2 * kExitOutputBytes / chunk.size()) {
    host.child_writes(chunk);
    host.turn();
    ++chunks;
  }
  EXPECT_EQ(host.last, Engine::Next::Stop);
  EXPECT_EQ(chunks, kExitOutputBytes / chunk.size() + 1);
  EXPECT_EQ(describe(host.transcript.back()), "exit 0");
}

}  // namespace
}  // namespace host::testing
