// The events written to the host, the screen snapshot a frame event carries, and the writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host {

struct Color {
  enum class Kind : std::uint8_t { Named, Indexed, Rgb };
  Kind kind = Kind::Named;
  std::uint16_t value = 0;  // Named: the number; Indexed: the index
  std::uint8_t rgb[3] = {0, 0, 0};
  friend bool operator==(const Color&, const Color&) = default;
};

struct Span {
  std::uint64_t start = 0;   // UTF-16 code units into Frame::text
  std::uint64_t length = 0;  // UTF-16 code units
  Color foreground;
  Color background;
  std::uint16_t flags = 0;
};

struct Frame {
  std::uint64_t columns = 0;
  std::uint64_t lines = 0;
  std::string text;
  std::vector<Span> spans;
  std::uint64_t cursor_row = 0;
  std::uint64_t cursor_column = 0;
  std::uint64_t display_offset = 0;
  std::uint64_t history_size = 0;
  bool alt_screen = false;
};

struct Event {
  struct Ready {};
  struct Output {
    std::string data;  // Base64 of one chunk
  };
  struct FrameEvent {
    const Frame* frame;  // borrowed for the duration of the write
  };
  struct Exit {
    std::int32_t code = 0;
  };
  struct Error {
    std::string message;
  };
  std::variant<Ready, Output, FrameEvent, Exit, Error> value;
};

// Appends the compact JSON line of `event` (without the line feed) to `out`.
void serialize_event(std::string& out, const Event& event);

// Appends the line of the output event for the raw `bytes` (without the line feed): the same
// text as serialize_event of an Event::Output holding their Base64, encoded in place.
void serialize_output_event(std::string& out, std::string_view bytes);

// Writes `line` and a line feed to standard output in one piece (the line feed is appended to
// `line`), waiting while a non-blocking descriptor is full. Returns 0, or the error number of
// the write that failed. A write interrupted by a signal goes on, unless `stop` (when given)
// says otherwise: then EINTR.
int write_line(std::string& line, bool (*stop)() = nullptr);

// The fatal end of a failed write: "failed printing to stdout: <os error>" on standard error,
// exit status 1.
[[noreturn]] void die_writing(int error);

// Writes one event line to standard output and flushes. A failed write is fatal (die_writing).
void write_event(const Event& event);

// write_event for the output event of `bytes`, with no Base64 string of its own in between.
void write_output_event(std::string_view bytes);

// Where the loop's events go: standard output in the program, a recording in tests.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void write(const Event& event) = 0;
  // The output event of the raw `bytes`.
  virtual void write_output(std::string_view bytes) = 0;
};

}  // namespace host
