// Spawning a command on the slave side of a pseudo-terminal. Environment, working directory and
// program path are all worked out before forking, so that every failure comes back as a text
// and the forked child only makes async-signal-safe calls.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pty/pty.hpp"

extern char** environ;

namespace pty {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

const std::string* lookup(const Environment& env, std::string_view name) {
  for (const auto& [key, value] : env) {
    if (key == name) return &value;
  }
  return nullptr;
}

void assign(Environment& env, const std::string& name, const std::string& value) {
  for (auto& [key, current] : env) {
    if (key == name) {
      current = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

// This process's environment as it is right now. Entries without '=' are not settings and
// nothing could look them up, so they are left out; of repeated names the first one counts,
// as it does for getenv().
Environment inherited_environment() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name(text.substr(0, equals));
    if (lookup(env, name) != nullptr) continue;
    env.emplace_back(std::move(name), std::string(text.substr(equals + 1)));
  }
  return env;
}

struct UserRecord {
  std::string shell;
  std::string home;
};

// The current user's entry in the user database: a record, no record (the user is unknown),
// or the error number of a lookup that failed.
std::expected<std::optional<UserRecord>, int> current_user() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
  for (;;) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && size < (1u << 20)) {
      size *= 2;
      continue;
    }
    if (rc == EINTR) continue;
    // glibc and others report an unknown user with one of these instead of a null result.
    if (rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) return std::nullopt;
    if (rc != 0) return std::unexpected(rc);
    if (found == nullptr) return std::nullopt;
    return UserRecord{entry.pw_shell != nullptr ? entry.pw_shell : "",
                      entry.pw_dir != nullptr ? entry.pw_dir : ""};
  }
}

enum class FileKind { kMissing, kDirectory, kNotExecutable, kExecutable, kUnknown };

struct FileCheck {
  FileKind kind;
  int error = 0;  // for kUnknown: why the file could not be examined
};

FileCheck check_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {FileKind::kMissing};
    return {FileKind::kUnknown, errno};
  }
  if (S_ISDIR(st.st_mode)) return {FileKind::kDirectory};
  // execve needs a regular file with execute permission for the effective ids.
  if (!S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    return {FileKind::kNotExecutable};
  }
  return {FileKind::kExecutable};
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `relative` seen from `dir`; an absolute `relative` stays as it is.
std::string join(const std::string& dir, const std::string& relative) {
  if (relative.starts_with('/') || dir.empty()) return relative;
  if (dir.ends_with('/')) return dir + relative;
  return dir + "/" + relative;
}

// The base environment: this process's, with SHELL added from the user database when absent.
Environment base_environment() {
  Environment env = inherited_environment();
  if (lookup(env, "SHELL") == nullptr) {
    std::string shell = "/bin/sh";
    if (auto user = current_user(); user && *user && !(*user)->shell.empty() &&
                                    check_file((*user)->shell).kind == FileKind::kExecutable) {
      shell = (*user)->shell;
    }
    env.emplace_back("SHELL", std::move(shell));
  }
  return env;
}

std::expected<std::string, std::string> working_directory(const std::string& requested,
                                                          const Environment& env) {
  if (is_directory(requested)) return requested;
  // An empty HOME names no directory either, so it does not stop the search.
  if (const std::string* home = lookup(env, "HOME"); home != nullptr && !home->empty()) {
    return *home;
  }
  auto user = current_user();
  if (!user) return std::unexpected(std::string("failed to resolve home dir"));
  if (*user && !(*user)->home.empty()) return (*user)->home;
  return std::string("/");
}

bool is_path(const std::string& program) {
  return program == "." || program == ".." || program.find('/') != std::string::npos;
}

