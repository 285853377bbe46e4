// Pseudo-terminals and the child processes that run on them, over POSIX.
// Every handle owns its descriptor or process and releases it in its destructor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pty {

// An operating-system error: its number. text() gives "<description> (os error N)".
struct OsError {
  int code = 0;
  std::string text() const;
  // The structured form used inside some spawner messages:
  // Os { code: 2, kind: NotFound, message: "No such file or directory" }
  std::string structured() const;
};

struct Size {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::uint16_t pixel_width = 0;
  std::uint16_t pixel_height = 0;
};

// Clamps a requested dimension to the 1..65535 range the kernel's window size can carry.
std::uint16_t clamp_dimension(std::uint64_t value);

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// Reads the master side. The EIO the master reports once the child side is closed reads as
// end of file (0 bytes).
class Reader {
 public:
  explicit Reader(Fd fd) : fd_(std::move(fd)) {}
  // One read call, no retry (EINTR excepted). 0 means end of file. On a non-blocking master
  // with nothing to read, the error EAGAIN.
  std::expected<std::size_t, OsError> read(std::span<char> buffer);
  // Waits until a read would not block: bytes to read, or the child side closed.
  std::expected<void, OsError> wait_readable();

 private:
  Fd fd_;
};

// Writes into the master side. On release it writes a line feed followed by the terminal's
// end-of-file character (when one is set) and closes.
class Writer {
 public:
  explicit Writer(Fd fd) : fd_(std::move(fd)) {}
  ~Writer();
  Writer(Writer&&) noexcept = default;
  // The writer being replaced is released first (line feed, end-of-file character, close).
  Writer& operator=(Writer&& other) noexcept;
  // Writes every byte (retrying short writes and EINTR).
  std::expected<void, OsError> write_all(std::span<const char> bytes);
  // One write: how many of `bytes` the terminal took, 0 when a non-blocking master has no room.
  std::expected<std::size_t, OsError> write_some(std::span<const char> bytes);
  std::expected<void, OsError> flush();

 private:
  void release() noexcept;

  Fd fd_;
};

struct ExitStatus {
  std::uint32_t code = 0;             // the exit code, or 1 when a signal ended the child
  std::optional<std::string> signal;  // the signal's name ("SIGKILL") when one did
};

// A spawned child process. Never waited for on release.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() = default;
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), status_(std::move(other.status_)) {}
  Child& operator=(Child&&) noexcept;
  pid_t pid() const { return pid_; }
  // Has the child ended? Never waits. The status is remembered once seen.
  std::expected<std::optional<ExitStatus>, OsError> try_wait();
  // SIGHUP; then up to five checks 50 ms apart (the first at once); SIGKILL if still running.
  std::expected<void, OsError> kill();

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

struct CommandSpec {
  std::string program;  // argument 0, resolved as described at spawn()
  std::vector<std::string> args;
  std::string cwd;  // replaced by the home directory when not a directory
  // Settings that override the base environment (this process's environment, with SHELL
  // added from the user database, or /bin/sh, when absent).
  std::vector<std::pair<std::string, std::string>> env;
};

class Master {
 public:
  explicit Master(Fd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // Makes reads and writes of the master return at once instead of waiting. The flag belongs
  // to the open terminal, so every handle cloned from this master shares it.
  std::expected<void, OsError> set_nonblocking();
  // Whether the master has bytes to read or its child side is closed, without reading.
  std::expected<bool, OsError> readable() const;
  // Error text: "failed to ioctl(TIOCSWINSZ): " + the structured OS error.
  std::expected<void, std::string> resize(Size size);
  // An independent reading handle (a duplicated descriptor).
  std::expected<Reader, std::string> try_clone_reader();
  // The writing handle; may be taken once.
  std::expected<Writer, std::string> take_writer();

 private:
  Fd fd_;
  bool writer_taken_ = false;
};

struct Slave {
  Fd fd;
};

struct PtyPair {
  Master master;
  Slave slave;
};

// Error text: "failed to openpty: " + the structured OS error.
std::expected<PtyPair, std::string> open_pty(Size size);

// Spawns `command` on the slave: new session, the slave as controlling terminal and standard
// streams, default handling of SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM and SIGPIPE,
// an empty signal mask, no other inherited descriptors.
// The program is resolved before forking: a name containing '/' (absolute, or relative to the
// working directory, which is the case for "./x", "../x" and also "dir/x") is checked as it
// stands; any other name is searched in the PATH of the child's environment. The working
// directory, when not an existing directory, becomes HOME of the child's environment, else the
// user database's home directory, else "/".
// Error texts: "Unable to spawn <program> because it does not exist" / "... it is a directory" /
// "... it is not executable", "Unable to spawn <program> because:\n<reasons, one a line>" for
// a failed PATH search, "failed to resolve home dir" when the user database lookup fails, and
// "Unable to spawn <program>: <OS error text>" when execve itself fails in the child. A command
// with a NUL byte anywhere is refused, since the byte would cut a string short in the child.
std::expected<Child, std::string> spawn(const Slave& slave, const CommandSpec& command);

}  // namespace pty
