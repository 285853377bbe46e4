// Test helpers: temporary directory trees (any depth, any name bytes) and a child process
// driven through pipes the way a host drives the finder.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

// A fresh directory under the system's temporary folder, removed with everything in it (at
// any depth) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Creates a file (and any missing parent directories) at root/rel, rel split at '/'.
void make_file(const std::string& root, std::string_view rel);
void make_dir(const std::string& root, std::string_view rel);
// Creates a chain of `depth` directories named `name` below root, with a file `file` in every
// `every`-th level and at the bottom; returns the number of files made.
std::size_t make_deep_tree(const std::string& root, std::size_t depth, std::string_view name,
                           std::string_view file, std::size_t every);
// Removes a tree of any depth without building long paths.
void remove_tree(const std::string& path);

struct ExitStatus {
  bool exited = false;  // ended normally (not by a signal)
  int code = -1;
};

// The finder started with pipes on its standard input and output (standard error is captured
// into a pipe too).
class Process {
 public:
  // `unprivileged`: when the test runs as the superuser, the program runs as the user nobody,
  // so that permissions bind it.
  Process(const std::vector<std::string>& args, const std::string& cwd = {},
          bool unprivileged = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void send(std::string_view bytes);
  void close_input();
  void close_output();
  // The next line of standard output including its LF; absent at the end of the output.
  std::optional<std::string> read_line();
  // Everything left on standard output until the program closes it.
  std::string read_rest();
  std::string read_stderr();
  ExitStatus wait();
  // Stops the program and returns once it has stopped; resume() lets it go on. Whatever
  // happens meanwhile waits for it, all at once.
  void pause();
  void resume();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string buffer_;
};

// The path of the finder binary of this build, and of its build with test hooks.
std::string finder_binary();
std::string finder_test_hooks_binary();

}  // namespace fixture
