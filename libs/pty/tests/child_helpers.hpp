// Shared fixtures for the pty tests: run a real child on a fresh pseudo-terminal and collect
// what it prints, with generous deadlines so that a slow machine never fails a test.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pty/pty.hpp"

namespace pty_test {

inline constexpr std::chrono::seconds kPatience{30};

// A child started on its own pseudo-terminal; the slave side is already closed here, so the
// reader sees end of file once the child and its descendants have let go of the terminal.
struct Running {
  pty::Master master;
  pty::Reader reader;
  pty::Child child;
};

// Opens a pseudo-terminal and spawns `command` on it; throws (failing the test) on an error.
Running start(const pty::CommandSpec& command, pty::Size size = {});

// A command running `script` under /bin/sh with the given extra environment settings.
pty::CommandSpec shell(const std::string& script,
                       std::vector<std::pair<std::string, std::string>> env = {});

// Everything the child prints until end of file, with the terminal's carriage returns removed.
std::string read_to_end(Running& running);

// Reads until `marker` has appeared in the output (or end of file); returns the output so far.
std::string read_until(Running& running, const std::string& marker);

// Polls try_wait until the child has ended.
std::optional<pty::ExitStatus> wait_for_exit(pty::Child& child);

// Spawns `command`, reads to end and waits for the exit: the output of a short-lived child.
std::string output_of(const pty::CommandSpec& command, pty::Size size = {});

// The error text of a spawn that is expected to fail ("" if it unexpectedly succeeded).
std::string spawn_error(const pty::CommandSpec& command);

// A fresh empty directory under the temporary directory, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to `name` inside the directory with the given permission bits.
  std::string write_file(const std::string& name, const std::string& content, unsigned mode);
  std::string make_dir(const std::string& name);

 private:
  std::string path_;
};

// Sets (or, with nullopt, removes) a variable of this process's environment for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace pty_test
