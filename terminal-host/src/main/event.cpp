// Event lines: compact JSON serialisation (frames included) and the single write of each line.
#include "event.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "json/json.hpp"

namespace host {
namespace {

void append_color(std::string& out, const Color& color) {
  switch (color.kind) {
    case Color::Kind::Named:
      out.append(R"({"kind":"named","value":)");
      json::append_unsigned(out, color.value);
      break;
    case Color::Kind::Indexed:
      out.append(R"({"kind":"indexed","value":)");
      json::append_unsigned(out, color.value);
      break;
    case Color::Kind::Rgb:
      out.append(R"({"kind":"rgb","value":[)");
      json::append_unsigned(out, color.rgb[0]);
      out.push_back(',');
      json::append_unsigned(out, color.rgb[1]);
      out.push_back(',');
      json::append_unsigned(out, color.rgb[2]);
      out.push_back(']');
      break;
  }
  out.push_back('}');
}

void append_frame(std::string& out, const Frame& frame) {
  // Room for the text (one escape per row break) and a typical span, so that a frame grows
  // the buffer at most once.
  out.reserve(out.size() + frame.text.size() + frame.lines + frame.spans.size() * 128 + 256);
  out.append(R"({"columns":)");
  json::append_unsigned(out, frame.columns);
  out.append(R"(,"lines":)");
  json::append_unsigned(out, frame.lines);
  out.append(R"(,"text":)");
  json::append_string(out, frame.text);
  out.append(R"(,"spans":[)");
  bool first = true;
  for (const Span& span : frame.spans) {
    out.append(first ? R"({"start":)" : R"(,{"start":)");
    first = false;
    json::append_unsigned(out, span.start);
    out.append(R"(,"length":)");
    json::append_unsigned(out, span.length);
    out.append(R"(,"foreground":)");
    append_color(out, span.foreground);
    out.append(R"(,"background":)");
    append_color(out, span.background);
    out.append(R"(,"flags":)");
    json::append_unsigned(out, span.flags);
    out.push_back('}');
  }
  out.append(R"(],"cursor_row":)");
  json::append_unsigned(out, frame.cursor_row);
  out.append(R"(,"cursor_column":)");
  json::append_unsigned(out, frame.cursor_column);
  out.append(R"(,"display_offset":)");
  json::append_unsigned(out, frame.display_offset);
  out.append(R"(,"history_size":)");
  json::append_unsigned(out, frame.history_size);
  out.append(frame.alt_screen ? R"(,"alt_screen":true})" : R"(,"alt_screen":false})");
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang 16 does not deduce aggregates by itself

[[noreturn]] void die_writing(int error) {
  std::string message = "failed printing to stdout: ";
  message += std::strerror(error);
  message += " (os error " + std::to_string(error) + ")\n";
  // Best effort: standard error may be gone as well.
  [[maybe_unused]] ssize_t ignored = ::write(2, message.data(), message.size());
  // Immediate exit: the detached reader threads may still be running.
  std::_Exit(1);
}

}  // namespace

void serialize_event(std::string& out, const Event& event) {
  std::visit(Overloaded{
                 [&](const Event::Ready&) { out.append(R"({"type":"ready"})"); },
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
             },
             event.value);
}

void write_event(const Event& event) {
  // Kept between calls so that a steady stream of frames costs no allocation.
  thread_local std::string line;
  line.clear();
  serialize_event(line, event);
  line.push_back('\n');
  // The whole line goes out through write(2) directly: nothing is buffered, so nothing needs
  // flushing, and a short write only continues where it stopped.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(1, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      die_writing(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace host
