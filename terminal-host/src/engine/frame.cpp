// The frame builder. One pass over the visible cells; text appended as UTF-8 in place and
// style runs merged on the fly, so a frame costs no allocation per cell.
#include "frame.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "utf8.hpp"

namespace host {
namespace {

// Writes `ch` as UTF-8 at `out` (room for 4 bytes) and returns its length in UTF-16 code
// units; `out` is advanced.
inline std::uint64_t put_char(char*& out, char32_t ch) {
  out = write_utf8(out, ch);
  return ch >= 0x10000 && ch <= 0x10ffff ? 2 : 1;
}

Color to_wire(vt::Color c) {
  Color out;
  out.kind = static_cast<Color::Kind>(c.kind);
  if (c.kind == vt::Color::Kind::Rgb) {
    out.rgb[0] = c.a;
    out.rgb[1] = c.b;
    out.rgb[2] = c.c;
  } else {
    out.value = c.kind == vt::Color::Kind::Named ? c.named_value() : c.a;
  }
  return out;
}
static_assert(static_cast<int>(Color::Kind::Named) == static_cast<int>(vt::Color::Kind::Named) &&
              static_cast<int>(Color::Kind::Indexed) ==
                  static_cast<int>(vt::Color::Kind::Indexed) &&
              static_cast<int>(Color::Kind::Rgb) == static_cast<int>(vt::Color::Kind::Rgb));

constexpr std::size_t kMaxUtf8 = 4;

// Makes room for `room` bytes from `out` on in `text`, whose size is the end of the room, and
// returns where `out` is now. The new bytes are not set: they are written before they are read.
char* make_room(std::string& text, char* out, std::size_t room) {
  const auto used = static_cast<std::size_t>(out - text.data());
  if (text.size() - used < room) {
    text.resize_and_overwrite(std::max(used + room, 2 * text.size()),
                              [](char*, std::size_t n) { return n; });
  }
  return text.data() + used;
}

CursorState cursor_state(const vt::CursorStyle& style) {
  CursorState cursor;
  cursor.visible = style.visible;
  cursor.shape = static_cast<CursorState::Shape>(style.shape);
  cursor.blinking = style.blinking;
  return cursor;
}
static_assert(static_cast<int>(CursorState::Shape::Bar) == static_cast<int>(vt::CursorShape::Bar));

ModesState modes_state(const vt::InputModes& in) {
  ModesState modes;
  modes.application_cursor = in.application_cursor;
  modes.application_keypad = in.application_keypad;
  modes.bracketed_paste = in.bracketed_paste;
  modes.mouse_tracking = static_cast<ModesState::Tracking>(in.mouse_tracking);
  modes.mouse_encoding = static_cast<ModesState::Encoding>(in.mouse_encoding);
  modes.focus_events = in.focus_events;
  modes.alternate_scroll = in.alternate_scroll;
  return modes;
}
static_assert(static_cast<int>(ModesState::Tracking::Any) ==
                  static_cast<int>(vt::MouseTracking::Any) &&
              static_cast<int>(ModesState::Encoding::Urxvt) ==
                  static_cast<int>(vt::MouseEncoding::Urxvt));

// The number a span carries for a link: each link the frame shows is in Frame::links once.
class LinkNumbers {
 public:
  explicit LinkNumbers(std::vector<std::string>& uris) : uris_(uris) {}
  ~LinkNumbers() {
    for (vt::LinkId id : used_) number_[id] = 0;
    used_.clear();
  }
  LinkNumbers(const LinkNumbers&) = delete;
  LinkNumbers& operator=(const LinkNumbers&) = delete;

  std::uint32_t of(const vt::Terminal& terminal, vt::LinkId id) {
    if (id == vt::kNoLink) return 0;
    std::uint32_t& number = number_[id];
    if (number == 0) {
      uris_.push_back(lossy_utf8(terminal.link(id).uri));
      number = static_cast<std::uint32_t>(uris_.size());
      used_.push_back(id);
    }
    return number;
  }

