// Tests of the child handle: the exit check and the hang-up-then-kill sequence.
#include <gtest/gtest.h>

#include <cerrno>

#include "child_helpers.hpp"
#include "pty/pty.hpp"

namespace {

using pty_test::read_to_end;
using pty_test::read_until;
using pty_test::shell;
using pty_test::start;
using pty_test::wait_for_exit;

TEST(TryWait, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    std::uint32_t code;
    std::optional<std::string> signal;
  };
  const Case cases[] = {
      {"exit 0", 0, std::nullopt},     {"exit 3", 3, std::nullopt},
      {"exit 255", 255, std::nullopt}, {"kill -KILL $$", 1, "SIGKILL"},
      {"kill -TERM $$", 1, "SIGTERM"}, {"kill -HUP $$", 1, "SIGHUP"},
  };
  for (const Case& c : cases) {
    auto running = start(shell(c.script));
    read_to_end(running);
    auto status = wait_for_exit(running.child);
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(status->code, c.code) << c.script;
    EXPECT_EQ(status->signal, c.signal) << c.script;
    // The status is kept: asking again (when waitpid would find no such child) repeats it.
    auto again = running.child.try_wait();
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_TRUE(*again);
    EXPECT_EQ((*again)->code, c.code);
    EXPECT_EQ((*again)->signal, c.signal);
  }
}

TEST(TryWait, ARunningChildIsReportedAsRunning) {
  auto running = start(shell("echo ready; read line"));
  read_until(running, "ready\n");
  auto status = running.child.try_wait();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(*status);
  ASSERT_TRUE(running.child.kill());
}

TEST(TryWait, AMovedFromHandleHasNoChild) {
  // The emptied handle must not reap some other child of this process in its place.
  auto running = start(shell("exit 5"));
  pty::Child moved = std::move(running.child);
  read_to_end(running);
  auto empty = running.child.try_wait();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, ECHILD);
  EXPECT_FALSE(running.child.kill());
  auto status = wait_for_exit(moved);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 5u);
}

TEST(Kill, HangUpEndsAnOrdinaryChild) {
  auto running = start(shell("echo ready; exec sleep 60"));
  read_until(running, "ready\n");
  auto killed = running.child.kill();
  ASSERT_TRUE(killed) << killed.error().text();
  auto status = wait_for_exit(running.child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, "SIGHUP");
}

TEST(Kill, AChildIgnoringHangUpIsKilled) {
  auto running = start(shell("trap '' HUP; echo ready; exec sleep 60"));
  read_until(running, "ready\n");
  auto killed = running.child.kill();
  ASSERT_TRUE(killed) << killed.error().text();
  auto status = wait_for_exit(running.child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1u);
  EXPECT_EQ(status->signal, "SIGKILL");
}

TEST(Kill, AnEndedChildIsNotSignalled) {
  auto running = start(shell("exit 7"));
  read_to_end(running);
  ASSERT_TRUE(wait_for_exit(running.child));
  // The process id is already free; killing must succeed without touching it.
  auto killed = running.child.kill();
  ASSERT_TRUE(killed) << killed.error().text();
  auto status = running.child.try_wait();
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->code, 7u);
  EXPECT_FALSE((*status)->signal);
}

TEST(Kill, AChildThatEndedUnnoticedKeepsItsExitStatus) {
  // The child has exited but nobody has looked yet: kill finds that out first.
  auto running = start(shell("exit 4"));
  read_to_end(running);
  auto killed = running.child.kill();
  ASSERT_TRUE(killed) << killed.error().text();
  auto status = wait_for_exit(running.child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4u);
  EXPECT_FALSE(status->signal);
}

}  // namespace
