// Standard output as the engine's event sink.
#include "stdout_sink.hpp"

#include <cerrno>

#include "termination.hpp"

namespace host {

void StdoutSink::write(const Event& event) {
  line_.clear();
  serialize_event(line_, event);
  write_line_or_end();
}

void StdoutSink::write_output(std::string_view bytes) {
  line_.clear();
  serialize_output_event(line_, bytes);
  write_line_or_end();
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
