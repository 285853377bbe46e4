// The bytes for the child that its terminal has not taken yet (input from the host and the
// replies the terminal owes the child), kept in the order they were accepted and written as
// the terminal makes room, so that the loop never waits for the child to read.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "event.hpp"

namespace host {

class Session;

// Most bytes that wait for the child. Beyond this a new input (or reply) is refused, unless
// nothing waits at all: one input of any size is always taken.
inline constexpr std::size_t kPendingInputBytes = std::size_t{1} << 20;

class PendingInput {
 public:
  // Where bytes come from: the prefix of the error event when writing them fails.
  enum class Source { Input, Reply };

  // Writes `bytes` after everything already waiting, as far as the terminal takes them now,
  // and keeps the rest. When they do not fit, nothing is kept and an error event says so.
  void submit(Source source, std::string_view bytes, Session& session, EventSink& events);

  // Writes what the terminal takes now. Bytes whose write fails are reported and dropped;
  // those behind them are tried next.
  void flush(Session& session, EventSink& events);

  bool empty() const { return pieces_.empty(); }
  std::size_t size() const { return size_; }
  void clear();

 private:
  struct Piece {
    Source source;
    std::string bytes;
    std::size_t written = 0;
  };

  // Writes from `bytes` what the terminal takes now; false (reported) when the write failed.
  bool write_now(Source source, std::string_view& bytes, Session& session, EventSink& events);

  std::deque<Piece> pieces_;
  std::size_t size_ = 0;  // bytes still to write, over all pieces
};

// The failure text (after the source's prefix) of bytes refused because `waiting` bytes
// already wait for the child.
std::string input_buffer_full(std::size_t waiting);

}  // namespace host
