// The frame builder. One pass over the visible cells; text appended as UTF-8 in place and
// style runs merged on the fly, so a frame costs no allocation per cell.
#include "frame.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace host {
namespace {

constexpr vt::Color kDefaultFg = vt::Color::named(vt::kDefaultForeground);
constexpr vt::Color kDefaultBg = vt::Color::named(vt::kDefaultBackground);

// Appends `ch` as UTF-8 and returns its length in UTF-16 code units. A value that is no
// Unicode scalar value is written as U+FFFD so that the text stays valid UTF-8.
inline std::uint64_t append_char(std::string& text, char32_t ch) {
  if (ch < 0x80) {
    text.push_back(static_cast<char>(ch));
    return 1;
  }
  if (ch < 0x800) {
    char buf[2] = {static_cast<char>(0xc0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3f))};
    text.append(buf, 2);
    return 1;
  }
  if (ch >= 0xd800 && ch <= 0xdfff) ch = 0xfffd;
  if (ch < 0x10000 || ch > 0x10ffff) {
    if (ch > 0x10ffff) ch = 0xfffd;
    char buf[3] = {static_cast<char>(0xe0 | (ch >> 12)), static_cast<char>(0x80 | ((ch >> 6) & 0x3f)),
                   static_cast<char>(0x80 | (ch & 0x3f))};
    text.append(buf, 3);
    return 1;
  }
  char buf[4] = {static_cast<char>(0xf0 | (ch >> 18)), static_cast<char>(0x80 | ((ch >> 12) & 0x3f)),
                 static_cast<char>(0x80 | ((ch >> 6) & 0x3f)), static_cast<char>(0x80 | (ch & 0x3f))};
  text.append(buf, 4);
  return 2;
}

Color to_wire(vt::Color c) {
  Color out;
  switch (c.kind) {
    case vt::Color::Kind::Named:
      out.kind = Color::Kind::Named;
      out.value = c.named_value();
      break;
    case vt::Color::Kind::Indexed:
      out.kind = Color::Kind::Indexed;
      out.value = c.a;
      break;
    case vt::Color::Kind::Rgb:
      out.kind = Color::Kind::Rgb;
      out.rgb[0] = c.a;
      out.rgb[1] = c.b;
      out.rgb[2] = c.c;
      break;
  }
  return out;
}

}  // namespace

void build_frame_into(const vt::Terminal& terminal, Frame& frame) {
  const std::size_t columns = terminal.columns();
  const std::size_t lines = terminal.screen_lines();
  const std::size_t offset = terminal.display_offset();

  frame.columns = columns;
  frame.lines = lines;
  frame.text.clear();
  frame.spans.clear();
  if (lines > 0) frame.text.reserve(columns * lines + (lines - 1));

  if (lines > 0 && columns == 0) {
    frame.text.append(lines - 1, '\n');
  } else if (lines > 0) {
    std::string& text = frame.text;
    std::uint64_t units = 0;  // UTF-16 length of the text so far
    // The style of the last span and where it ends, compared in the core's own form.
    bool have_span = false;
    std::uint64_t span_end = 0;
    vt::Color span_fg, span_bg;
    std::uint16_t span_flags = 0;

    for (std::size_t r = 0; r < lines; ++r) {
      const auto line = static_cast<std::int64_t>(r) - static_cast<std::int64_t>(offset);
      const auto cells = terminal.line(line);
      for (std::size_t k = 0; k < columns; ++k) {
        const vt::Cell& cell = cells[k];
        const std::uint64_t start = units;
        std::uint64_t length = append_char(text, cell.ch);
        if (cell.extra != 0) {
          for (char32_t mark : terminal.zero_width(line, k)) length += append_char(text, mark);
        }
        units += length;

        if (cell.flags == 0 && cell.fg == kDefaultFg && cell.bg == kDefaultBg) continue;
        if (have_span && span_end == start && cell.flags == span_flags && cell.fg == span_fg &&
            cell.bg == span_bg) {
          frame.spans.back().length += length;
          span_end += length;
          continue;
        }
        frame.spans.push_back(Span{start, length, to_wire(cell.fg), to_wire(cell.bg), cell.flags});
        have_span = true;
        span_end = start + length;
        span_fg = cell.fg;
        span_bg = cell.bg;
        span_flags = cell.flags;
      }
      if (r + 1 < lines) {
        text.push_back('\n');
        ++units;
      }
    }
  }

  const auto cursor = terminal.cursor();
  const std::int64_t row = cursor.line + static_cast<std::int64_t>(offset);
  frame.cursor_row = static_cast<std::uint64_t>(std::max<std::int64_t>(row, 0));
  frame.cursor_column = cursor.column;
  frame.display_offset = offset;
  const std::size_t total = terminal.total_lines();
  frame.history_size = total > lines ? total - lines : 0;
  frame.alt_screen = terminal.alt_screen();
}

Frame build_frame(const vt::Terminal& terminal) {
  Frame frame;
  build_frame_into(terminal, frame);
  return frame;
}

}  // namespace host
