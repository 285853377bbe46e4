// Tests of spawning: the child's environment, working directory, program resolution with its
// error texts, and the process set-up (session, controlling terminal, descriptors, signals).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_helpers.hpp"
#include "pty/pty.hpp"

// The process's environment table, declared so that a test can point it at a table of its own for
// the spawns that follow.
extern char** environ;

namespace {

using pty_test::output_of;
using pty_test::read_to_end;
using pty_test::Running;
using pty_test::ScopedEnv;
using pty_test::shell;
using pty_test::spawn_error;
using pty_test::start;
using pty_test::TempDir;
using pty_test::wait_for_exit;

// The calling user's entry in the user database, or null when there is none, which callers assert
// against; a later lookup may overwrite what it points to.
passwd* user_entry() { return ::getpwuid(::getuid()); }

// Inherited variables pass through unchanged, and the command's settings replace (TERM: dumb
// becomes xterm-256color) or add to them.
TEST(Environment, InheritedVariablesWithTheCommandsSettingsOnTop) {
  ScopedEnv inherited("PTY_TEST_INHERITED", "from-parent");
  ScopedEnv replaced("PTY_TEST_REPLACED", "old");
  ScopedEnv term("TERM", "dumb");
  std::string script =
      "printf '%s|%s|%s|%s\\n' \"$TERM\" \"$PTY_TEST_INHERITED\" \"$PTY_TEST_REPLACED\" "
      "\"$PTY_TEST_ADDED\"; env | grep -c '^PTY_TEST_REPLACED='";
  auto command = shell(
      script,
      {{"TERM", "xterm-256color"}, {"PTY_TEST_REPLACED", "new"}, {"PTY_TEST_ADDED", "added"}});
  // The overridden variable appears once, with the new value.
  EXPECT_EQ(output_of(command), "xterm-256color|from-parent|new|added\n1\n");
}

TEST(Environment, ARepeatedInheritedNameReachesTheChildOnce) {
  // An environment may hold one name twice; the first entry is the one getenv sees, and an
  // override must not leave the other one behind for the child to pick up.
  std::vector<std::string> entries = {"PTY_TEST_TWICE=first", "PTY_TEST_TWICE=second"};
  std::vector<char*> table;
  // The table holds pointers into the strings of `entries`, which must outlive every use of the
  // table as the environment.
  for (std::string& entry : entries) table.push_back(entry.data());
  // The duplicated name goes in front of the real entries, so "first" is the value a lookup from
  // the front finds.
  for (char** entry = environ; *entry != nullptr; ++entry) table.push_back(*entry);
  table.push_back(nullptr);
  char** saved = environ;
  environ = table.data();
  const std::string script = "echo \"$PTY_TEST_TWICE\"; env | grep -c '^PTY_TEST_TWICE='";
  std::string inherited = output_of(shell(script));
  std::string overridden = output_of(shell(script, {{"PTY_TEST_TWICE", "new"}}));
  // Restored before the checks so that environ never points at the local table once the test ends,
  // whatever the outcome.
  environ = saved;
  EXPECT_EQ(inherited, "first\n1\n");
  EXPECT_EQ(overridden, "new\n1\n");
}

// The order is: SHELL from the command's settings, then SHELL of this process, then the user
// database, then /bin/sh.
TEST(Environment, ShellComesFromTheParentTheUserDatabaseOrTheCommand) {
  const std::string print_shell = "echo \"$SHELL\"";
  {
    ScopedEnv set("SHELL", "/opt/some/shell");
    EXPECT_EQ(output_of(shell(print_shell)), "/opt/some/shell\n");
  }
  passwd* user = user_entry();
  ASSERT_NE(user, nullptr);
  std::string login_shell = user->pw_shell;
  // A login shell from the user database counts only when it is non-empty and executable;
  // otherwise /bin/sh is expected.
  std::string expected =
      !login_shell.empty() && ::access(login_shell.c_str(), X_OK) == 0 ? login_shell : "/bin/sh";
  {
    ScopedEnv unset("SHELL", std::nullopt);
    EXPECT_EQ(output_of(shell(print_shell)), expected + "\n");
    // The command's SHELL wins even when this process has none.
    EXPECT_EQ(output_of(shell(print_shell, {{"SHELL", "/from/command"}})), "/from/command\n");
  }
}

// An existing directory is used as given; an empty, missing or non-directory working directory
// falls back to HOME.
TEST(WorkingDirectory, ADirectoryIsKeptAnythingElseFallsBackToHome) {
  TempDir home;
  TempDir other;
  std::string plain_file = other.write_file("plain", "", 0644);
  const std::pair<std::string, std::string> cases[] = {
      {other.path(), other.path()},
      {"", home.path()},
      {other.path() + "/missing", home.path()},
      {plain_file, home.path()},
  };
  for (const auto& [cwd, expected] : cases) {
    // HOME comes from the command's settings, so the fallback reads the child's environment, not
    // this process's.
    auto command = shell("pwd -P", {{"HOME", home.path()}});
    command.cwd = cwd;
    EXPECT_EQ(output_of(command), expected + "\n") << "cwd \"" << cwd << "\"";
  }
}

TEST(WorkingDirectory, HomeFromTheUserDatabaseWithoutHOME) {
  passwd* user = user_entry();
  ASSERT_NE(user, nullptr);
  std::error_code error;
  // canonical resolves symbolic links, matching what `pwd -P` prints.
  std::string expected = std::filesystem::canonical(user->pw_dir, error).string();
  if (error || !std::filesystem::is_directory(expected)) {
    GTEST_SKIP() << "the user database's home directory " << user->pw_dir << " does not exist";
  }
  ScopedEnv unset("HOME", std::nullopt);
  auto command = shell("pwd -P");
  command.cwd = "";
  EXPECT_EQ(output_of(command), expected + "\n");
}

// The fallback to a missing HOME is only detected when the child changes directory, and that errno
// comes back as the spawn error.
TEST(WorkingDirectory, AHomeThatIsNoDirectoryFailsInTheChild) {
  TempDir dir;
  std::string missing = dir.path() + "/gone";
  auto command = shell("true", {{"HOME", missing}});
  command.cwd = "";
  EXPECT_EQ(spawn_error(command), "failed to change the child's working directory to " + missing +
                                      ": No such file or directory (os error 2)");
}

// A program containing a slash is resolved against the command's working directory before
// spawning: "../plain" run from subdir names dir/plain, which has mode 0644 and is refused as not
// executable.
TEST(ProgramResolution, PathsAreCheckedAgainstTheWorkingDirectory) {
  TempDir dir;
  dir.make_dir("subdir");
  dir.write_file("plain", "#!/bin/sh\necho plain\n", 0644);
  std::string base = std::filesystem::path(dir.path()).filename().string();
  struct Case {
    std::string program;
    std::string cwd;
    std::string reason;
  };
  const Case cases[] = {
      {dir.path() + "/missing", "/", "it does not exist"},
      {dir.path() + "/subdir", "/", "it is a directory"},
      {dir.path() + "/plain", "/", "it is not executable"},
      {"./missing", dir.path(), "it does not exist"},
      {"./subdir", dir.path(), "it is a directory"},
      {".", dir.path(), "it is a directory"},
      {"./plain", dir.path(), "it is not executable"},
      {"../plain", dir.path() + "/subdir", "it is not executable"},
      {"../" + base + "/plain", dir.path(), "it is not executable"},
      {"subdir/../plain", dir.path(), "it is not executable"},
      {"subdir/missing", dir.path(), "it does not exist"},
  };
  for (const Case& c : cases) {
    pty::CommandSpec command;
    command.program = c.program;
    command.cwd = c.cwd;
    EXPECT_EQ(spawn_error(command), "Unable to spawn " + c.program + " because " + c.reason);
  }
}

// Each PATH entry that holds an unusable candidate adds a line with its reason; the empty
// directory adds none, and a closing line quotes the whole PATH searched.
TEST(ProgramResolution, PathSearchFailuresListTheirReasons) {
  TempDir dir;
  std::string first = dir.make_dir("first");
  std::string second = dir.make_dir("second");
  std::string empty = dir.make_dir("empty");
  dir.write_file("first/tool", "#!/bin/sh\n", 0644);
  dir.make_dir("second/tool");
  // The search uses the PATH of the child's environment, not this process's.
  const std::string search = first + ":" + second + ":" + empty;
  pty::CommandSpec command;
  command.program = "tool";
  command.env = {{"PATH", search}};
  EXPECT_EQ(spawn_error(command),
            "Unable to spawn tool because:\n" + first + "/tool is not executable\n" + second +
                "/tool is a directory\nNo viable candidates found in PATH \"" + search + "\"");
  // Even sh is not found, since the child's PATH holds only the empty directory.
  command.program = "sh";
  command.env = {{"PATH", empty}};
  EXPECT_EQ(spawn_error(command),
            "Unable to spawn sh because:\nNo viable candidates found in PATH \"" + empty + "\"");
}

// With no PATH in this process and none in the command's settings, no search takes place.
TEST(ProgramResolution, NoPathInTheChildEnvironment) {
  ScopedEnv unset("PATH", std::nullopt);
  pty::CommandSpec command;
  command.program = "sh";
  EXPECT_EQ(spawn_error(command), "Unable to spawn sh because:\nUnable to resolve the PATH");
}

// The script prints $0, the program as given, and its working directory, showing that the relative
// name is passed unchanged and run from the command's cwd.
TEST(ProgramResolution, RelativeProgramsRunFromTheWorkingDirectory) {
  TempDir dir;
  std::string subdir = dir.make_dir("bin");
  dir.write_file("bin/run", "#!/bin/sh\necho \"$0 $1 $(pwd -P)\"\n", 0755);
  struct Case {
    std::string program;
    std::string cwd;
    std::string home;
    std::string expected;
  };
  const Case cases[] = {
      {"./run", subdir, "/", "./run arg " + subdir},
      {"../bin/run", subdir, "/", "../bin/run arg " + subdir},
      {"bin/run", dir.path(), "/", "bin/run arg " + dir.path()},
      // An empty working directory becomes HOME first; the program is found from there.
      {"./bin/run", "", dir.path(), "./bin/run arg " + dir.path()},
  };
  for (const Case& c : cases) {
    pty::CommandSpec command;
    command.program = c.program;
    command.args = {"arg"};
    command.cwd = c.cwd;
    command.env = {{"HOME", c.home}};
    EXPECT_EQ(output_of(command), c.expected + "\n") << c.program;
  }
}

// locked/tool is skipped because it lacks execute permission, and first/tool is taken before
// second/tool.
TEST(ProgramResolution, TheFirstExecutableInPathWins) {
  TempDir dir;
  std::string locked = dir.make_dir("locked");
  std::string first = dir.make_dir("first");
  std::string second = dir.make_dir("second");
  dir.write_file("locked/tool", "#!/bin/sh\necho locked\n", 0644);
  dir.write_file("first/tool", "#!/bin/sh\necho first\n", 0755);
  dir.write_file("second/tool", "#!/bin/sh\necho second\n", 0755);
  pty::CommandSpec command;
  command.program = "tool";
  command.env = {{"PATH", locked + ":" + first + ":" + second}};
  EXPECT_EQ(output_of(command), "first\n");
}

// The file has execute permission but no valid format, so exec itself fails in the child and its
// errno is sent back as text.
TEST(ProgramResolution, ExecFailureInTheChildComesBackAsText) {
  TempDir dir;
  dir.write_file("garbage", "this is no program\n", 0755);
  pty::CommandSpec command;
  command.program = "./garbage";
  command.cwd = dir.path();
  EXPECT_EQ(spawn_error(command), "Unable to spawn ./garbage: Exec format error (os error 8)");
}

// The length 8 keeps the embedded NUL, which a C-string constructor would stop at.
TEST(ProgramResolution, ACommandWithANulByteIsRefused) {
  // The byte would silently cut the argument short in the child.
  auto command = shell(std::string("echo a\0b", 8));
  EXPECT_EQ(spawn_error(command),
            "Unable to spawn /bin/sh because the command contains a NUL byte");
}

TEST(ChildSetup, NewSessionWithThePseudoTerminalAsControllingTerminal) {
  auto pair = pty::open_pty({});
  ASSERT_TRUE(pair) << pair.error();
  // Copied at once, since ttyname returns a buffer that a later call may reuse.
  std::string slave_name = ::ttyname(pair->slave.fd.get());
  auto child = pty::spawn(pair->slave, shell("set -- $(cat /proc/$$/stat); echo \"$1 $5 $6\"; "
                                             "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo std-tty; "
                                             "exec 3</dev/tty && echo dev-tty; tty"));
  ASSERT_TRUE(child) << child.error();
  // Closing this process's slave side lets the reader see end of file once the child lets go of
  // the terminal.
  pair->slave.fd.reset();
  auto reader = pair->master.try_clone_reader();
  ASSERT_TRUE(reader);
  Running running{std::move(pair->master), std::move(*reader), std::move(*child)};
  std::istringstream lines(read_to_end(running));
  long pid = 0;
  long group = 0;
  long session = 0;
  // After the three numbers the stream stands at the newline that ends the first line, which
  // `rest` starts with.
  lines >> pid >> group >> session;
  EXPECT_EQ(pid, running.child.pid());
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);
  std::string rest((std::istreambuf_iterator<char>(lines)), {});
  EXPECT_EQ(rest, "\nstd-tty\ndev-tty\n" + slave_name + "\n");
  wait_for_exit(running.child);
}

