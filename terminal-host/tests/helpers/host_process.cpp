// The test host: process plumbing, a strict little JSON reader and Base64 for the tests.
#include "host_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testhost {
namespace {

// Shared null returned by reference from both lookup operators when a key or index is missing, so
// callers can chain lookups such as e["a"]["b"] without checks.
const Json kNull{};

// Recursive-descent reader over one string_view with a single cursor pos_; every rule returns
// nullopt on the first bad byte, and document() rejects any text left after the top value.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Json> document() {
    auto v = value(0);
    skip_ws();
    if (!v || pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool eat(char c) {
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Nesting deeper than 200 arrays or objects is refused, which bounds the recursion on hostile or
  // runaway input.
  std::optional<Json> value(int depth) {
    if (depth > 200) return std::nullopt;
    skip_ws();
    if (pos_ >= s_.size()) return std::nullopt;
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      Json::Object obj;
      // An empty object is accepted right after '{'; otherwise the loop needs a key, a colon and a
      // value for each comma, so a trailing comma as in {"a":1,} fails at string().
      if (eat('}')) return Json{std::move(obj)};
      do {
        skip_ws();
        auto key = string();
        if (!key || !eat(':')) return std::nullopt;
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        // Members are kept in text order and duplicate keys are all stored; operator[] then
        // returns the first match.
        obj.emplace_back(std::move(*key), std::move(*v));
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
      return Json{std::move(obj)};
    }
    if (c == '[') {
      ++pos_;
      Json::Array arr;
      if (eat(']')) return Json{std::move(arr)};
      do {
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        arr.push_back(std::move(*v));
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
      return Json{std::move(arr)};
    }
    if (c == '"') {
      auto str = string();
      if (!str) return std::nullopt;
      return Json{std::move(*str)};
    }
    // The words are matched without checking what follows, so "nullx" reads null and then fails
    // the trailing-text check in document().
    if (literal("true")) return Json{true};
    if (literal("false")) return Json{false};
    if (literal("null")) return Json{nullptr};
    return number();
  }

  std::optional<Json> number() {
    std::size_t begin = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    std::size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return std::nullopt;
    // A leading zero must stand alone: "0" and "-0" pass, "01" and "-012" are refused.
    if (s_[digits] == '0' && pos_ - digits > 1) return std::nullopt;
    bool is_float = false;
    if (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      while (pos_ < s_.size() && std::strchr("0123456789.eE+-", s_[pos_]) != nullptr) ++pos_;
    }
    std::string text(s_.substr(begin, pos_ - begin));
    if (is_float) return Json{std::stod(text)};
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    // An integer too large for int64, such as 9223372036854775808, falls back to a double instead
    // of being clamped.
    if (errno == ERANGE) return Json{std::stod(text)};
    return Json{static_cast<std::int64_t>(v)};
  }

  // Encodes one code point as UTF-8 in one to four bytes; for example U+00E9 becomes 0xC3 0xA9 and
  // U+1F600 becomes F0 9F 98 80.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }

  // Reads exactly four hex digits in either case and advances past them; fewer than four remaining
  // bytes or any non-hex digit gives nullopt.
  std::optional<std::uint32_t> hex4() {
    if (pos_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<std::uint32_t>(h - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  }

  std::optional<std::string> string() {
    if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
    ++pos_;
    std::string out;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      // Raw control bytes below 0x20 are invalid inside a JSON string, so a literal newline or tab
      // ends the parse with failure.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;  // must have been escaped
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return std::nullopt;
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          if (*cp >= 0xd800 && *cp < 0xdc00) {
            if (!literal("\\u")) return std::nullopt;
            auto lo = hex4();
            if (!lo || *lo < 0xdc00 || *lo > 0xdfff) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xd800) << 10) + (*lo - 0xdc00);
          }
          put_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // Reaching the end of the text before a closing quote means the string was never terminated.
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Linear search over the members; returns the first value whose key matches, or the shared null
// for a missing key or a value that is not an object.
const Json& Json::operator[](std::string_view key) const {
  if (const auto* obj = std::get_if<Object>(&value)) {
    for (const auto& [k, v] : *obj) {
      if (k == key) return v;
    }
  }
  return kNull;
}

// Out-of-range indexes and values that are not arrays give the shared null rather than throwing.
const Json& Json::operator[](std::size_t index) const {
  if (const auto* arr = std::get_if<Array>(&value); arr && index < arr->size())
    return (*arr)[index];
  return kNull;
}

bool Json::has(std::string_view key) const {
  if (const auto* obj = std::get_if<Object>(&value)) {
    for (const auto& [k, v] : *obj) {
      if (k == key) return true;
    }
  }
  return false;
}

// A type mismatch records a non-fatal test failure and returns an empty string, so the test keeps
// running and reports every wrong field.
const std::string& Json::str() const {
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&value);
  EXPECT_NE(s, nullptr) << "not a string";
  return s ? *s : empty;
}

std::int64_t Json::num() const {
  const auto* n = std::get_if<std::int64_t>(&value);
  EXPECT_NE(n, nullptr) << "not an integer";
  // The fallback -999999 comes back only after a failure has already been recorded for the wrong
  // type.
  return n ? *n : -999999;
}

bool Json::boolean() const {
  const auto* b = std::get_if<bool>(&value);
  EXPECT_NE(b, nullptr) << "not a boolean";
  return b ? *b : false;
}

const Json::Array& Json::array() const {
  static const Array empty;
  const auto* a = std::get_if<Array>(&value);
  EXPECT_NE(a, nullptr) << "not an array";
  return a ? *a : empty;
}

const Json::Object& Json::object() const {
  static const Object empty;
  const auto* o = std::get_if<Object>(&value);
  EXPECT_NE(o, nullptr) << "not an object";
  return o ? *o : empty;
}

std::optional<Json> parse_json(std::string_view text) { return Parser(text).document(); }

// Each full group of three bytes makes four characters; a tail of one or two bytes is padded with
// '=', so "Ma" gives "TWE=" and "M" gives "TQ==".
std::string base64_encode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Bytes are widened through unsigned char first, so bytes at or above 0x80 do not sign-extend
    // into the upper bits.
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const char* p = std::strchr(kAlphabet, c);
    // std::strchr also finds the terminating '\0' of the alphabet, so a NUL byte has to be skipped
    // explicitly; '=' and every character outside the alphabet are ignored.
    if (c == '=' || p == nullptr || c == '\0') continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(p - kAlphabet);
    bits += 6;
    // Six bits arrive per character and a byte is emitted as soon as eight are held, so four
    // characters yield three bytes; bits above the current byte are shifted out of acc over time.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// Builds the start command as one JSON line, with each string passed through quote(), for example
// {"type":"start","cwd":"/","program":"sh","args":["-c","x"],"columns":80,"lines":24}.
std::string start_command(const std::string& program, const std::vector<std::string>& args,
                          std::uint64_t columns, std::uint64_t lines, const std::string& cwd) {
  std::string out = "{\"type\":\"start\",\"cwd\":" + quote(cwd) + ",\"program\":" + quote(program) +
                    ",\"args\":[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back(',');
    out += quote(args[i]);
  }
  out += "],\"columns\":" + std::to_string(columns) + ",\"lines\":" + std::to_string(lines) + "}";
  return out;
}

std::string input_command(std::string_view bytes) {
  return "{\"type\":\"input\",\"data\":\"" + base64_encode(bytes) + "\"}";
}

HostProcess::HostProcess(std::vector<std::string> env, std::vector<std::string> unset,
                         int niceness) {
  // Both pipes carry O_CLOEXEC so no stray copies reach terminal-host; the dup2 calls in the child
  // make descriptors 0 and 1 without that flag, so those two survive execve.
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");

  // The child's environment: ours, minus `unset`, with `env` applied.
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : unset) drop |= name == u;
    // A variable is dropped when it is named in `unset` or when `env` sets the same name, so `env`
    // entries replace rather than duplicate inherited ones.
    for (const auto& set : env) drop |= name == std::string_view(set).substr(0, set.find('='));
    if (!drop) vars.emplace_back(entry);
  }
  for (auto& set : env) vars.push_back(set);
  std::vector<char*> envp;
  // envp points into `vars`, so `vars` must not grow after this loop or the pointers would move.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  // The program path and argv are built before fork so that the child only calls nice, dup2,
  // execve and _exit.
  std::string program = std::string(TW_BIN_DIR) + "/terminal-host";
  char* argv[] = {program.data(), nullptr};

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    errno = 0;
    // nice() may return -1 as a valid new niceness, so failure is detected through errno, which is
    // cleared beforehand; exit code 126 marks a failed nice and 127 a failed execve.
    if (niceness != 0 && nice(niceness) == -1 && errno != 0) _exit(126);
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  // The tests write to a host that may already have ended.
  signal(SIGPIPE, SIG_IGN);
}

HostProcess::~HostProcess() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  // The child is killed and reaped only when wait_exit has not already collected its status, which
  // avoids signalling a reaped, reusable pid.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void HostProcess::send(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  send_raw(bytes);
}

