// Event lines: compact JSON serialisation (frames included) and the single write of each line.
#include "event.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base64.hpp"
#include "json/json.hpp"

namespace host {
namespace {

// Writes a literal without its terminating zero.
template <std::size_t N>
char* put(char* out, const char (&literal)[N]) {
  std::memcpy(out, literal, N - 1);
  return out + N - 1;
}

// Writes a literal (a member's key and what comes before it) and a number after it.
template <std::size_t N>
char* put_number(char* out, const char (&literal)[N], std::uint64_t value) {
  return json::write_unsigned(put(out, literal), value);
}

// The longest colour form: {"kind":"indexed","value":65535} or
// {"kind":"rgb","value":[255,255,255]}.
constexpr std::size_t kMaxColorSize = 40;
// The longest span object with its leading comma, without a link.
constexpr std::size_t kMaxSpanSize = 64 + 2 * json::kMaxIntegerSize + 2 * kMaxColorSize + 8;
// The longest cursor and modes members.
constexpr std::size_t kMaxStatesSize = 256;

constexpr std::string_view kShapeNames[] = {"block", "underline", "bar"};
constexpr std::string_view kTrackingNames[] = {"none", "x10", "normal", "button", "any"};
constexpr std::string_view kEncodingNames[] = {"default", "utf8", "sgr", "urxvt"};

char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

template <std::size_t N>
char* put_boolean(char* out, const char (&literal)[N], bool value) {
  return put_text(put(out, literal), value ? "true" : "false");
}

char* write_cursor(char* out, const CursorState& cursor) {
  out = put_boolean(out, R"(,"cursor":{"visible":)", cursor.visible);
  out = put(out, R"(,"shape":")");
  out = put_text(out, kShapeNames[static_cast<int>(cursor.shape)]);
  out = put_boolean(out, R"(","blinking":)", cursor.blinking);
  *out++ = '}';
  return out;
}

char* write_modes(char* out, const ModesState& modes) {
  out = put_boolean(out, R"(,"modes":{"application_cursor":)", modes.application_cursor);
  out = put_boolean(out, R"(,"application_keypad":)", modes.application_keypad);
  out = put_boolean(out, R"(,"bracketed_paste":)", modes.bracketed_paste);
  out = put(out, R"(,"mouse_tracking":")");
  out = put_text(out, kTrackingNames[static_cast<int>(modes.mouse_tracking)]);
  out = put(out, R"(","mouse_encoding":")");
  out = put_text(out, kEncodingNames[static_cast<int>(modes.mouse_encoding)]);
  out = put_boolean(out, R"(","focus_events":)", modes.focus_events);
  out = put_boolean(out, R"(,"alternate_scroll":)", modes.alternate_scroll);
  *out++ = '}';
  return out;
}

char* write_color(char* out, const Color& color) {
  switch (color.kind) {
    case Color::Kind::Named:
      out = put_number(out, R"({"kind":"named","value":)", color.value);
      break;
    case Color::Kind::Indexed:
      out = put_number(out, R"({"kind":"indexed","value":)", color.value);
      break;
    case Color::Kind::Rgb:
      out = put_number(out, R"({"kind":"rgb","value":[)", color.rgb[0]);
      *out++ = ',';
      out = json::write_unsigned(out, color.rgb[1]);
      *out++ = ',';
      out = json::write_unsigned(out, color.rgb[2]);
      *out++ = ']';
      break;
  }
  *out++ = '}';
  return out;
}

// A frame has thousands of small members, so it is written through a pointer into room made
// once for the longest possible form, and the string is cut to what was written.
void append_frame(std::string& out, const Frame& frame) {
  std::size_t bound = 256 + 7 * json::kMaxIntegerSize + json::max_string_size(frame.text.size()) +
                      frame.spans.size() * kMaxSpanSize + kMaxStatesSize;
  if (!frame.links.empty()) {
    for (const Span& span : frame.spans) {
      if (span.link != 0) bound += 16 + json::max_string_size(frame.links[span.link - 1].size());
    }
  }
  const std::size_t old_size = out.size();
  out.resize_and_overwrite(old_size + bound, [&](char* data, std::size_t) {
    char* p = data + old_size;
    p = put_number(p, R"({"columns":)", frame.columns);
    p = put_number(p, R"(,"lines":)", frame.lines);
    p = put(p, R"(,"text":)");
    p = json::write_string(p, frame.text);
    p = put(p, R"(,"spans":[)");
    bool first = true;
    for (const Span& span : frame.spans) {
      if (!first) *p++ = ',';
      first = false;
      p = put_number(p, R"({"start":)", span.start);
      p = put_number(p, R"(,"length":)", span.length);
      p = put(p, R"(,"foreground":)");
      p = write_color(p, span.foreground);
      p = put(p, R"(,"background":)");
      p = write_color(p, span.background);
      p = put_number(p, R"(,"flags":)", span.flags);
      if (span.link != 0) {
        p = put(p, R"(,"link":)");
        p = json::write_string(p, frame.links[span.link - 1]);
      }
      *p++ = '}';
    }
    p = put_number(p, R"(],"cursor_row":)", frame.cursor_row);
    p = put_number(p, R"(,"cursor_column":)", frame.cursor_column);
    p = put_number(p, R"(,"display_offset":)", frame.display_offset);
    p = put_number(p, R"(,"history_size":)", frame.history_size);
    p = put_boolean(p, R"(,"alt_screen":)", frame.alt_screen);
    if (frame.cursor) p = write_cursor(p, *frame.cursor);
    if (frame.modes) p = write_modes(p, *frame.modes);
    *p++ = '}';
    return static_cast<std::size_t>(p - data);
  });
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang 16 does not deduce aggregates by itself

}  // namespace

void serialize_event(std::string& out, const Event& event) {
  std::visit(Overloaded{
                 [&](const Event::Ready& ready) {
                   out.append(R"({"type":"ready")");
                   if (ready.features) {
                     out.append(R"(,"features":[)");
                     bool first = true;
                     for (std::size_t i = 0; i < std::size(kFeatureNames); ++i) {
                       if (!ready.features->has(static_cast<Feature>(i))) continue;
                       if (!first) out.push_back(',');
                       first = false;
                       json::append_string(out, kFeatureNames[i]);
                     }
                     out.push_back(']');
                   }
                   out.push_back('}');
                 },
                 [&](const Event::Output& output) {
                   out.append(R"({"type":"output","data":)");
                   json::append_string(out, output.data);
                   out.push_back('}');
                 },
                 [&](const Event::FrameEvent& frame) {
                   out.append(R"({"type":"frame","frame":)");
                   append_frame(out, *frame.frame);
                   out.push_back('}');
                 },
                 [&](const Event::Exit& exit) {
                   out.append(R"({"type":"exit","code":)");
                   json::append_integer(out, exit.code);
                   out.push_back('}');
                 },
                 [&](const Event::Error& error) {
                   out.append(R"({"type":"error","message":)");
                   json::append_string(out, error.message);
                   out.push_back('}');
                 },
                 [&](const Event::Title& title) {
                   out.append(R"({"type":"title","title":)");
                   json::append_string(out, title.title);
                   out.push_back('}');
                 },
                 [&](const Event::Bell&) { out.append(R"({"type":"bell"})"); },
                 [&](const Event::Cwd& cwd) {
                   out.append(R"({"type":"cwd","uri":)");
                   json::append_string(out, cwd.uri);
                   out.push_back('}');
                 },
                 [&](const Event::Clipboard& clipboard) {
                   out.append(R"({"type":"clipboard","data":")");
                   base64_encode_to(out, clipboard.bytes);
                   out.append(R"("})");
                 },
             },
             event.value);
}

void serialize_output_event(std::string& out, std::string_view bytes) {
  // Base64 text never holds a character that JSON escapes, so it goes between the quotes as
  // it is encoded.
  out.append(R"({"type":"output","data":")");
  base64_encode_to(out, bytes);
  out.append(R"("})");
}

