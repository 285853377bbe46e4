// The loop's ordering rules, turn by turn, with a scripted child in place of a real one: what
// each turn writes to the host and to the child, and in which order.
#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
}  // namespace host::testing
