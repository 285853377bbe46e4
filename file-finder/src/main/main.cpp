// Entry of file-finder: reads the command line, indexes the workspace, then answers requests
// from standard input on standard output until "X" or the end of the input; after "W", keeps
// the index current between requests.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/protocol.hpp"
#include "main/scan.hpp"
#include "main/search.hpp"
#include "main/watch.hpp"
#include "text/unicode.hpp"

namespace {

[[noreturn]] void fatal(std::string_view what, int error) {
  std::string msg = "file-finder: ";
  msg.append(what);
  if (error != 0) {
    msg.append(": ");
    msg.append(std::strerror(error));
    msg.append(" (os error ");
    msg.append(std::to_string(error));
    msg.append(")");
  }
  msg.push_back('\n');
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, msg.data(), msg.size());
  std::_Exit(1);
}

// Standard output is line-buffered: every complete line goes out with its own write, so the
// host sees the first hits of a long reply before the last ones. A failed write is fatal.
class LineWriter {
 public:
  void line(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        fatal("writing to standard output failed", errno);
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Writes every complete line of `text` (all of it ends in LF here).
  void lines(std::string_view text) {
    while (!text.empty()) {
      const std::size_t lf = text.find('\n');
      const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
      line(text.substr(0, end));
      text.remove_prefix(end);
    }
  }
};

// Reads standard input in chunks and hands out one line at a time.
class LineReader {
 public:
  // The next complete line already read (at the end of the input, the rest); absent when more
  // must be read first.
  std::optional<std::string_view> take() {
    std::string_view rest(buffer_.data() + consumed_, buffer_.size() - consumed_);
    const std::size_t before = rest.size();
    auto line = ff::next_line(rest, at_end_);
    if (line) consumed_ += before - rest.size();
    return line;
  }

  // Reads once more. The end of the input and a failed read both end the input.
  void fill() {
    if (consumed_ > 0) {
      buffer_.erase(0, consumed_);
      consumed_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    ssize_t n;
    do {
      n = ::read(STDIN_FILENO, buffer_.data() + old, kChunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) at_end_ = true;
  }

  bool at_end() const { return at_end_; }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  std::string buffer_;
  std::size_t consumed_ = 0;
  bool at_end_ = false;
};

#ifdef FF_TEST_HOOKS
// The test build takes limits below the system's from the words after the excluded names, so
// that tests can drive a full event queue and running out of watches, and notes on standard
// error when it walks the whole tree again.
struct TestHooks {
  ff::WatchLimits limits;
  bool report_rescans = false;
};

TestHooks read_test_hooks(int argc, char** argv) {
  TestHooks hooks;
  for (int i = 3; i < argc; ++i) {
    const std::string_view word = argv[i];
    auto value = [&](std::string_view key) -> std::optional<std::size_t> {
      if (!word.starts_with(key)) return std::nullopt;
      return static_cast<std::size_t>(std::stoull(std::string(word.substr(key.size()))));
    };
    if (auto n = value("--max-watches=")) hooks.limits.max_watches = *n;
    if (auto n = value("--max-queued-events=")) hooks.limits.max_queued_events = *n;
    if (word == "--report-rescans") hooks.report_rescans = true;
  }
  return hooks;
}
#endif

// Writes what a step of watch mode has to tell: the new count when the index changed (always
// after W), and why watching stopped when it did.
void report(LineWriter& out, const ff::Watcher::Outcome& outcome, std::size_t count, bool always) {
  std::string reply;
  if (outcome.changed || always) {
    ff::append_update_line(reply, count);
    out.line(reply);
  }
  if (outcome.stopped) {
    reply.clear();
    ff::append_error_line(reply, "watching stopped: " + *outcome.stopped);
    out.line(reply);
  }
}

int run(int argc, char** argv) {
  // A closed pipe must show up as a failed write, not end the process by signal.
  std::signal(SIGPIPE, SIG_IGN);

  for (int i = 0; i < argc && i < 3; ++i)
    if (!ff::text::is_valid_utf8(argv[i])) fatal("command-line argument is not valid UTF-8", 0);

  LineWriter out;
  std::string reply;
  if (argc < 2) {
    ff::append_error_line(reply, ff::kMissingRoot);
    out.lines(reply);
    return 0;
  }
  const std::vector<std::string> excluded =
      argc >= 3 ? ff::split_excluded(argv[2]) : std::vector<std::string>{};
  // The search's summaries are built as the walk appends the entries.
  ff::SearchIndex side;
  ff::Index index =
      ff::build_index(argv[1], excluded, [&side](const ff::Index& grown, std::size_t changed_from) {
        side.update(grown, changed_from);
      });

  ff::append_ready_line(reply, index.size());
  out.lines(reply);

#ifdef FF_TEST_HOOKS
  const TestHooks hooks = read_test_hooks(argc, argv);
  const ff::WatchLimits limits = hooks.limits;
#else
  const ff::WatchLimits limits;
#endif
  std::unique_ptr<ff::Watcher> watcher;  // from the first W on
  // Changes are applied between requests, never during one.
  auto apply_due = [&](bool even_if_early) {
    if (!watcher) return;
    watcher->read_events(ff::Watcher::Clock::now());
    const auto due = watcher->due();
    if (!due || (!even_if_early && *due > ff::Watcher::Clock::now())) return;
    const ff::Watcher::Outcome outcome = watcher->apply();
#ifdef FF_TEST_HOOKS
    if (hooks.report_rescans && outcome.rescanned) {
      [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, "rescan\n", 7);
    }
#endif
    report(out, outcome, index.size(), false);
  };

  LineReader in;
  for (;;) {
    const std::optional<std::string_view> line = in.take();
    if (!line) {
      if (in.at_end()) break;
      // Wait for a request, for events, or for the pending changes to fall due.
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {watcher ? watcher->fd() : -1, POLLIN, 0}};
      int timeout = -1;
      if (watcher) {
        if (const auto due = watcher->due()) {
          const auto left =
              std::chrono::ceil<std::chrono::milliseconds>(*due - ff::Watcher::Clock::now());
          timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
      }
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) break;  // as a failed read: the end of the input
      // Whatever ended the wait, a batch that fell due meanwhile is applied before the next
      // request is read; a wait that timed out ended because one did.
      apply_due(ready == 0);
      if (ready > 0 && fds[0].revents != 0) in.fill();
      continue;
    }
    if (!ff::text::is_valid_utf8(*line)) break;
    ff::Request request = ff::parse_request(*line);
    reply.clear();
    if (std::holds_alternative<ff::Request::Exit>(request.value)) break;
    if (auto* q = std::get_if<ff::Request::Query>(&request.value)) {
      const std::vector<ff::SearchHit> hits = ff::search(index, side, q->text, q->limit);
      for (const ff::SearchHit& hit : hits) {
        reply.clear();
        ff::append_hit_line(reply, hit);
        out.line(reply);
      }
      out.line("D\n");
    } else if (std::holds_alternative<ff::Request::Watch>(request.value)) {
      if (!watcher) watcher = std::make_unique<ff::Watcher>(argv[1], excluded, index, side, limits);
      const ff::Watcher::Outcome outcome = watcher->start();
      report(out, outcome, index.size(), true);
    } else {
      ff::append_error_line(reply, ff::kInvalidCommand);
      out.lines(reply);
    }
    apply_due(false);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fatal("out of memory", 0);
  }
}
