// The events written to the host, the screen snapshot a frame event carries, and the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command.hpp"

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
  std::uint32_t link = 0;  // 0, or 1 + the index of the run's hyperlink in Frame::links
};

// How the program asked for the cursor to be drawn.
struct CursorState {
  enum class Shape : std::uint8_t { Block, Underline, Bar };
  bool visible = true;
  Shape shape = Shape::Block;
  bool blinking = false;
};

// The input modes a host needs to encode keys, pastes and the mouse itself.
struct ModesState {
  enum class Tracking : std::uint8_t { None, X10, Normal, Button, Any };
  enum class Encoding : std::uint8_t { Default, Utf8, Sgr, Urxvt };
  bool application_cursor = false;
  bool application_keypad = false;
  bool bracketed_paste = false;
  Tracking mouse_tracking = Tracking::None;
  Encoding mouse_encoding = Encoding::Default;
  bool focus_events = false;
  bool alternate_scroll = false;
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
  // Members a host switched on; absent ones are not written.
  std::optional<CursorState> cursor;
  std::optional<ModesState> modes;
  std::vector<std::string> links;  // the URIs spans refer to, valid UTF-8
};

struct Event {
  struct Ready {
    std::optional<Features> features;  // listed when the start asked for features
  };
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
  // Raised by the program's output when the host switched them on; texts are valid UTF-8.
  struct Title {
    std::string title;
  };
  struct Bell {};
  struct Cwd {
    std::string uri;
  };
  struct Clipboard {
    std::string bytes;  // written in Base64
  };
  std::variant<Ready, Output, FrameEvent, Exit, Error, Title, Bell, Cwd, Clipboard> value;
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
  // Between the two, a sink may hold the lines back and write them together at the end (or
  // when many have gathered): fewer writes, for a loop that writes many events at once.
  virtual void begin_batch() {}
  virtual void end_batch() {}
};

}  // namespace host
