// Shared fixtures for the pty tests: spawning, reading with deadlines, temporary files.
#include "child_helpers.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace pty_test {

Running start(const pty::CommandSpec& command, pty::Size size) {
  // A failure here ends the calling test (GoogleTest reports the exception and goes on).
  auto pair = pty::open_pty(size);
  if (!pair) throw std::runtime_error(pair.error());
  auto child = pty::spawn(pair->slave, command);
  if (!child) throw std::runtime_error(child.error());
  // The parent's copy of the slave is closed at once: Reader::read only reports end of file (EIO
  // from the master) once every slave descriptor is closed, so keeping this one would make
  // read_to_end wait out the whole deadline.
  pair->slave.fd.reset();
  auto reader = pair->master.try_clone_reader();
  if (!reader) throw std::runtime_error(reader.error());
  return Running{std::move(pair->master), std::move(*reader), std::move(*child)};
}

pty::CommandSpec shell(const std::string& script,
                       std::vector<std::pair<std::string, std::string>> env) {
  pty::CommandSpec command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  command.env = std::move(env);
  return command;
}

namespace {

std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Reads one chunk, waiting at most until `deadline`. False at end of file or on timeout.
bool read_chunk(Running& running, std::string& out,
                std::chrono::steady_clock::time_point deadline) {
  // Time left before `deadline`, in whole milliseconds; once it reaches zero the read counts as a
  // test failure and ends the loop.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    ADD_FAILURE() << "no end of output in time; so far: " << out;
    return false;
  }
  pollfd watch{running.master.fd(), POLLIN, 0};
  int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
  // A zero or negative poll result returns true so the caller loops back; on timeout the next call
  // finds no time left and reports the failure.
  if (ready <= 0) return true;  // interrupted or timed out: the deadline check above decides
  char buffer[4096];
  auto n = running.reader.read(buffer);
  if (!n) {
    ADD_FAILURE() << "read failed: " << n.error().text();
    return false;
  }
  // Zero bytes is end of file, which includes the EIO that Reader::read turns into zero once the
  // child side has closed.
  if (*n == 0) return false;
  out.append(buffer, *n);
  return true;
}

}  // namespace

// Reads until end of file or kPatience runs out, then drops every '\r' so callers compare against
// plain line-feed text.
std::string read_to_end(Running& running) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (read_chunk(running, out, deadline)) {
  }
  return without_carriage_returns(out);
}

std::string read_until(Running& running, const std::string& marker) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The marker is looked for in the text without carriage returns, so a '\r' inside the received
  // bytes cannot hide it; the loop stops on a match, at end of file or at the deadline.
  while (without_carriage_returns(out).find(marker) == std::string::npos &&
         read_chunk(running, out, deadline)) {
  }
  return without_carriage_returns(out);
}

// Asks try_wait every 10 ms until kPatience has passed; an error or timeout is recorded as a test
// failure and gives no status.
std::optional<pty::ExitStatus> wait_for_exit(pty::Child& child) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child.try_wait();
    if (!status) {
      ADD_FAILURE() << "try_wait failed: " << status.error().text();
      return std::nullopt;
    }
    if (*status) return *status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "child did not end in time";
  return std::nullopt;
}

std::string output_of(const pty::CommandSpec& command, pty::Size size) {
  Running running = start(command, size);
  std::string out = read_to_end(running);
  // The exit status is not used here, but waiting reaps the child before returning.
  wait_for_exit(running.child);
  return out;
}

// Gives the spawn error text, or an empty text when the spawn succeeded, in which case the child
// is waited for first.
std::string spawn_error(const pty::CommandSpec& command) {
  auto pair = pty::open_pty({});
  if (!pair) return "open_pty failed: " + pair.error();
  auto child = pty::spawn(pair->slave, command);
  if (child) {
    pair->slave.fd.reset();
    wait_for_exit(*child);
    return "";
  }
  return child.error();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pty-test-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX in place, which is why the pattern's own buffer is
  // passed.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The canonical form, so that it compares equal to what `pwd -P` prints.
  path_ = std::filesystem::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write_file(const std::string& name, const std::string& content,
                                unsigned mode) {
  std::string file = path_ + "/" + name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(file.c_str(), mode);
  return file;
}

std::string TempDir::make_dir(const std::string& name) {
  std::string dir = path_ + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

// Changes this process's environment, which spawn copies at the time it is called; a value of
// nullopt unsets the name, and the destructor restores the earlier value or unsets it again.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* current = ::getenv(name)) saved_ = current;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace pty_test