TEST(ChildSetup, OnlyTheStandardStreamsAreInherited) {
  // Descriptors this process leaves open across exec must still not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  // ls runs as a separate process, so it lists the shell's descriptors, not its own.
  std::string out = output_of(shell("ls -1 /proc/$$/fd; true"));
  ::close(leaked);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
  EXPECT_EQ(out, "0\n1\n2\n");
}

TEST(ChildSetup, SignalsAreDefaultAndUnblocked) {
  // The listed signals, and two that no one resets by name: every ignored disposition is cleared.
  const int ignored[] = {SIGCHLD, SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                         SIGALRM, SIGPIPE, SIGUSR2, SIGWINCH};
  // Ignoring is applied to every listed signal, including two not reset by name, to check that the
  // child clears each ignored disposition.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved[std::size(ignored)];
  for (std::size_t i = 0; i < std::size(ignored); ++i) {
    ASSERT_EQ(::sigaction(ignored[i], &ignore, &saved[i]), 0);
  }
  sigset_t blocked;
  sigset_t saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  // SIGUSR1 and SIGTERM are blocked in this thread only during the spawn, so the child's mask must
  // come out empty on its own.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask), 0);

  Running running = start(shell(
      "while read -r key value; do case $key in SigIgn:|SigBlk:) echo \"$key $value\";; esac; "
      "done < /proc/$$/status"));

  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  for (std::size_t i = 0; i < std::size(ignored); ++i) ::sigaction(ignored[i], &saved[i], nullptr);

  // The child may already have been reaped while SIGCHLD was ignored, so only its output is
  // looked at.
  std::istringstream lines(read_to_end(running));
  std::string key;
  std::string hex;
  // All bits set to start with, so a line missing from the status file fails the check instead of
  // passing as zero.
  unsigned long long ignored_bits = ~0ULL;
  unsigned long long blocked_bits = ~0ULL;
  while (lines >> key >> hex) {
    // The status file shows each mask as hexadecimal, one bit per signal.
    if (key == "SigIgn:") ignored_bits = std::stoull(hex, nullptr, 16);
    if (key == "SigBlk:") blocked_bits = std::stoull(hex, nullptr, 16);
  }
  EXPECT_EQ(blocked_bits, 0u);
  EXPECT_EQ(ignored_bits, 0u);
}

}  // namespace
