// Entry of file-finder: reads the command line, indexes the workspace, then answers requests
// from standard input on standard output until "X" or the end of the input.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "main/protocol.hpp"
#include "main/scan.hpp"
#include "main/search.hpp"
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
  // Absent at the end of the input or after a read failure.
  std::optional<std::string_view> next() {
    for (;;) {
      std::string_view rest(buffer_.data() + consumed_, buffer_.size() - consumed_);
      const std::size_t before = rest.size();
      if (auto line = ff::next_line(rest, at_end_)) {
        consumed_ += before - rest.size();
        return line;
      }
      if (at_end_) return std::nullopt;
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
      if (n < 0) return std::nullopt;  // a failed read ends the loop like the end of input
      if (n == 0) at_end_ = true;
    }
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  std::string buffer_;
  std::size_t consumed_ = 0;
  bool at_end_ = false;
};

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
  const ff::Index index =
      ff::build_index(argv[1], excluded, [&side](const ff::Index& grown, std::size_t changed_from) {
        side.update(grown, changed_from);
      });

  ff::append_ready_line(reply, index.size());
  out.lines(reply);

  LineReader in;
  while (auto line = in.next()) {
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
    } else {
      ff::append_error_line(reply, ff::kInvalidCommand);
      out.lines(reply);
    }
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