// Resolves the program to the path handed to execve, which runs after the child has changed
// into `cwd`: relative results are relative to `cwd`, and are checked here as seen from it.
std::expected<std::string, std::string> resolve_program(const std::string& program,
                                                        const std::string& cwd,
                                                        const Environment& env) {
  const std::string prefix = "Unable to spawn " + program;
  if (program.empty()) return std::unexpected(prefix + " because it does not exist");

  // A name with a slash anywhere is a path: absolute, or relative to the working directory
  // (whether it starts with "./", "../" or a plain directory name), never searched in PATH.
  if (is_path(program)) {
    FileCheck check = check_file(join(cwd, program));
    switch (check.kind) {
      case FileKind::kExecutable:
        return program;
      case FileKind::kMissing:
        return std::unexpected(prefix + " because it does not exist");
      case FileKind::kDirectory:
        return std::unexpected(prefix + " because it is a directory");
      case FileKind::kNotExecutable:
        return std::unexpected(prefix + " because it is not executable");
      case FileKind::kUnknown:
        return std::unexpected(prefix +
                               " because it cannot be examined: " + OsError{check.error}.text());
    }
  }

  const std::string* search_path = lookup(env, "PATH");
  if (search_path == nullptr) {
    return std::unexpected(prefix + " because:\nUnable to resolve the PATH");
  }
  std::vector<std::string> reasons;
  std::string_view rest = *search_path;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry stands for the working directory.
    std::string candidate = dir.empty() ? "./" + program : join(dir, program);
    std::string seen = join(cwd, candidate);
    FileCheck check = check_file(seen);
    switch (check.kind) {
      case FileKind::kExecutable:
        return candidate;
      case FileKind::kMissing:
        break;
      case FileKind::kDirectory:
        reasons.push_back(seen + " is a directory");
        break;
      case FileKind::kNotExecutable:
        reasons.push_back(seen + " is not executable");
        break;
      case FileKind::kUnknown:
        reasons.push_back(seen + " cannot be examined: " + OsError{check.error}.text());
        break;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  reasons.push_back("No viable candidates found in PATH \"" + *search_path + "\"");
  std::string text = prefix + " because:";
  for (const std::string& reason : reasons) text += "\n" + reason;
  return std::unexpected(text);
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool command_has_nul(const CommandSpec& command) {
  if (has_nul(command.program) || has_nul(command.cwd)) return true;
  if (std::ranges::any_of(command.args, has_nul)) return true;
  return std::ranges::any_of(command.env, [](const auto& setting) {
    return has_nul(setting.first) || has_nul(setting.second);
  });
}

// Everything the child needs, laid out before forking: the child must not allocate.
struct Launch {
  std::string path;
  std::string cwd;
  std::vector<std::string> argv_storage;
  std::vector<std::string> envp_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The step of the child's set-up that failed, sent to the parent with the error number.
enum class Step : int { kSession, kControllingTerminal, kStandardStreams, kDirectory, kExec };

struct ChildFailure {
  Step step;
  int error;
};

// The signals whose handling the child gets back to the default: the ones a parent commonly
// catches or ignores (this process ignores SIGPIPE, for one). Ignored dispositions survive
// execve, caught ones fall back to the default there anyway.
constexpr int kDefaultSignals[] = {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGPIPE};

// Any other signal this process ignores would stay ignored across execve. The C library's
// sigaction() refuses the signals it reserves for itself, and a runtime (a sanitizer, for one)
// may have set those to ignored behind its back, so ask the kernel directly. Async-signal-safe.
void reset_other_ignored_signals() {
  struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
  };
  for (int signal = 1; signal <= 64; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    KernelSigaction current{};
    if (::syscall(SYS_rt_sigaction, signal, nullptr, &current, sizeof(std::uint64_t)) != 0)
      continue;
    if (current.handler != SIG_IGN) continue;
    KernelSigaction reset{};
    reset.handler = SIG_DFL;
    ::syscall(SYS_rt_sigaction, signal, &reset, nullptr, sizeof(std::uint64_t));
  }
}

void close_from(unsigned first, unsigned last, long open_max) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  // Kernels without close_range: close one by one up to the descriptor limit.
  long end = std::min<long>(static_cast<long>(last), open_max - 1);
  for (long fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
}

// Runs in the forked child: only async-signal-safe calls from here to execve.
[[noreturn]] void run_child(const Launch& launch, int slave, int report, long open_max) {
  auto fail = [report](Step step) {
    ChildFailure failure{step, errno};
    ssize_t ignored = ::write(report, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
  };

  if (::setsid() < 0) fail(Step::kSession);
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) fail(Step::kControllingTerminal);
  for (int target = 0; target <= 2; ++target) {
    if (::dup2(slave, target) < 0) fail(Step::kStandardStreams);
  }

  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal : kDefaultSignals) ::sigaction(signal, &default_action, nullptr);
  reset_other_ignored_signals();

  // Nothing but the standard streams goes to the program. The report pipe closes on exec by
  // itself and must stay open until then.
  unsigned report_fd = static_cast<unsigned>(report);
  close_from(3, report_fd - 1, open_max);
  close_from(report_fd + 1, ~0U, open_max);

  if (::chdir(launch.cwd.c_str()) < 0) fail(Step::kDirectory);

  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  ::execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
  fail(Step::kExec);
  ::_exit(127);  // not reached: fail() exits
}

std::string failure_text(const ChildFailure& failure, const CommandSpec& command,
                         const Launch& launch) {
  std::string cause = OsError{failure.error}.text();
  switch (failure.step) {
    case Step::kSession:
      return "failed to start a new session for the child: " + cause;
    case Step::kControllingTerminal:
      return "failed to make the pseudo-terminal the child's controlling terminal: " + cause;
    case Step::kStandardStreams:
      return "failed to connect the child's standard streams: " + cause;
    case Step::kDirectory:
      return "failed to change the child's working directory to " + launch.cwd + ": " + cause;
    case Step::kExec:
      return "Unable to spawn " + command.program + ": " + cause;
  }
  return "failed to spawn " + command.program + ": " + cause;
}

// A descriptor at 3 or above, close-on-exec, so that setting up the standard streams in the
// child can never overwrite it (and dup2 onto 0..2 always makes a fresh, inheritable copy).
std::expected<Fd, OsError> high_copy(int fd) {
  Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!copy.valid()) return std::unexpected(OsError{errno});
  return copy;
}

}  // namespace