void HostProcess::send_raw(std::string_view bytes) {
  ASSERT_GE(in_, 0) << "standard input already closed";
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // offer() leaves the pipe in non-blocking mode, so a full pipe returns EAGAIN here and the
    // loop waits in poll() for room before retrying.
    if (n < 0 && errno == EAGAIN) {  // after offer(), the pipe does not wait by itself
      pollfd p{in_, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    ASSERT_GT(n, 0) << "writing to terminal-host failed: " << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
}

std::size_t HostProcess::offer(std::string_view bytes) {
  EXPECT_GE(in_, 0) << "standard input already closed";
  // The non-blocking flag is set on the descriptor and stays set for later writes; send_raw copes
  // with that through its EAGAIN branch.
  fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
  ssize_t n = write(in_, bytes.data(), bytes.size());
  if (n < 0) {
    EXPECT_TRUE(errno == EAGAIN || errno == EINTR) << std::strerror(errno);
    return 0;
  }
  return static_cast<std::size_t>(n);
}

void HostProcess::close_stdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void HostProcess::close_stdout() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  // Marking the output ended makes next_line return buffered lines and then nullopt instead of
  // polling a closed descriptor.
  out_ended_ = true;
}

void HostProcess::send_signal(int number) { ::kill(pid_, number); }

// Polls FIONREAD every 5 ms until at least `bytes` bytes are queued; a closed output or a failed
// ioctl returns false at once.
bool HostProcess::wait_unread(std::size_t bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int unread = 0;
    if (out_ < 0 || ::ioctl(out_, FIONREAD, &unread) != 0) return false;
    if (static_cast<std::size_t>(unread) >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::optional<std::string> HostProcess::next_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Complete lines already buffered are returned first, even after the output has ended, so no
    // event is lost when the host exits right after writing.
    auto lf = buffered_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffered_.substr(0, lf);
      buffered_.erase(0, lf + 1);
      return line;
    }
    if (out_ended_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // The poll timeout is the time left until the one deadline, so repeated partial reads do not
    // stretch the wait beyond `timeout`.
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error closes the stream logically; a trailing fragment without a line
    // feed is reported as a test failure, and the loop goes round again to return nullopt.
    if (n <= 0) {
      out_ended_ = true;
      if (!buffered_.empty()) ADD_FAILURE() << "output ended inside a line: " << buffered_;
      continue;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<Json> HostProcess::next_event(std::chrono::milliseconds timeout) {
  auto line = next_line(timeout);
  if (!line) return std::nullopt;
  auto value = parse_json(*line);
  EXPECT_TRUE(value.has_value()) << "not JSON: " << *line;
  if (value) {
    // Every event object must have "type" as its first member; an empty object is compared as ""
    // so it fails too.
    EXPECT_EQ(value->object().empty() ? "" : value->object().front().first, "type") << *line;
  }
  return value;
}

std::optional<Json> HostProcess::wait_for(std::string_view type, std::vector<Json>* skipped,
                                          std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed for each event, so skipped events count against the same
    // overall timeout.
    if (left.count() <= 0) return std::nullopt;
    auto event = next_event(left);
    if (!event) return std::nullopt;
    if ((*event)["type"].str() == type) return event;
    if (skipped) skipped->push_back(std::move(*event));
  }
}

std::vector<Json> HostProcess::read_to_end(std::chrono::milliseconds timeout) {
  std::vector<Json> events;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "terminal-host did not close its output in time";
      return events;
    }
    auto event = next_event(left);
    if (!event) {
      // nullopt from next_event means either a timeout or end of output; only a timeout counts as
      // a failure here.
      if (!out_ended_) ADD_FAILURE() << "terminal-host did not close its output in time";
      return events;
    }
    events.push_back(std::move(*event));
  }
}

std::optional<ExitStatus> HostProcess::wait_exit(std::chrono::milliseconds timeout) {
  // The status is cached because a pid can be reaped only once; later calls and the destructor
  // rely on status_.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      ExitStatus s;
      s.exited = WIFEXITED(raw);
      // For a signal death `code` holds the signal number, for example 9 after SIGKILL, with
      // `exited` false.
      s.code = s.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
      status_ = s;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

CpuHogs::CpuHogs(int per_core) {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // per_core spinners are started for each online core, so per_core 2 on 4 cores forks 8; if
  // sysconf fails, one core is assumed.
  for (long i = 0; i < per_core * std::max(cores, 1L); ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // Never outlive the test, whatever ends it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the test process died before prctl took effect, the child has already been reparented
      // to init and would never get the death signal, so it exits at once.
      if (getppid() == 1) _exit(0);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    // Only successful forks are recorded; a failed fork just leaves fewer spinners.
    if (pid > 0) pids_.push_back(pid);
  }
}

CpuHogs::~CpuHogs() {
  // All spinners are killed first and reaped afterwards, so none keeps spinning while another is
  // being waited for.
  for (pid_t pid : pids_) kill(pid, SIGKILL);
  for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

// A missing /proc entry means the pid is fully gone; otherwise the state letter after the command
// name is checked for 'Z'.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The search runs from the end because the command name in parentheses may itself contain ')';
  // the state letter sits two bytes past the last one.
  auto close_paren = content.rfind(')');
  return close_paren != std::string::npos && content.size() > close_paren + 2 &&
         content[close_paren + 2] == 'Z';
}

long memory_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The field name must be followed directly by ':', so "VmRSS" does not match a longer name
    // that starts with it; std::stol skips the padding and stops before the " kB" unit.
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

std::string output_bytes(const std::vector<Json>& events) {
  std::string out;
  for (const auto& e : events) {
    // Only events of type "output" contribute; their base64 data is decoded and concatenated in
    // event order.
    if (e["type"].str() == "output") out += base64_decode(e["data"].str());
  }
  return out;
}

std::vector<std::string> event_types(const std::vector<Json>& events) {
  std::vector<std::string> types;
  for (const auto& e : events) types.push_back(e["type"].str());
  return types;
}

// Helper programs are found in the build's helper directory under a "host_helper_" prefix, for
// example helper("flood") names host_helper_flood.
std::string helper(const std::string& name) {
  return std::string(TW_HELPER_DIR) + "/host_helper_" + name;
}

}  // namespace testhost
