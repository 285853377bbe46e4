// The frame builder. One pass over the visible cells; text appended as UTF-8 in place and
// style runs merged on the fly, so a frame costs no allocation per cell.
#include "frame.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace host {
namespace {

// A cell's style (both colours and the flags) read as two machine words and masked, so that
// comparing two styles costs two loads and a few instructions.
static_assert(sizeof(vt::Cell) == 16 && offsetof(vt::Cell, ch) == 0 &&
              offsetof(vt::Cell, fg) == 4 && offsetof(vt::Cell, bg) == 8 &&
              offsetof(vt::Cell, flags) == 12);
struct Style {
  std::uint64_t low;   // the foreground (the character masked out)
  std::uint64_t high;  // the background and the flags (the zero-width index masked out)
  friend bool operator==(const Style&, const Style&) = default;
};
constexpr std::uint64_t kLowMask = 0xffffffff00000000ULL;
constexpr std::uint64_t kHighMask = 0x0000ffffffffffffULL;
inline Style style_of(const vt::Cell& cell) {
  std::uint64_t words[2];
  std::memcpy(words, &cell, sizeof words);
  return Style{words[0] & kLowMask, words[1] & kHighMask};
}
const Style kDefaultStyle = style_of(vt::Cell{});

// Writes `ch` as UTF-8 at `out` (room for 4 bytes) and returns its length in UTF-16 code
// units; `out` is advanced. A value that is no Unicode scalar value is written as U+FFFD so
// that the text stays valid UTF-8.
inline std::uint64_t put_char(char*& out, char32_t ch) {
  if (ch < 0x80) {
    *out++ = static_cast<char>(ch);
    return 1;
  }
  if (ch < 0x800) {
    *out++ = static_cast<char>(0xc0 | (ch >> 6));
    *out++ = static_cast<char>(0x80 | (ch & 0x3f));
    return 1;
  }
  if ((ch >= 0xd800 && ch <= 0xdfff) || ch > 0x10ffff) ch = 0xfffd;
  if (ch < 0x10000) {
    *out++ = static_cast<char>(0xe0 | (ch >> 12));
    *out++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
    *out++ = static_cast<char>(0x80 | (ch & 0x3f));
    return 1;
  }
  *out++ = static_cast<char>(0xf0 | (ch >> 18));
  *out++ = static_cast<char>(0x80 | ((ch >> 12) & 0x3f));
  *out++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
  *out++ = static_cast<char>(0x80 | (ch & 0x3f));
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

constexpr std::size_t kMaxUtf8 = 4;

}  // namespace

void build_frame_into(const vt::Terminal& terminal, Frame& frame) {
  const std::size_t columns = terminal.columns();
  const std::size_t lines = terminal.screen_lines();
  const std::size_t offset = terminal.display_offset();

  frame.columns = columns;
  frame.lines = lines;
  frame.text.clear();
  frame.spans.clear();

  if (lines > 0 && columns == 0) {
    frame.text.append(lines - 1, '\n');
  } else if (lines > 0) {
    std::string& text = frame.text;
    // One byte per cell and the line feeds, plus the room one row of 4-byte characters needs
    // while it is written, so that plain text never makes the buffer grow.
    text.reserve(columns * lines + (lines - 1) + columns * (kMaxUtf8 - 1) + 1);
    std::uint64_t units = 0;  // UTF-16 length of the text so far

    for (std::size_t r = 0; r < lines; ++r) {
      const auto line = static_cast<std::int64_t>(r) - static_cast<std::int64_t>(offset);
      const vt::Cell* cells = terminal.line(line).data();
      // Room for the row at its longest; trimmed to what was written at the end of the row.
      std::size_t used = text.size();
      text.resize(used + columns * kMaxUtf8 + 1);
      char* out = text.data() + used;
      // The row goes by runs of cells of one style. A run of a style other than the default
      // is one span: the next run has another style, and the line feed ends the row's last run,
      // so no span could ever be extended by the next cell.
      std::size_t k = 0;
      while (k < columns) {
        const Style style = style_of(cells[k]);
        const std::uint64_t start = units;
        const std::size_t first = k;
        do {
          // Fast path: a cell of the run's style with an ASCII character and nothing attached.
          // The style's low word has the character bits clear, so the exclusive or leaves just
          // the character when the foreground matches; its high word has the zero-width index
          // clear, so plain equality also says that nothing is attached.
          const std::size_t plain_from = k;
          for (; k < columns; ++k) {
            std::uint64_t words[2];
            std::memcpy(words, &cells[k], sizeof words);
            if ((words[0] ^ style.low) >= 0x80 || words[1] != style.high) break;
            *out++ = static_cast<char>(words[0]);
          }
          units += k - plain_from;
          if (k == columns || style_of(cells[k]) != style) break;
          // A cell of the same style with a character beyond ASCII or zero-width characters.
          const vt::Cell& cell = cells[k];
          units += put_char(out, cell.ch);
          if (cell.extra != 0) [[unlikely]] {
            auto marks = terminal.zero_width(line, k);
            used = static_cast<std::size_t>(out - text.data());
            text.resize(text.size() + marks.size() * kMaxUtf8);
            out = text.data() + used;
            for (char32_t mark : marks) units += put_char(out, mark);
          }
          ++k;
        } while (k < columns);
        if (style == kDefaultStyle) continue;
        const vt::Cell& head = cells[first];
        frame.spans.push_back(
            Span{start, units - start, to_wire(head.fg), to_wire(head.bg), head.flags});
      }
      if (r + 1 < lines) {
        *out++ = '\n';
        ++units;
      }
      text.resize(static_cast<std::size_t>(out - text.data()));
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