 private:
  std::vector<std::string>& uris_;
  // Kept between frames with every entry 0, so a frame does not clear 2048 entries.
  static thread_local std::uint32_t number_[vt::kMaxLinks + 1];
  static thread_local std::vector<vt::LinkId> used_;
};
thread_local std::uint32_t LinkNumbers::number_[vt::kMaxLinks + 1] = {};
thread_local std::vector<vt::LinkId> LinkNumbers::used_;

}  // namespace

void build_frame_into(const vt::Terminal& terminal, Frame& frame, Features features) {
  const std::size_t columns = terminal.columns();
  const std::size_t lines = terminal.screen_lines();
  const std::size_t offset = terminal.display_offset();

  frame.columns = columns;
  frame.lines = lines;
  frame.text.clear();
  frame.spans.clear();
  frame.links.clear();
  const vt::RunLinks run_links =
      features.has(Feature::Links) ? vt::RunLinks::Break : vt::RunLinks::Ignore;
  LinkNumbers link_numbers(frame.links);

  if (lines > 0 && columns == 0) {
    frame.text.append(lines - 1, '\n');
  } else if (lines > 0) {
    std::string& text = frame.text;
    // One byte per cell and the line feeds, plus the room one row of 4-byte characters needs
    // while it is written, so that plain text never makes the buffer grow.
    char* out = make_room(text, text.data(), columns * lines + lines + columns * (kMaxUtf8 - 1));
    std::uint64_t units = 0;  // UTF-16 length of the text so far

    for (std::size_t r = 0; r < lines; ++r) {
      const auto line = static_cast<std::int64_t>(r) - static_cast<std::int64_t>(offset);
      const std::span<const vt::Cell> row = terminal.line(line);
      const vt::Cell* cells = row.data();
      out = make_room(text, out, columns * kMaxUtf8 + 1);  // the row at its longest
      // A run of a style other than the default is one span: the next run has another style,
      // and the line feed ends the row's last run, so no span could ever be extended.
      vt::StyleRuns runs(row, run_links);
      for (vt::StyleRun run; runs.next(run, out);) {
        const std::uint64_t start = units;
        out += run.plain_end - run.begin;
        units += run.plain_end - run.begin;
        // The rest of the run: cells beyond ASCII or with zero-width characters, and the
        // cells after them.
        for (std::size_t k = run.plain_end; k < run.end; ++k) {
          const vt::Cell& cell = cells[k];
          units += put_char(out, cell.ch);
          if (cell.extra != 0) [[unlikely]] {
            auto marks = terminal.zero_width(line, k);
            out = make_room(text, out, (marks.size() + columns - k) * kMaxUtf8 + 1);
            for (char32_t mark : marks) units += put_char(out, mark);
          }
        }
        if (run.style == vt::Style{}) continue;
        frame.spans.emplace_back(start, units - start, to_wire(run.style.fg), to_wire(run.style.bg),
                                 run.style.flags, link_numbers.of(terminal, run.style.link));
      }
      if (r + 1 < lines) {
        *out++ = '\n';
        ++units;
      }
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
  }

  const auto cursor = terminal.cursor();
  const std::int64_t row = cursor.line + static_cast<std::int64_t>(offset);
  frame.cursor_row = static_cast<std::uint64_t>(std::max<std::int64_t>(row, 0));
  frame.cursor_column = cursor.column;
  frame.display_offset = offset;
  const std::size_t total = terminal.total_lines();
  frame.history_size = total > lines ? total - lines : 0;
  frame.alt_screen = terminal.alt_screen();
  frame.cursor.reset();
  frame.modes.reset();
  if (features.has(Feature::Cursor)) frame.cursor = cursor_state(terminal.cursor_style());
  if (features.has(Feature::Modes)) frame.modes = modes_state(terminal.input_modes());
}

Frame build_frame(const vt::Terminal& terminal, Features features) {
  Frame frame;
  build_frame_into(terminal, frame, features);
  return frame;
}

}  // namespace host