std::expected<Child, std::string> spawn(const Slave& slave, const CommandSpec& command) {
  if (command_has_nul(command)) {
    return std::unexpected("Unable to spawn " + command.program +
                           " because the command contains a NUL byte");
  }

  Environment env = base_environment();
  for (const auto& [name, value] : command.env) assign(env, name, value);

  Launch launch;
  auto cwd = working_directory(command.cwd, env);
  if (!cwd) return std::unexpected(cwd.error());
  launch.cwd = std::move(*cwd);
  auto path = resolve_program(command.program, launch.cwd, env);
  if (!path) return std::unexpected(path.error());
  launch.path = std::move(*path);

  launch.argv_storage.push_back(command.program);
  launch.argv_storage.insert(launch.argv_storage.end(), command.args.begin(), command.args.end());
  for (const auto& [name, value] : env) launch.envp_storage.push_back(name + "=" + value);
  launch.argv = pointers(launch.argv_storage);
  launch.envp = pointers(launch.envp_storage);

  auto setup_failure = [](const OsError& error) {
    return std::unexpected("failed to prepare the child process: " + error.text());
  };
  auto slave_copy = high_copy(slave.fd.get());
  if (!slave_copy) return setup_failure(slave_copy.error());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return setup_failure(OsError{errno});
  Fd report_read(pipe_fds[0]);
  auto report_write = high_copy(pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!report_write) return setup_failure(report_write.error());
  long open_max = ::sysconf(_SC_OPEN_MAX);
  if (open_max < 0) open_max = 1024;

  // No signal handler of this process may run in the child between fork and its own set-up;
  // everything is blocked across the fork and the child clears its mask before execve.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0) run_child(launch, slave_copy->get(), report_write->get(), open_max);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected("failed to fork the child: " + OsError{fork_error}.text());

  report_write->reset();
  slave_copy->reset();

  // The pipe closes on a successful execve: end of file means the program is running.
  ChildFailure failure{};
  std::size_t received = 0;
  auto* bytes = reinterpret_cast<char*>(&failure);
  while (received < sizeof failure) {
    ssize_t n = ::read(report_read.get(), bytes + received, sizeof failure - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  if (received == 0) return Child(pid);

  // The child has exited (or is about to): reap it so it does not linger.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (received < sizeof failure) return std::unexpected("Unable to spawn " + command.program);
  return std::unexpected(failure_text(failure, command, launch));
}

}  // namespace pty
