// Test helpers: temporary trees and a piped child process.
#include "fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fixture {
namespace {

// Builds the message from errno as it stands, so it must be called right after the failing call,
// before anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Splits at every '/' and keeps empty pieces: "a//b" gives {"a", "", "b"}, "a/" gives {"a", ""},
// and "" gives {""}. The result is never empty, so the parts.size() - 1 in make_file cannot wrap.
std::vector<std::string> split(std::string_view rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    parts.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Opens (creating as needed) the directories of parts[0 .. n) below root.
int open_dirs(const std::string& root, const std::vector<std::string>& parts, std::size_t n) {
  // Each step opens the next directory from the last one and closes the old descriptor, so no long
  // path is built and at most two descriptors are open. The caller owns the returned descriptor.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open " + root);
  for (std::size_t i = 0; i < n; ++i) {
    // EEXIST is accepted so existing directories are reused; a plain file of that name then fails
    // in the O_DIRECTORY open below.
    if (::mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + parts[i]);
    const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (next < 0) fail("open " + parts[i]);
    fd = next;
  }
  return fd;
}

// Takes ownership of dir_fd and closes it when its level is popped. It empties that directory but
// does not remove it, because the bottom level has no parent on the stack.
void remove_below(int dir_fd) {
  // Iterative: a stack of open directories, each emptied before it is removed.
  struct Level {
    int fd;
    std::string name;  // name in the parent
  };
  std::vector<Level> stack{{dir_fd, ""}};
  while (!stack.empty()) {
    const int fd = stack.back().fd;
    // fdopendir owns the duplicate, and closedir closes only that. fd stays open for the *at calls
    // below.
    DIR* d = ::fdopendir(::dup(fd));
    if (d == nullptr) fail("fdopendir");
    // The duplicate shares its offset with fd, which an earlier visit of this level left at the
    // end of the listing: start again from the first entry.
    ::rewinddir(d);
    std::string subdir;
    std::vector<std::string> files;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // Only the first subdirectory is taken on each pass. After it is removed, the level is
      // listed again and the next one is found. An entry that fstatat cannot read is unlinked as a
      // file.
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        if (subdir.empty()) subdir = name;
      } else {
        files.push_back(name);
      }
    }
    ::closedir(d);
    for (const auto& f : files) ::unlinkat(fd, f.c_str(), 0);
    if (!subdir.empty()) {
      ::fchmodat(fd, subdir.c_str(), 0755, 0);
      const int child =
          ::openat(fd, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) fail("open for removal " + subdir);
      stack.push_back({child, subdir});
      // The child level is processed next. Its parent is listed afresh only after the child is
      // gone.
      continue;
    }
    // Empty now: close it and remove it from its parent.
    const Level done = stack.back();
    stack.pop_back();
    ::close(done.fd);
    // The bottom level has an empty name and no parent here; remove_tree removes it by path.
    if (!stack.empty()) ::unlinkat(stack.back().fd, done.name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

// Uses TMPDIR when it is set and non-empty, otherwise /tmp. mkdtemp fills in the XXXXXX in place.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ff-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
  path_ = tmpl;
}

// Exceptions are swallowed because one leaving a destructor would end the test run.
TempDir::~TempDir() {
  try {
    remove_tree(path_);
  } catch (...) {
  }
}

void remove_tree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A path that cannot be opened, such as one already removed, is skipped quietly.
  if (fd < 0) return;
  remove_below(fd);  // closes fd
  ::rmdir(path.c_str());
}

void make_file(const std::string& root, std::string_view rel) {
  const std::vector<std::string> parts = split(rel);
  // All pieces but the last are directories. The last piece is created empty, and an existing file
  // is left as it is because there is no O_TRUNC.
  const int dir = open_dirs(root, parts, parts.size() - 1);
  const int fd = ::openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail("create " + std::string(rel));
  ::close(fd);
  ::close(dir);
}

void make_dir(const std::string& root, std::string_view rel) {
  const std::vector<std::string> parts = split(rel);
  ::close(open_dirs(root, parts, parts.size()));
}

std::size_t make_deep_tree(const std::string& root, std::size_t depth, std::string_view name,
                           std::string_view file, std::size_t every) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open " + root);
  const std::string n(name);
  const std::string f(file);
  std::size_t files = 0;
  // Example: depth 5 and every 2 put files at levels 2, 4 and 5, and the function returns 3. every
  // must be non-zero, since it is used as a modulus.
  for (std::size_t level = 1; level <= depth; ++level) {
    if (::mkdirat(fd, n.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir deep");
    const int next = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (next < 0) fail("open deep");
    fd = next;
    if (level % every == 0 || level == depth) {
      const int ffd = ::openat(fd, f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (ffd < 0) fail("create deep file");
      ::close(ffd);
      ++files;
    }
  }
  ::close(fd);
  return files;
}

std::string finder_binary() { return std::string(TW_BIN_DIR) + "/file-finder"; }
std::string finder_test_hooks_binary() {
  return std::string(TW_BIN_DIR) + "/file-finder-test-hooks";
}

// The pipes are close-on-exec, so only the copies that dup2 places on descriptors 0 to 2 survive
// into the finder. If chdir, dropping privileges or execv fails, the child exits with 127, which
// wait() reports.
Process::Process(const std::vector<std::string>& args, const std::string& cwd, bool unprivileged) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    fail("pipe");
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    constexpr uid_t kNobody = 65534;
    // Groups are cleared and the group is changed before setuid, because afterwards the process
    // can no longer change them. This applies only when the effective user is 0.
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(127);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // argv[0] names the program: the finder, or its build with test hooks.
    const std::string program =
        args[0] == "file-finder-test-hooks" ? finder_test_hooks_binary() : finder_binary();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps the write end of the child's input and the read ends of its output and error.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Our own writes to a finished child must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
}

// Closing input gives the child end-of-file. If it is still running, it is killed and then reaped.
// After wait(), pid_ is -1 and none of this runs.
Process::~Process() {
  close_input();
  close_output();
  if (err_ >= 0) ::close(err_);
  if (pid_ > 0) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
}

// Loops over partial writes and retries EINTR. With SIGPIPE ignored, a write to an exited child
// fails with an error, and the rest of the bytes are dropped.
void Process::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the child is gone; what it wrote tells the test the rest
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Process::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Process::close_output() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

std::optional<std::string> Process::read_line() {
  for (;;) {
    const std::size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf + 1);
      buffer_.erase(0, lf + 1);
      return line;
    }
    // A guard against a hung child, not a timing requirement.
    pollfd p{out_, POLLIN, 0};
    // 120000 ms is two minutes. Both a timeout and a poll error throw.
    if (::poll(&p, 1, 120000) <= 0) throw std::runtime_error("no output from the finder");
    char chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of output and read errors both end the stream. A last piece without an LF is returned
    // once, and nullopt follows.
    if (n <= 0) {
      if (buffer_.empty()) return std::nullopt;
      std::string rest = std::move(buffer_);
      buffer_.clear();
      return rest;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string Process::read_rest() {
  std::string all;
  while (auto line = read_line()) all += *line;
  return all;
}

std::string Process::read_stderr() {
  std::string all;
  char chunk[4096];
  // There is no timeout here. This returns only when every writer of the error pipe has closed it,
  // normally when the child exits.
  for (;;) {
    const ssize_t n = ::read(err_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

void Process::pause() {
  if (::kill(pid_, SIGSTOP) != 0) fail("kill");
  int status = 0;
  // WUNTRACED makes waitpid report the stop, so the child is known to be stopped when this
  // returns.
  if (::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) fail("waitpid");
}

void Process::resume() {
  if (::kill(pid_, SIGCONT) != 0) fail("kill");
}

ExitStatus Process::wait() {
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) fail("waitpid");
  // Marks the child as reaped so the destructor neither kills it nor waits on it again. code stays
  // -1 when a signal ended it.
  pid_ = -1;
  ExitStatus s;
  s.exited = WIFEXITED(status);
  s.code = s.exited ? WEXITSTATUS(status) : -1;
  return s;
}

}  // namespace fixture
