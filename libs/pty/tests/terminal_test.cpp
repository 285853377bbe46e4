// Tests of the pseudo-terminal itself: opening, window size, the reader and the writer, and
// the error texts of the operating system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "child_helpers.hpp"
#include "pty/pty.hpp"

namespace {

using pty_test::output_of;
using pty_test::read_to_end;
using pty_test::read_until;
using pty_test::shell;
using pty_test::start;
using pty_test::wait_for_exit;

TEST(OsError, TextAndStructuredForms) {
  struct Case {
    int code;
    const char* text;
    const char* structured;
  };
  const Case cases[] = {
      {EIO, "Input/output error (os error 5)",
       R"(Os { code: 5, kind: Uncategorized, message: "Input/output error" })"},
      {ENOENT, "No such file or directory (os error 2)",
       R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {EMFILE, "Too many open files (os error 24)",
       R"(Os { code: 24, kind: Uncategorized, message: "Too many open files" })"},
      {EACCES, "Permission denied (os error 13)",
       R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
      {EAGAIN, "Resource temporarily unavailable (os error 11)",
       R"(Os { code: 11, kind: WouldBlock, message: "Resource temporarily unavailable" })"},
      {EBUSY, "Device or resource busy (os error 16)",
       R"(Os { code: 16, kind: ResourceBusy, message: "Device or resource busy" })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pty::OsError{c.code}.text(), c.text);
    EXPECT_EQ(pty::OsError{c.code}.structured(), c.structured);
  }
}

TEST(ClampDimension, StaysWithinTheKernelRange) {
  const std::pair<std::uint64_t, std::uint16_t> cases[] = {
      {0, 1},
      {1, 1},
      {80, 80},
      {65535, 65535},
      {65536, 65535},
      {70000, 65535},
      {std::numeric_limits<std::uint64_t>::max(), 65535},
  };
  for (auto [given, expected] : cases) EXPECT_EQ(pty::clamp_dimension(given), expected) << given;
}

TEST(OpenPty, BothSidesAreCloseOnExec) {
  auto pair = pty::open_pty({});
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_TRUE(::fcntl(pair->master.fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(pair->slave.fd.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::isatty(pair->slave.fd.get()));
}

TEST(OpenPty, FailureNamesTheStructuredOsError) {
  // With the descriptor limit at the current lowest free descriptor, no new one can be opened.
  int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto pair = pty::open_pty({});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(pair);
  EXPECT_EQ(
      pair.error(),
      R"(failed to openpty: Os { code: 24, kind: Uncategorized, message: "Too many open files" })");
}

TEST(WindowSize, TheChildSeesTheSizeItWasOpenedWith) {
  const std::pair<pty::Size, const char*> cases[] = {
      {{24, 80, 0, 0}, "24 80\n"},
      {{50, 132, 0, 0}, "50 132\n"},
      {{pty::clamp_dimension(0), pty::clamp_dimension(70000), 0, 0}, "1 65535\n"},
      {{pty::clamp_dimension(70000), pty::clamp_dimension(0), 0, 0}, "65535 1\n"},
  };
  for (const auto& [size, expected] : cases) {
    EXPECT_EQ(output_of(shell("stty size"), size), expected);
  }
}

TEST(WindowSize, ResizeReachesTheRunningChild) {
  auto running = start(shell("stty -echo; echo ready; read line; stty size"), {24, 80, 0, 0});
  read_until(running, "ready\n");
  ASSERT_TRUE(running.master.resize({40, 100, 0, 0}));
  auto writer = running.master.take_writer();
  ASSERT_TRUE(writer) << writer.error();
  std::string go = "go\n";
  ASSERT_TRUE(writer->write_all(go));
  ASSERT_TRUE(writer->flush());
  EXPECT_EQ(read_to_end(running), "40 100\n");
  auto status = wait_for_exit(running.child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0u);
}

TEST(WindowSize, ResizeFailureText) {
  // A master that is no terminal at all refuses the window-size request.
  pty::Master not_a_terminal(pty::Fd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  auto result = not_a_terminal.resize({10, 10, 0, 0});
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error(),
      R"(failed to ioctl(TIOCSWINSZ): Os { code: 25, kind: Uncategorized, message: "Inappropriate ioctl for device" })");
}

TEST(Reader, GivesEndOfFileOnceTheChildHasEnded) {
  auto running = start(shell("echo hello; exit 0"));
  EXPECT_EQ(read_to_end(running), "hello\n");
  ASSERT_TRUE(wait_for_exit(running.child));
  // Every later read keeps reporting end of file instead of the master's EIO.
  char buffer[16];
  for (int i = 0; i < 2; ++i) {
    auto n = running.reader.read(buffer);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 0u);
  }
}

TEST(Reader, ClonesAreIndependentDescriptors) {
  auto pair = pty::open_pty({});
  ASSERT_TRUE(pair) << pair.error();
  auto first = pair->master.try_clone_reader();
  auto second = pair->master.try_clone_reader();
  ASSERT_TRUE(first && second);
  // Output written on the slave side reaches whichever reader asks; dropping one reader
  // leaves the other and the master working.
  { auto dropped = std::move(*first); }
  std::string text = "x";
  ASSERT_EQ(::write(pair->slave.fd.get(), text.data(), 1), 1);
  char buffer[8];
  auto n = second->read(buffer);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(std::string(buffer, *n), "x");
}

TEST(NonBlockingMaster, WritesTakeWhatFitsAndReadabilityIsSeenWithoutReading) {
  auto pair = pty::open_pty({});
  ASSERT_TRUE(pair) << pair.error();
  // Raw input, so the terminal neither edits nor drops what it is given.
  termios raw{};
  ASSERT_EQ(::tcgetattr(pair->slave.fd.get(), &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(pair->slave.fd.get(), TCSANOW, &raw), 0);
  auto writer = pair->master.take_writer();
  auto reader = pair->master.try_clone_reader();
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE(pair->master.set_nonblocking());

  // Nobody reads the slave: the master takes bytes until it is full, then takes none.
  const std::string block(4096, 'i');
  std::size_t taken = 0;
  for (;;) {
    auto n = writer->write_some(block);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    taken += *n;
    ASSERT_LT(taken, std::size_t{64} << 20) << "the terminal never filled up";
  }
  EXPECT_GT(taken, 0u);
  char drained[4096];
  ASSERT_GT(::read(pair->slave.fd.get(), drained, sizeof drained), 0);
  auto more = writer->write_some(block);
  ASSERT_TRUE(more);
  EXPECT_GT(*more, 0u);

  // The reading side: nothing there, then output, then the closed child side.
  auto idle = pair->master.readable();
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  char buffer[8];
  auto none = reader->read(buffer);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, EAGAIN);
  ASSERT_EQ(::write(pair->slave.fd.get(), "o", 1), 1);
  ASSERT_TRUE(reader->wait_readable());
  EXPECT_TRUE(pair->master.readable().value_or(false));
  auto got = reader->read(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), "o");
  pair->slave.fd.reset();
  EXPECT_TRUE(pair->master.readable().value_or(false));
  auto end = reader->read(buffer);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
}

TEST(Writer, CanBeTakenOnlyOnce) {
  auto pair = pty::open_pty({});
  ASSERT_TRUE(pair) << pair.error();
  auto first = pair->master.take_writer();
  ASSERT_TRUE(first) << first.error();
  auto second = pair->master.take_writer();
  EXPECT_FALSE(second);
}

TEST(Writer, ReleaseEndsTheInputOfACanonicalModeReader) {
  // cat reads lines; the partial line is completed by the line feed and the end-of-file
  // character then ends its input, so it exits by itself.
  auto running = start(shell("stty -echo; echo ready; cat; echo cat-ended"));
  read_until(running, "ready\n");
  {
    auto writer = running.master.take_writer();
    ASSERT_TRUE(writer) << writer.error();
    std::string partial = "partial";
    ASSERT_TRUE(writer->write_all(partial));
  }
  EXPECT_EQ(read_to_end(running), "partial\ncat-ended\n");
  auto status = wait_for_exit(running.child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0u);
}

TEST(Writer, ReleaseSendsLineFeedAndTheTerminalsEndOfFileCharacter) {
  // In non-canonical mode the child sees the raw bytes of the release. The end-of-file
  // character is read from the terminal, so a changed one is what arrives; an undefined one
  // sends nothing after the line feed. The child first waits for one byte; once it has it,
  // the whole release is in the input buffer, so the second read (with a timer, in case
  // nothing more is there) sees exactly the rest.
  const std::pair<const char*, const char*> cases[] = {
      {"^D", " 0a\n 04\n"},
      {"^E", " 0a\n 05\n"},
      {"undef", " 0a\n"},
  };
  for (const auto& [eof, expected] : cases) {
    std::string script = std::string("stty -echo -icanon min 1 time 0 eof ") + eof +
                         "; echo ready; dd bs=1 count=1 2>/dev/null | od -An -tx1;"
                         " stty min 0 time 20; head -c 8 | od -An -tx1";
    auto running = start(shell(script));
    read_until(running, "ready\n");
    {
      auto writer = running.master.take_writer();
      ASSERT_TRUE(writer) << writer.error();
    }
    EXPECT_EQ(read_to_end(running), expected) << "eof " << eof;
    wait_for_exit(running.child);
  }
}

TEST(Writer, MoveAssignmentReleasesTheReplacedWriter) {
  auto running = start(shell("stty -echo; echo ready; cat; echo cat-ended; exec sleep 30"));
  read_until(running, "ready\n");
  auto writer = running.master.take_writer();
  ASSERT_TRUE(writer) << writer.error();
  std::string line = "line";
  ASSERT_TRUE(writer->write_all(line));
  // Replacing the writer releases the one it held, which ends cat's input.
  *writer = pty::Writer(pty::Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
  EXPECT_EQ(read_until(running, "cat-ended\n"), "line\ncat-ended\n");
  ASSERT_TRUE(running.child.kill());
}

}  // namespace
