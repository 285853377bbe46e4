// Test side of the host: runs build/bin/terminal-host on pipes, sends command lines and reads
// event lines, which a small JSON reader of its own turns into values.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace testhost {

// A JSON value as the events use them. Integers are kept exactly.
struct Json {
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> value;

  // Member lookup; a missing member (or a non-object) gives a null value.
  const Json& operator[](std::string_view key) const;
  const Json& operator[](std::size_t index) const;
  bool has(std::string_view key) const;
  const std::string& str() const;
  std::int64_t num() const;
  bool boolean() const;
  const Array& array() const;
  const Object& object() const;
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
};

// Parses one JSON text; nullopt when it is not valid JSON.
std::optional<Json> parse_json(std::string_view text);

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);  // lenient: the tests only decode valid text

// JSON string literal for `s` (quotes included).
std::string quote(std::string_view s);
// {"type":"start",...} for the given program and arguments.
std::string start_command(const std::string& program, const std::vector<std::string>& args,
                          std::uint64_t columns = 80, std::uint64_t lines = 24,
                          const std::string& cwd = "/");
std::string input_command(std::string_view bytes);

struct ExitStatus {
  bool exited = false;  // false: killed by a signal
  int code = 0;         // exit code, or the signal number
};

class HostProcess {
 public:
  // `env` entries ("NAME=value") replace or extend this process's environment; names listed in
  // `unset` are removed. `niceness` is added to terminal-host's scheduling niceness (and so to
  // its child's).
  explicit HostProcess(std::vector<std::string> env = {}, std::vector<std::string> unset = {},
                       int niceness = 0);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void send(std::string_view line);       // appends the line feed
  void send_raw(std::string_view bytes);  // exactly these bytes
  // Writes what terminal-host's input pipe takes now, without waiting; returns how much.
  std::size_t offer(std::string_view bytes);
  void close_stdin();
  // Closes the end of terminal-host's standard output that this side reads, as a host that died.
  void close_stdout();
  void send_signal(int number);
  // Waits until terminal-host's output pipe holds at least `bytes` unread bytes (so a writer
  // that has more to say is blocked on it); false when that did not happen within `timeout`.
  bool wait_unread(std::size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Next event line, parsed; nullopt on timeout or at end of output. A line that is not JSON
  // fails the calling test.
  std::optional<Json> next_event(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The next raw output line (without its line feed); nullopt on timeout or end of output.
  std::optional<std::string> next_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads events until one of type `type` arrives; the ones before it go to `skipped`.
  std::optional<Json> wait_for(std::string_view type, std::vector<Json>* skipped = nullptr,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Every event until standard output ends.
  std::vector<Json> read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits for the process to end.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // its standard input
  int out_ = -1;  // its standard output
  std::string buffered_;
  bool out_ended_ = false;
  std::optional<ExitStatus> status_;
};

// Processes that keep every core busy for as long as this object lives.
class CpuHogs {
 public:
  explicit CpuHogs(int per_core);
  ~CpuHogs();
  CpuHogs(const CpuHogs&) = delete;
  CpuHogs& operator=(const CpuHogs&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Whether process `pid` is gone (or only a zombie waiting to be reaped).
bool process_gone(pid_t pid);

// Resident memory of `pid` in KiB: its peak (VmHWM) or its current size (VmRSS); -1 when it
// cannot be read.
long memory_kib(pid_t pid, std::string_view field = "VmRSS");

// Output bytes of all output events in `events`, concatenated.
std::string output_bytes(const std::vector<Json>& events);
// Types of the events, in order.
std::vector<std::string> event_types(const std::vector<Json>& events);

// Path of a helper program built beside the tests.
std::string helper(const std::string& name);

}  // namespace testhost
