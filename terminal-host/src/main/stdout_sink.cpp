// Standard output as the engine's event sink.
#include "stdout_sink.hpp"

#include <cerrno>

#include "termination.hpp"

namespace host {

namespace {

// Lines of a batch written at once once they reach this much.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

}  // namespace

void StdoutSink::write(const Event& event) {
  if (!batching_) line_.clear();
  serialize_event(line_, event);
  finish_line();
}

void StdoutSink::write_output(std::string_view bytes) {
  if (!batching_) line_.clear();
  serialize_output_event(line_, bytes);
  finish_line();
}

void StdoutSink::finish_line() {
  if (!batching_) {
    write_line_or_end();
    return;
  }
  // The lines of a batch are kept with their line feeds but the last, which the write adds.
  if (line_.size() < kBatchBytes) {
    line_.push_back('\n');
    return;
  }
  write_line_or_end();
  line_.clear();
}

void StdoutSink::end_batch() {
  batching_ = false;
  if (line_.empty()) return;
  line_.pop_back();  // the last line's feed
  write_line_or_end();
  line_.clear();
}

void StdoutSink::write_line_or_end() {
  const int error = write_line(line_, [] { return termination_signal() != 0; });
  if (error == 0) return;
  if (error == EINTR) {
    if (before_exit_) before_exit_();
    end_by_signal(termination_signal());
  }
  fail(error);
}

void StdoutSink::fail(int error) {
  if (before_exit_) before_exit_();
  die_writing(error);
}

}  // namespace host
