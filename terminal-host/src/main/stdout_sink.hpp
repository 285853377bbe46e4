// The program's event sink: every event as one line on standard output. When the process is
// about to end because a line cannot be written, or because a termination signal arrived while
// a write waited for the host, it first runs the clean-up it was given (which ends the child).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "event.hpp"

namespace host {

class StdoutSink final : public EventSink {
 public:
  void set_before_exit(std::function<void()> before_exit) { before_exit_ = std::move(before_exit); }

  void write(const Event& event) override;
  void write_output(std::string_view bytes) override;
  void begin_batch() override {
    batching_ = true;
    line_.clear();
  }
  void end_batch() override;

  // Ends the process as a failed write with `error` does, after the clean-up.
  [[noreturn]] void fail(int error);

 private:
  // Writes the line, or in a batch keeps it and writes what was kept once there is enough.
  void finish_line();
  void write_line_or_end();

  std::string line_;  // kept between events so that a steady stream costs no allocation
  bool batching_ = false;
  std::function<void()> before_exit_;
};

}  // namespace host