namespace {

// Kept between calls so that a steady stream of events costs no allocation.
std::string& line_buffer() {
  thread_local std::string line;
  line.clear();
  return line;
}

}  // namespace

// The whole line goes out through write(2) directly: nothing is buffered, so nothing needs
// flushing, and a short write only continues where it stopped.
int write_line(std::string& line, bool (*stop)()) {
  line.push_back('\n');
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(1, data, left);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
        if (stop && stop()) return EINTR;
        if (error == EINTR) continue;
        // A non-blocking descriptor inherited from the host: a full pipe is not a failure,
        // wait until the host has read some of it.
        pollfd p{1, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return error;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
    // A signal may also cut a write short instead of failing it.
    if (left > 0 && stop && stop()) return EINTR;
  }
  return 0;
}

void die_writing(int error) {
  std::string message = "failed printing to stdout: ";
  message += std::strerror(error);
  message += " (os error " + std::to_string(error) + ")\n";
  // Best effort: standard error may be gone as well.
  [[maybe_unused]] ssize_t ignored = ::write(2, message.data(), message.size());
  // Immediate exit: the detached reader threads may still be running.
  std::_Exit(1);
}

void write_event(const Event& event) {
  std::string& line = line_buffer();
  serialize_event(line, event);
  if (int error = write_line(line)) die_writing(error);
}

void write_output_event(std::string_view bytes) {
  std::string& line = line_buffer();
  serialize_output_event(line, bytes);
  if (int error = write_line(line)) die_writing(error);
}

}  // namespace host
