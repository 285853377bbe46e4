// Control functions of the terminal state, one handler per function (mnemonics in comments),
// with xterm's behaviour where the standards leave room.
#include "state.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <tuple>

#include "charwidth.hpp"

namespace vt {
namespace {

using detail::bit;
using detail::Intermediates;
using detail::ModeBit;
using detail::ModeSpec;
using detail::ModeStore;
using detail::Params;

// DEC special graphics for 0x5F..0x7E (line drawing and symbols).
constexpr char32_t kDecGraphics[32] = {
    U' ',      U'\u25c6', U'\u2592', U'\u2409', U'\u240c', U'\u240d', U'\u240a', U'\u00b0',
    U'\u00b1', U'\u2424', U'\u240b', U'\u2518', U'\u2510', U'\u250c', U'\u2514', U'\u253c',
    U'\u23ba', U'\u23bb', U'\u2500', U'\u23bc', U'\u23bd', U'\u251c', U'\u2524', U'\u2534',
    U'\u252c', U'\u2502', U'\u2264', U'\u2265', U'\u03c0', U'\u2260', U'\u00a3', U'\u00b7',
};

// Columns first, then lines; a line without columns counts as one cell, since a frame of it is
// still a line feed.
std::pair<std::size_t, std::size_t> clamp_size(std::size_t columns, std::size_t lines) {
  columns = std::min(columns, kMaxCells);
  lines = std::min(lines, kMaxCells / std::max<std::size_t>(columns, 1));
  return {columns, lines};
}

std::string number(std::size_t n) { return std::to_string(n); }

// SGR values that take no further parameters, as masks over the rendition template seen as two
// words (the layout StyleRuns reads): new = (old & keep) | set, the whole cell at once, so a run
// of such values needs no branch per value. 38, 48 and 58 read the values after them and are
// handled apart.
struct SgrOp {
  std::array<std::uint64_t, 2> keep;
  std::array<std::uint64_t, 2> set;
};
constexpr std::size_t kSgrTableSize = 108;

constexpr std::array<SgrOp, kSgrTableSize> make_sgr_table() {
  constexpr std::uint64_t kLinkBits = std::uint64_t{0x7ff} << 21;  // first word
  constexpr std::uint64_t kColourBits = 0xffffffff;
  constexpr int kForegroundShift = 32;  // first word
  constexpr int kFlagsShift = 32;       // second word; the background is its low half
  constexpr auto colour = [](Color c) { return std::uint64_t{std::bit_cast<std::uint32_t>(c)}; };
  std::array<SgrOp, kSgrTableSize> table{};
  for (std::size_t v = 0; v < kSgrTableSize; ++v) {
    SgrOp op{{~std::uint64_t{0}, ~std::uint64_t{0}}, {0, 0}};
    auto set_flags = [&](std::uint16_t bits) { op.set[1] |= std::uint64_t{bits} << kFlagsShift; };
    auto clear_flags = [&](std::uint16_t bits) {
      op.keep[1] &= ~(std::uint64_t{bits} << kFlagsShift);
    };
    auto fg = [&](Color c) {
      op.keep[0] &= ~(kColourBits << kForegroundShift);
      op.set[0] |= colour(c) << kForegroundShift;
    };
    auto bg = [&](Color c) {
      op.keep[1] &= ~kColourBits;
      op.set[1] |= colour(c);
    };
    switch (v) {
      case 0:  // everything back to the defaults, but a hyperlink or protection is no rendition
        op.keep = {kLinkBits, std::uint64_t{flag::kProtected} << kFlagsShift};
        fg(Color::named(kDefaultForeground));
        bg(Color::named(kDefaultBackground));
        break;
      case 1:
        set_flags(flag::kBold);
        break;
      case 2:
        set_flags(flag::kDim);
        break;
      case 3:
        set_flags(flag::kItalic);
        break;
      case 4:  // without a style sub-parameter: single underline, replacing any other style
        clear_flags(flag::kAllUnderlines);
        set_flags(flag::kUnderline);
        break;
      case 7:
        set_flags(flag::kInverse);
        break;
      case 8:
        set_flags(flag::kHidden);
        break;
      case 9:
        set_flags(flag::kStrikeout);
        break;
      case 21:
        clear_flags(flag::kBold);
        break;
      case 22:
        clear_flags(flag::kBold | flag::kDim);
        break;
      case 23:
        clear_flags(flag::kItalic);
        break;
      case 24:
        clear_flags(flag::kAllUnderlines);
        break;
      case 27:
        clear_flags(flag::kInverse);
        break;
      case 28:
        clear_flags(flag::kHidden);
        break;
      case 29:
        clear_flags(flag::kStrikeout);
        break;
      case 39:
        fg(Color::named(kDefaultForeground));
        break;
      case 49:
        bg(Color::named(kDefaultBackground));
        break;
      default:
        if (v >= 30 && v <= 37)
          fg(Color::named(static_cast<std::uint16_t>(v - 30)));
        else if (v >= 40 && v <= 47)
          bg(Color::named(static_cast<std::uint16_t>(v - 40)));
        else if (v >= 90 && v <= 97)
          fg(Color::named(static_cast<std::uint16_t>(v - 90 + 8)));
        else if (v >= 100 && v <= 107)
          bg(Color::named(static_cast<std::uint16_t>(v - 100 + 8)));
        // 5, 6 (blink), 25 and the rest change nothing: all kept, nothing set.
        break;
    }
    table[v] = op;
  }
  return table;
}
constexpr std::array<SgrOp, kSgrTableSize> kSgrTable = make_sgr_table();

// The template's character does not matter (printing replaces it), so SGR 0 may leave it as 0.
void apply_sgr(Cell& t, const SgrOp& op) {
  std::uint64_t bits[2];
  std::memcpy(bits, static_cast<const void*>(&t), sizeof bits);
  bits[0] = (bits[0] & op.keep[0]) | op.set[0];
  bits[1] = (bits[1] & op.keep[1]) | op.set[1];
  std::memcpy(static_cast<void*>(&t), bits, sizeof bits);
}

}  // namespace

TerminalState::TerminalState(std::size_t columns, std::size_t lines, Listener* listener)
    : listener_(listener) {
  std::tie(reported_cols_, reported_lines_) = clamp_size(columns, lines);
  live_ = reported_cols_ > 0 && reported_lines_ > 0;
  if (live_) {
    cols_ = reported_cols_;
    lines_ = reported_lines_;
    primary_ = detail::Grid(cols_, lines_, detail::history_limit_for(cols_));
    reset_margins();
  }
  reset_tabs();
}

void TerminalState::emit(EventKind kind, std::string_view text) {
  if (listener_ != nullptr) listener_->on_event(Event{kind, text});
}

// ---------------------------------------------------------------------------------------------
// Resize

void TerminalState::resize(std::size_t columns, std::size_t lines) {
  forget_cursor_row();
  std::tie(columns, lines) = clamp_size(columns, lines);
  if (columns == reported_cols_ && lines == reported_lines_) return;
  reported_cols_ = columns;
  reported_lines_ = lines;
  if (columns == 0 || lines == 0) {
    // No cells: keep the content for a later real size; printing is ignored meanwhile.
    live_ = false;
    return;
  }
  live_ = true;
  if (cols_ == 0 || lines_ == 0) {
    // First real size of a terminal created without cells.
    cols_ = columns;
    lines_ = lines;
    primary_ = detail::Grid(cols_, lines_, detail::history_limit_for(cols_));
    active_ = &primary_;
    cur_ = Cursor{.tmpl = cur_.tmpl};
    reset_margins();
    reset_tabs();
    return;
  }
  if (columns == cols_ && lines == lines_) return;

  const bool on_alt = alt_screen();
  detail::GridCursor gc{cur_.x, cur_.y, cur_.pending_wrap};
  // The primary screen reflows; the cursor that lives there is the active or the saved one.
  if (on_alt) {
    detail::GridCursor pc{saved_[0].x, saved_[0].y, false};
    primary_.reflow(columns, lines, detail::history_limit_for(columns), pc);
    saved_[0].x = pc.x;
    saved_[0].y = pc.y;
    alt_->cut(columns, lines, gc);
  } else {
    primary_.reflow(columns, lines, detail::history_limit_for(columns), gc);
    if (alt_) {
      detail::GridCursor ac{0, 0, false};
      alt_->cut(columns, lines, ac);
    }
    saved_[0].x = std::min(saved_[0].x, columns - 1);
    saved_[0].y = std::min(saved_[0].y, lines - 1);
  }
  saved_[1].x = std::min(saved_[1].x, columns - 1);
  saved_[1].y = std::min(saved_[1].y, lines - 1);
  cur_.x = gc.x;
  cur_.y = gc.y;
  cur_.pending_wrap = gc.pending_wrap;
  cols_ = columns;
  lines_ = lines;
  // Line sizes do not survive a resize: reflow treats a double-width line as the text it holds.
  any_double_ = false;
  reset_margins();
  const std::size_t old_tabs = tabs_.size();
  tabs_.resize(cols_);
  for (std::size_t x = old_tabs; x < cols_; ++x) tabs_[x] = x % 8 == 0 && x > 0;
}

// ---------------------------------------------------------------------------------------------
// Printing

void TerminalState::wrap_line() {
  // Only a line that runs to the last column continues on the next row for reflow.
  if (print_last() + 1 == cols_) cur_row()[cols_ - 1].flags |= flag::kWrapped;
  carriage_return();
  line_feed();
}

void TerminalState::break_wide(Cell* row, std::size_t x) {
  if (row[x].flags & flag::kWideSpacer) {
    if (x > 0 && (row[x - 1].flags & flag::kWide)) row[x - 1] = detail::erased_cell(row[x - 1].bg);
    row[x].flags &= static_cast<std::uint16_t>(~flag::kWideSpacer);
  } else if (row[x].flags & flag::kWide) {
    if (x + 1 < cols_ && (row[x + 1].flags & flag::kWideSpacer))
      row[x + 1] = detail::erased_cell(row[x + 1].bg);
    row[x].flags &= static_cast<std::uint16_t>(~flag::kWide);
  }
}

void TerminalState::print_ascii_general(const char* text, std::size_t n) {
  if (!live_) return;
  if (cur_.charset[cur_.gl] != 0 || mode(ModeBit::Insert)) {
    for (std::size_t i = 0; i < n; ++i) print(static_cast<unsigned char>(text[i]));
    return;
  }
  last_char_ = static_cast<unsigned char>(text[n - 1]);
  while (n > 0) {
    if (cur_.pending_wrap) wrap_line();
    const std::size_t edge = print_last() + 1;
    if (cur_.x >= edge) return;  // past the half of a double-width line
    const std::size_t k = std::min(n, edge - cur_.x);
    const std::size_t end = cur_.x + k;
    std::size_t used;
    Cell* row = cursor_row_upto(std::min(cols_, end + 1), used);
    if (cur_.x < used) break_wide_at(row, cur_.x);
    if (end - 1 < used) break_wide_at(row, end - 1);
    detail::write_ascii_cells(row + cur_.x, text, k, cur_.tmpl);
    text += k;
    n -= k;
    if (end == edge) {
      cur_.x = edge - 1;
      if (mode(ModeBit::Autowrap)) {
        cur_.pending_wrap = true;
      } else if (n > 0) {
        // Without autowrap the rest overwrites the last column; only the final one stays.
        row[edge - 1] = detail::cell_with(cur_.tmpl, static_cast<unsigned char>(text[n - 1]));
        n = 0;
      }
    } else {
      cur_.x = end;
    }
  }
}

inline void TerminalState::print(char32_t c) {
  if (!live_) return;
  if (c >= 0x5f && c <= 0x7e && cur_.charset[cur_.gl] == 1) c = kDecGraphics[c - 0x5f];
  const int width = c < 0x7f ? 1 : width_of(c);
  if (width == 0) {
    attach_zero_width(c);
    return;
  }
  const std::size_t x = cur_.x;
  const auto w = static_cast<std::size_t>(width);
  if (cur_.pending_wrap || mode(ModeBit::Insert) || x + w > fast_right_) {
    put_char(c, width);
    return;
  }
  // The common case in place: the character fits before the last column, nothing wraps or
  // shifts (put_char below does the same with every case handled).
  std::size_t used;
  Cell* row = cursor_row_upto(x + w + 1, used);
  if (x < used) break_wide_at(row, x);
  if (width == 2) {
    if (x + 1 < used) break_wide_at(row, x + 1);
    row[x] = detail::cell_with(cur_.tmpl, c, flag::kWide);
    row[x + 1] = detail::cell_with(cur_.tmpl, U' ', flag::kWideSpacer);
  } else {
    row[x] = detail::cell_with(cur_.tmpl, c);
  }
  last_char_ = c;
  cur_.x = x + w;
}

void TerminalState::print_run(const char32_t* run, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // The longest stretch that print() would put in place one by one (it fits before the right
    // margin, nothing to translate, no insert mode, no zero-width character) is written here
    // with one row lookup; the character after it goes through print().
    std::size_t k = 0;
    const std::size_t x = cur_.x;
    std::size_t end = x;
    std::uint8_t widths[detail::kMaxPrintRun];
    if (live_ && !cur_.pending_wrap && cur_.charset[cur_.gl] == 0 && !mode(ModeBit::Insert)) {
      for (; i + k < n && k < std::size(widths); ++k) {
        const int width = width_of(run[i + k]);
        if (width == 0 || end + static_cast<std::size_t>(width) > fast_right_) break;
        widths[k] = static_cast<std::uint8_t>(width);
        end += static_cast<std::size_t>(width);
      }
    }
    if (k > 0) {
      // Only the cells at both ends can hold half of a wide character that is not overwritten.
      std::size_t used;
      Cell* row = cursor_row_upto(end + 1, used);
      if (x < used) break_wide_at(row, x);
      if (end - 1 < used) break_wide_at(row, end - 1);
      // Without a branch on the width, which CJK text mixed with ASCII makes unpredictable:
      // every character writes a spacer after itself, which the next one overwrites when it
      // was narrow; the cell after the run is put back.
      const Cell after = row[end];
      const Cell spacer = detail::cell_with(cur_.tmpl, U' ', flag::kWideSpacer);
      Cell* cell = row + x;
      for (std::size_t j = 0; j < k; ++j) {
        const std::size_t width = widths[j];
        cell[1] = spacer;
        cell[0] = detail::cell_with(cur_.tmpl, run[i + j],
                                    static_cast<std::uint16_t>((width >> 1) * flag::kWide));
        cell += width;
      }
      row[end] = after;
      last_char_ = run[i + k - 1];
      cur_.x = end;
      i += k;
    }
    if (i < n) print(run[i++]);
  }
}

void TerminalState::put_char(char32_t c, int width) {
  if (width == 2 && cols_ < 2) return;  // cannot be shown at all
  if (cur_.pending_wrap && mode(ModeBit::Autowrap)) wrap_line();
  std::size_t last = print_last();
  if (cur_.x > last) return;  // past the half of a double-width line
  if (width == 2 && cur_.x == last) {
    if (last == left_) return;  // a margin one column wide cannot hold it
    if (mode(ModeBit::Autowrap)) {
      // The wide character goes to the next row; at the last column this cell becomes empty
      // and says why, at a right margin it keeps what it holds (as xterm does).
      if (last + 1 == cols_) {
        Cell* row = cur_row();
        break_wide_at(row, cur_.x);
        row[cur_.x] =
            Cell{.fg = cur_.tmpl.fg, .bg = cur_.tmpl.bg, .flags = flag::kLeadingWideSpacer};
      }
      wrap_line();
      last = print_last();
    } else {
      return;  // without autowrap a wide character cannot fit in the last column: dropped
    }
  }
  if (mode(ModeBit::Insert)) insert_chars(static_cast<std::size_t>(width));
  std::size_t used;
  Cell* row = cursor_row_upto(std::min(cols_, cur_.x + static_cast<std::size_t>(width) + 1), used);
  if (cur_.x < used) break_wide_at(row, cur_.x);
  if (width == 2) {
    if (cur_.x + 1 < used) break_wide_at(row, cur_.x + 1);
    row[cur_.x] = detail::cell_with(cur_.tmpl, c, flag::kWide);
    row[cur_.x + 1] = detail::cell_with(cur_.tmpl, U' ', flag::kWideSpacer);
  } else {
    row[cur_.x] = detail::cell_with(cur_.tmpl, c);
  }
  last_char_ = c;
  cur_.x += static_cast<std::size_t>(width);
  if (cur_.x > last) {
    cur_.x = last;
    cur_.pending_wrap = mode(ModeBit::Autowrap);
  }
}

void TerminalState::attach_zero_width(char32_t c) {
  std::size_t x;
  if (cur_.pending_wrap) {
    x = cur_.x;
  } else if (cur_.x > 0) {
    x = cur_.x - 1;
  } else {
    return;  // nothing before it on this row
  }
  Cell* row = cur_row_upto(x + 1);
  if ((row[x].flags & flag::kWideSpacer) && x > 0) --x;
  active_->attach(row[x], c);
}

void TerminalState::clear_cells(std::size_t y, std::size_t from, std::size_t to, bool selective) {
  if (from >= to) return;
  Cell* row = active_->row(static_cast<std::int64_t>(y));
  if (keeps_protected(selective)) {
    // Cell by cell, keeping the protected ones (both halves of a wide character carry it).
    for (std::size_t x = from; x < to; ++x) {
      if (row[x].flags & flag::kProtected) continue;
      break_wide_at(row, x);
      row[x] = blank();
    }
    return;
  }
  break_wide_at(row, from);
  break_wide_at(row, to - 1);
  detail::fill_cells(row + from, to - from, blank());
}

void TerminalState::clear_rows(std::size_t from, std::size_t to, bool selective) {
  const bool keep = keeps_protected(selective);
  for (std::size_t y = from; y < to; ++y) {
    if (keep)
      clear_cells(y, 0, cols_, selective);
    else
      active_->fill_row(y, blank());
  }
}

// ---------------------------------------------------------------------------------------------
// Cursor movement

void TerminalState::move_to(std::size_t x, std::size_t y) {
  cur_.x = std::min(x, cols_ - 1);
  cur_.y = std::min(y, lines_ - 1);
  cur_.pending_wrap = false;
}

// CUP, HVP, VPA, CHA, HPA: in origin mode rows and columns count from the top and left margins
// and stay inside them.
void TerminalState::move_to_origin_relative(std::size_t x, std::size_t y) {
  move_to(origin_x(x), origin_y(y));
}

// CUB, BS: a cursor at or right of the left margin stops there.
void TerminalState::move_left(std::size_t n) {
  cur_.x -= std::min(n, cur_.x - line_start());
  cur_.pending_wrap = false;
}

// CUF, HPR: a cursor at or left of the right margin stops there.
void TerminalState::move_right(std::size_t n) {
  const std::size_t last = row_last(cur_.y);
  const std::size_t limit = cur_.x <= right_ ? std::min(right_, last) : last;
  cur_.x = cur_.x >= limit ? cur_.x : cur_.x + std::min(n, limit - cur_.x);
  cur_.pending_wrap = false;
}

void TerminalState::move_up(std::size_t n) {
  const std::size_t limit = cur_.y >= top_ ? top_ : 0;
  cur_.y = cur_.y - std::min(n, cur_.y - limit);
  cur_.pending_wrap = false;
}

void TerminalState::move_down(std::size_t n) {
  const std::size_t limit = cur_.y <= bottom_ ? bottom_ : lines_ - 1;
  cur_.y = cur_.y + std::min(n, limit - cur_.y);
  cur_.pending_wrap = false;
}

// LF, VT, FF, IND. At the bottom margin the region scrolls, unless the cursor is outside the
// left and right margins: then it stays.
void TerminalState::line_feed() {
  if (cur_.y == bottom_) {
    if (full_width_margins())  // the common case without the detour
      active_->scroll_up(top_, bottom_, 1, blank());
    else if (inside_lr(cur_.x))
      scroll_region(top_, bottom_, 1, true);
  } else if (cur_.y + 1 < lines_) {
    ++cur_.y;
  }
}

// RI
void TerminalState::reverse_index() {
  if (cur_.y == top_) {
    if (inside_lr(cur_.x)) scroll_region(top_, bottom_, 1, false);
  } else if (cur_.y > 0) {
    --cur_.y;
  }
}

void TerminalState::scroll_region(std::size_t top, std::size_t bottom, std::size_t n, bool up,
                                  bool to_history) {
  if (full_width_margins()) {
    if (up)
      active_->scroll_up(top, bottom, n, blank(), to_history);
    else
      active_->scroll_down(top, bottom, n, blank());
    return;
  }
  // Wide characters across a margin are split first: only their inner half would move.
  for (std::size_t y = top; y <= bottom; ++y) {
    Cell* row = active_->row(static_cast<std::int64_t>(y));
    break_wide_at(row, left_);
    break_wide_at(row, right_);
  }
  active_->scroll_columns(top, bottom, left_, right_, n, up, blank());
}

void TerminalState::reset_margins() {
  top_ = 0;
  bottom_ = lines_ - 1;
  reset_lr_margins();
}

void TerminalState::reset_lr_margins() {
  left_ = 0;
  right_ = cols_ - 1;
  update_fast_right();
}

// DECSLRM
void TerminalState::set_lr_margins(std::size_t left, std::size_t right) {
  right = std::min(right, cols_ - 1);
  if (left >= right) return;
  left_ = left;
  right_ = right;
  update_fast_right();
  move_to_origin_relative(0, 0);
}

// DECDHL (top and bottom halves), DECSWL, DECDWL. A double-width line shows its first half:
// printing stops and wraps there, and a cursor past it (as addressing can put it) prints
// nothing, as in xterm. Making a line double width brings the cursor back to the half.
void TerminalState::set_line_size(detail::LineSize size) {
  active_->set_line_size(cur_.y, size);
  if (size != detail::LineSize::Single) {
    any_double_ = true;
    update_fast_right();
    cur_.x = std::min(cur_.x, std::min(cols_ / 2, cols_ - 1));
  }
}

// HT, CHT. With a wrap pending xterm leaves the cursor alone and the wrap pending, so the next
// character still starts the next line.
void TerminalState::tab_forward(std::size_t n) {
  if (cur_.pending_wrap) return;
  Cell* row = cur_row_upto(cur_.x + 1);
  // A tab over a blank leaves a trace so that copying the text can give the tab back.
  if (row[cur_.x].ch == U' ' && !(row[cur_.x].flags & (flag::kWide | flag::kWideSpacer)))
    row[cur_.x].ch = U'\t';
  // Tabs stop at the right margin when the cursor is inside it.
  const std::size_t last = print_last();
  while (n > 0 && cur_.x < last) {
    ++cur_.x;
    if (tabs_[cur_.x]) --n;
  }
}

// CBT, which a pending wrap stops as it stops HT.
void TerminalState::tab_backward(std::size_t n) {
  if (cur_.pending_wrap) return;
  // Unlike HT, CBT stops at the left margin only in origin mode (as HPR and VPR do).
  const std::size_t first = cur_.origin ? std::min(left_, cur_.x) : 0;
  while (n > 0 && cur_.x > first) {
    --cur_.x;
    if (tabs_[cur_.x]) --n;
  }
}

void TerminalState::reset_tabs() {
  tabs_.assign(cols_, false);
  for (std::size_t x = 8; x < cols_; x += 8) tabs_[x] = true;
}

// ---------------------------------------------------------------------------------------------
// Editing

// ED, DECSED (`selective`)
void TerminalState::erase_display(unsigned mode, bool selective) {
  cur_.pending_wrap = false;
  switch (mode) {
    case 0:
      clear_cells(cur_.y, cur_.x, cols_, selective);
      clear_rows(cur_.y + 1, lines_, selective);
      break;
    case 1:
      clear_rows(0, cur_.y, selective);
      clear_cells(cur_.y, 0, cur_.x + 1, selective);
      break;
    case 2:
      clear_rows(0, lines_, selective);
      break;
    case 3:
      active_->clear_history();
      break;
    default:
      break;
  }
}

// EL, DECSEL (`selective`)
void TerminalState::erase_line(unsigned mode, bool selective) {
  cur_.pending_wrap = false;
  switch (mode) {
    case 0:
      clear_cells(cur_.y, cur_.x, cols_, selective);
      break;
    case 1:
      clear_cells(cur_.y, 0, cur_.x + 1, selective);
      break;
    case 2:
      clear_cells(cur_.y, 0, cols_, selective);
      break;
    default:
      break;
  }
}

// ECH
void TerminalState::erase_chars(std::size_t n) {
  cur_.pending_wrap = false;
  clear_cells(cur_.y, cur_.x, cur_.x + std::min(n, cols_ - cur_.x));
}

// ICH: the cells from the cursor to the right margin move right; nothing happens with the
// cursor outside the left and right margins.
void TerminalState::insert_chars(std::size_t n) {
  cur_.pending_wrap = false;
  if (inside_lr(cur_.x)) insert_cells(cur_.y, cur_.x, n);
}

void TerminalState::insert_cells(std::size_t y, std::size_t x, std::size_t n) {
  Cell* row = active_->row(static_cast<std::int64_t>(y));
  const std::size_t end = right_ + 1;
  n = std::min(n, end - x);
  // Inserting inside a wide character splits it; inserting before one moves it intact.
  if (row[x].flags & flag::kWideSpacer) break_wide_at(row, x);
  // A wide character across the margin, or whose spacer would be pushed over it, is split.
  if (end < cols_) break_wide_at(row, end - 1);
  if (end - n > x && (row[end - n - 1].flags & flag::kWide)) row[end - n - 1] = blank();
  std::memmove(static_cast<void*>(row + x + n), row + x, (end - x - n) * sizeof(Cell));
  detail::fill_cells(row + x, n, blank());
}

// DCH: the cells right of the deleted ones, up to the right margin, move left.
void TerminalState::delete_chars(std::size_t n) {
  cur_.pending_wrap = false;
  if (inside_lr(cur_.x)) delete_cells(cur_.y, cur_.x, n);
}

void TerminalState::delete_cells(std::size_t y, std::size_t x, std::size_t n) {
  Cell* row = active_->row(static_cast<std::int64_t>(y));
  const std::size_t end = right_ + 1;
  n = std::min(n, end - x);
  break_wide_at(row, x);
  if (x + n < end) break_wide_at(row, x + n);
  if (end < cols_) break_wide_at(row, end - 1);
  std::memmove(static_cast<void*>(row + x), row + x + n, (end - x - n) * sizeof(Cell));
  detail::fill_cells(row + end - n, n, blank());
}

// DECIC, DECDC, and DECBI, DECFI at a margin: columns from x to the right margin move right
// (`insert`) or left by n in every row of the scroll region.
void TerminalState::shift_columns(std::size_t x, std::size_t n, bool insert) {
  for (std::size_t y = top_; y <= bottom_; ++y) {
    if (insert)
      insert_cells(y, x, n);
    else
      delete_cells(y, x, n);
  }
}

// DECBI: back one column, or at the left margin the region's columns move right.
void TerminalState::back_index() {
  cur_.pending_wrap = false;
  if (cur_.x == left_) {
    if (cur_.y >= top_ && cur_.y <= bottom_) shift_columns(left_, 1, true);
  } else if (cur_.x > 0) {
    --cur_.x;
  }
}

// DECFI: forward one column, or at the right margin the region's columns move left.
void TerminalState::forward_index() {
  cur_.pending_wrap = false;
  if (cur_.x == right_) {
    if (cur_.y >= top_ && cur_.y <= bottom_) shift_columns(left_, 1, false);
  } else if (cur_.x < row_last(cur_.y)) {
    ++cur_.x;
  }
}

// IL: only inside the scroll region and the left and right margins; the cursor goes to the
// left margin.
void TerminalState::insert_lines(std::size_t n) {
  if (cur_.y < top_ || cur_.y > bottom_ || !inside_lr(cur_.x)) return;
  scroll_region(cur_.y, bottom_, n, false);
  carriage_return();
}

// DL
void TerminalState::delete_lines(std::size_t n) {
  if (cur_.y < top_ || cur_.y > bottom_ || !inside_lr(cur_.x)) return;
  // Deleted lines are gone, never scrollback, even when the cursor is on the top line.
  scroll_region(cur_.y, bottom_, n, true, false);
  carriage_return();
}

// SU
void TerminalState::scroll_up(std::size_t n) { scroll_region(top_, bottom_, n, true); }

// SD
void TerminalState::scroll_down(std::size_t n) { scroll_region(top_, bottom_, n, false); }

// DECSTBM
void TerminalState::set_scroll_region(std::size_t top, std::size_t bottom) {
  bottom = std::min(bottom, lines_ - 1);
  if (top >= bottom) return;
  top_ = top;
  bottom_ = bottom;
  move_to_origin_relative(0, 0);
}

// DECALN
void TerminalState::screen_alignment() {
  Cell e;
  e.ch = U'E';
  for (std::size_t y = 0; y < lines_; ++y) active_->fill_row(y, e);
  reset_margins();
  move_to(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Cursor save, modes, screens

// DECSC
void TerminalState::save_cursor() {
  const int slot = alt_screen() ? 1 : 0;
  saved_[slot] = cur_;
  saved_valid_[slot] = true;
}

// DECRC
void TerminalState::restore_cursor() {
  const int slot = alt_screen() ? 1 : 0;
  if (saved_valid_[slot]) {
    cur_ = saved_[slot];
  } else {
    // Nothing saved: home with default rendition, as xterm does.
    cur_ = Cursor{};
  }
  if (cur_.origin) {
    // In origin mode the cursor stays inside the margins, also where they changed since.
    cur_.x = std::clamp(cur_.x, left_, right_);
    cur_.y = std::clamp(cur_.y, top_, bottom_);
  }
  cur_.x = std::min(cur_.x, cols_ - 1);
  cur_.y = std::min(cur_.y, lines_ - 1);
}

void TerminalState::enter_alt_screen(bool clear) {
  if (!alt_) {
    alt_ = std::make_unique<detail::Grid>(cols_, lines_, 0);
  } else if (clear) {
    for (std::size_t y = 0; y < lines_; ++y) alt_->fill_row(y, blank());
  }
  active_ = alt_.get();
  forget_cursor_row();
}

void TerminalState::leave_alt_screen() {
  active_ = &primary_;
  forget_cursor_row();
}

void TerminalState::set_modes(const Params& p, bool ansi, bool on) {
  for (std::size_t k = 0; k < p.count; ++k) set_mode(p.value[k], ansi, on);
}

void TerminalState::set_mode(unsigned number, bool ansi, bool on) {
  const ModeSpec* m = detail::find_mode(number, ansi);
  if (m == nullptr || (m->needs_cells && !live_)) return;
  // DECCOLM does nothing at all, not even change its state, until mode 40 allows it.
  if (m->store == ModeStore::Bit && m->value == detail::index(ModeBit::Columns132) &&
      !mode(ModeBit::AllowColumns))
    return;
  const std::uint32_t before = modes_;
  store_mode(*m, on);
  // The actions some modes take besides changing their state.
  switch (m->ansi ? 0 : number) {
    case 3:
      // The width stays the host's; what a program sees is the rest of a column switch: an
      // empty screen, no margins, the cursor home.
      for (std::size_t y = 0; y < lines_; ++y) active_->fill_row(y, blank());
      reset_margins();
      move_to(0, 0);
      break;
    case 6:
      move_to_origin_relative(0, 0);
      break;
    case 69:
      if (!on) reset_lr_margins();
      break;
    case 7:
      if (!on) cur_.pending_wrap = false;
      break;
    case 12:
      emit(EventKind::CursorBlinkingChange);
      break;
    case 47:
      if (on)
        enter_alt_screen(false);
      else
        leave_alt_screen();
      break;
    case 1047:
      if (on) {
        enter_alt_screen(false);
      } else if (alt_screen()) {
        for (std::size_t y = 0; y < lines_; ++y) alt_->fill_row(y, blank());
        leave_alt_screen();
      }
      break;
    case 1048:
      if (on)
        save_cursor();
      else
        restore_cursor();
      break;
    case 1049:
      if (on) {
        if (!alt_screen()) {
          save_cursor();
          enter_alt_screen(true);
        }
      } else {
        // Also on the primary screen: programs that leave the alternate screen twice expect
        // the cursor saved by the first entry (or a DECSC since) back each time.
        if (alt_screen()) leave_alt_screen();
        restore_cursor();
      }
      break;
    case 9:
    case 1000:
    case 1002:
    case 1003:
      emit(EventKind::MouseCursorDirty);
      break;
    case 2026:
      if (on && !(before & bit(ModeBit::Sync)) && !replaying_) sync_start_ = true;
      break;
    default:
      break;
  }
}

void TerminalState::store_mode(const ModeSpec& m, bool on) {
  switch (m.store) {
    case ModeStore::Bit:
      set_mode_bit(static_cast<ModeBit>(m.value), on);
      break;
    case ModeStore::Origin:
      cur_.origin = on;
      break;
    case ModeStore::Tracking:
      // One tracking mode at a time, as in xterm: a new one replaces the old, resetting any
      // of them ends tracking.
      mouse_tracking_ = on ? static_cast<MouseTracking>(m.value) : MouseTracking::None;
      break;
    case ModeStore::Encoding:
      // One encoding at a time as well, but resetting one that is not in use changes nothing.
      if (on)
        mouse_encoding_ = static_cast<MouseEncoding>(m.value);
      else if (mouse_encoding_ == static_cast<MouseEncoding>(m.value))
        mouse_encoding_ = MouseEncoding::Default;
      break;
    case ModeStore::AltScreen:
    case ModeStore::SavedCursor:
      break;  // their state follows from their actions
  }
}

bool TerminalState::mode_state(const ModeSpec& m) const {
  switch (m.store) {
    case ModeStore::Bit:
      return (modes_ >> m.value) & 1u;
    case ModeStore::Origin:
      return cur_.origin;
    case ModeStore::Tracking:
      return mouse_tracking_ == static_cast<MouseTracking>(m.value);
    case ModeStore::Encoding:
      return mouse_encoding_ == static_cast<MouseEncoding>(m.value);
    case ModeStore::AltScreen:
      return alt_screen();
    case ModeStore::SavedCursor:
      return saved_valid_[alt_screen() ? 1 : 0];
  }
  return false;
}

void TerminalState::reset_modes(bool soft) {
  const std::uint32_t mask = detail::reset_mask(soft);
  modes_ = (modes_ & ~mask) | (detail::initial_modes() & mask);
  for (const ModeSpec& m : detail::kModes)
    if (m.store != ModeStore::Bit && detail::restored_by(m, soft)) store_mode(m, m.initial);
}

// DECRQM: 1 set, 2 reset, 0 not recognised.
void TerminalState::mode_report(const Params& p, char prefix) {
  const unsigned mode = p.raw(0);
  const ModeSpec* m = detail::find_mode(mode, prefix == 0);
  const std::size_t state = m == nullptr ? 0 : mode_state(*m) ? 1 : 2;
  reply(std::string("\x1b[") + (prefix == '?' ? "?" : "") + number(mode) + ";" + number(state) +
        "$y");
}

// DECSTR: the soft reset of modes and rendition; the screen stays.
void TerminalState::soft_reset() {
  reset_modes(true);
  cursor_shape_ = CursorShape::Block;
  reset_margins();
  protect_iso_ = false;
  cur_.tmpl = Cell{.link = cur_.tmpl.link};  // the rendition, not the link
  std::fill(std::begin(cur_.charset), std::end(cur_.charset), std::uint8_t{0});
  cur_.gl = 0;
  cur_.pending_wrap = false;
  saved_valid_[0] = saved_valid_[1] = false;
}

// RIS: everything back to the start, except the scrollback, which xterm keeps.
void TerminalState::full_reset() {
  leave_alt_screen();
  alt_.reset();
  forget_cursor_row();
  soft_reset();
  cur_ = Cursor{};
  reset_modes(false);
  last_char_ = 0;
  reset_tabs();
  for (std::size_t y = 0; y < lines_; ++y) primary_.fill_row(y, Cell{});
  any_double_ = false;
  any_protected_ = false;
  rect_extent_ = false;  // DECSTR keeps it, as in xterm
  update_fast_right();
  primary_.scroll_display_to_bottom();
  emit(EventKind::ResetTitle);
}

// SGR
void TerminalState::select_graphic_rendition(const Params& p) {
  Cell& t = cur_.tmpl;
  if (p.count == 0) {
    // The rendition, not the link nor the protection (which is not a rendition either).
    t = Cell{.link = t.link, .flags = static_cast<std::uint16_t>(t.flags & flag::kProtected)};
    return;
  }
  std::size_t i = 0;
  while (i < p.count) {
    const unsigned v = p.value[i];
    if (v < kSgrTableSize && v != 38 && v != 48 && v != 58 && (i + 1 == p.count || !p.sub[i + 1])) {
      apply_sgr(t, kSgrTable[v]);
      ++i;
      continue;
    }
    // A group is a value and its ':' sub-parameters.
    std::size_t end = i + 1;
    while (end < p.count && p.sub[end]) ++end;
    std::size_t next = end;
    switch (v) {
      case 4: {
        // Reached only with a style sub-parameter: 4:0 to 4:5, replacing any other style.
        static constexpr std::uint16_t kStyles[] = {0,
                                                    flag::kUnderline,
                                                    flag::kDoubleUnderline,
                                                    flag::kCurlyUnderline,
                                                    flag::kDottedUnderline,
                                                    flag::kDashedUnderline};
        if (p.value[i + 1] <= 5)
          t.flags = static_cast<std::uint16_t>((t.flags & ~flag::kAllUnderlines) |
                                               kStyles[p.value[i + 1]]);
        break;
      }
      case 38:
      case 48:
      case 58: {
        // Extended colour: 5;N (palette) or 2;R;G;B, with ';' or ':' (and an optional colour
        // space id in the ':' form: 38:2:CS:R:G:B).
        bool ok = false;
        Color c;
        if (end - i > 1) {
          const std::size_t n = end - i;
          if (p.value[i + 1] == 5 && n >= 3) {
            ok = p.value[i + 2] <= 255;
            c = Color::indexed(static_cast<std::uint8_t>(p.value[i + 2]));
          } else if (p.value[i + 1] == 2 && n >= 5) {
            const std::size_t r = n >= 6 ? i + 3 : i + 2;
            ok = p.value[r] <= 255 && p.value[r + 1] <= 255 && p.value[r + 2] <= 255;
            c = Color::rgb(static_cast<std::uint8_t>(p.value[r]),
                           static_cast<std::uint8_t>(p.value[r + 1]),
                           static_cast<std::uint8_t>(p.value[r + 2]));
          }
        } else if (i + 1 < p.count) {
          const unsigned mode = p.value[i + 1];
          if (mode == 5 && i + 2 < p.count) {
            ok = p.value[i + 2] <= 255;
            c = Color::indexed(static_cast<std::uint8_t>(p.value[i + 2]));
            next = i + 3;
          } else if (mode == 2 && i + 4 < p.count) {
            ok = p.value[i + 2] <= 255 && p.value[i + 3] <= 255 && p.value[i + 4] <= 255;
            c = Color::rgb(static_cast<std::uint8_t>(p.value[i + 2]),
                           static_cast<std::uint8_t>(p.value[i + 3]),
                           static_cast<std::uint8_t>(p.value[i + 4]));
            next = i + 5;
          } else {
            next = p.count;  // malformed: the rest cannot be interpreted safely
          }
        }
        if (ok && v == 38) t.fg = c;
        if (ok && v == 48) t.bg = c;
        break;  // 58 (underline colour) is accepted and ignored
      }
      default:
        // Any other value acts as without its sub-parameters; values past the table (as 5, 6,
        // 25 and 59 inside it) change nothing.
        if (v < kSgrTableSize) apply_sgr(t, kSgrTable[v]);
        break;
    }
    i = std::max(next, i + 1);
  }
}

// DECSCUSR. The blinking is mode 12's state: each changes what the other reports, as in xterm.
void TerminalState::set_cursor_style(unsigned style) {
  if (style > 6) return;  // xterm ignores the values it does not know
  constexpr CursorShape kShapes[] = {
      CursorShape::Block,     CursorShape::Block, CursorShape::Block, CursorShape::Underline,
      CursorShape::Underline, CursorShape::Bar,   CursorShape::Bar};
  cursor_shape_ = kShapes[style];
  set_mode_bit(ModeBit::Blink, style == 0 || style % 2 == 1);
  emit(EventKind::CursorBlinkingChange);
}

InputModes TerminalState::input_modes() const {
  return InputModes{.application_cursor = mode(ModeBit::AppCursor),
                    .application_keypad = mode(ModeBit::AppKeypad),
                    .bracketed_paste = mode(ModeBit::BracketedPaste),
                    .mouse_tracking = mouse_tracking_,
                    .mouse_encoding = mouse_encoding_,
                    .focus_events = mode(ModeBit::FocusEvents),
                    .alternate_scroll = mode(ModeBit::AlternateScroll),
                    .newline = mode(ModeBit::Newline)};
}

// XTWINOPS: only the reports that need no front end are answered.
void TerminalState::window_op(const Params& p) {
  switch (p.raw(0)) {
    case 14:
      emit(EventKind::TextAreaSizeRequest);
      break;
    case 18:
      reply("\x1b[8;" + number(reported_lines_) + ";" + number(reported_cols_) + "t");
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void TerminalState::execute(unsigned char c) {
  last_char_ = 0;   // any control function ends the chance of a REP
  if (c == 0x07) {  // BEL
    emit(EventKind::Bell);
    return;
  }
  if (!live_) return;
  switch (c) {
    case 0x08:  // BS
      move_left(1);
      break;
    case 0x09:
      tab_forward(1);
      break;    // HT
    case 0x0a:  // LF
    case 0x0b:  // VT
    case 0x0c:  // FF
      if (mode(ModeBit::Newline)) carriage_return();
      line_feed();
      cur_.pending_wrap = false;
      break;
    case 0x0d:
      carriage_return();
      break;  // CR
    case 0x0e:
      cur_.gl = 1;
      break;  // SO
    case 0x0f:
      cur_.gl = 0;
      break;  // SI
    default:
      break;
  }
}

void TerminalState::esc_dispatch(const Intermediates& inter, char final) {
  last_char_ = 0;
  if (!live_) return;
  if (inter.count == 0) {
    switch (final) {
      case '7':
        save_cursor();
        break;  // DECSC
      case '8':
        restore_cursor();
        break;   // DECRC
      case 'D':  // IND
        line_feed();
        cur_.pending_wrap = false;
        break;
      case 'E':  // NEL
        carriage_return();
        line_feed();
        break;
      case 'H':
        tabs_[cur_.x] = true;
        break;   // HTS
      case 'M':  // RI
        reverse_index();
        cur_.pending_wrap = false;
        break;
      case '6':
        back_index();
        break;  // DECBI
      case '9':
        forward_index();
        break;   // DECFI
      case 'V':  // SPA: the ISO guarded area starts; erasing functions of all kinds keep it
        cur_.tmpl.flags |= flag::kProtected;
        any_protected_ = true;
        protect_iso_ = true;
        break;
      case 'W':  // EPA
        cur_.tmpl.flags &= static_cast<std::uint16_t>(~flag::kProtected);
        break;
      case 'c':
        full_reset();
        break;  // RIS
      case '=':
        set_mode_bit(ModeBit::AppKeypad, true);
        break;  // DECKPAM
      case '>':
        set_mode_bit(ModeBit::AppKeypad, false);
        break;  // DECKPNM
      default:
        break;
    }
    return;
  }
  const char i0 = inter.first();
  if (inter.count == 1 && i0 == '#') {
    if (final >= '3' && final <= '6') {  // DECDHL (top, bottom), DECSWL, DECDWL
      using enum detail::LineSize;
      constexpr detail::LineSize kSizes[] = {DoubleTop, DoubleBottom, Single, DoubleWidth};
      set_line_size(kSizes[final - '3']);
    } else if (final == '8') {  // DECALN
      screen_alignment();
    }
    return;
  }
  if (inter.count == 1 && i0 >= '(' && i0 <= '+') {  // SCS: designate G0..G3
    cur_.charset[i0 - '('] = final == '0' ? 1 : 0;
  }
}

void TerminalState::control_sequence(const Params& p, char prefix, const Intermediates& inter,
                                     char final) {
  // REP repeats only a graphic character that came right before it.
  const char32_t repeat = last_char_;
  last_char_ = 0;
  const char i0 = inter.first();
  // Requests that are answered even without cells.
  if (prefix == 0 && inter.count == 0) {
    switch (final) {
      case 'n':  // DSR
        if (p.raw(0) == 5) reply("\x1b[0n");
        if (p.raw(0) == 6 && live_) {
          const std::size_t row = cur_.origin ? cur_.y - std::min(cur_.y, top_) : cur_.y;
          const std::size_t col = cur_.origin ? cur_.x - std::min(cur_.x, left_) : cur_.x;
          reply("\x1b[" + number(row + 1) + ";" + number(col + 1) + "R");
        }
        return;
      case 'c':  // DA1
        if (p.raw(0) == 0) reply("\x1b[?6c");
        return;
      case 't':
        window_op(p);
        return;
      default:
        break;
    }
  }
  if (prefix == '>' && inter.count == 0 && final == 'c') {  // DA2
    if (p.raw(0) == 0) reply("\x1b[>0;2600;1c");
    return;
  }
  if (i0 == '$' && inter.count == 1 && final == 'p' && (prefix == 0 || prefix == '?')) {  // DECRQM
    mode_report(p, prefix);
    return;
  }
  if (!live_) {
    // Without cells modes still change, so that their reports stay right (set_mode leaves out
    // those that act on a screen); nothing else does.
    if ((prefix == 0 || prefix == '?') && inter.count == 0 && (final == 'h' || final == 'l'))
      set_modes(p, prefix == 0, final == 'h');
    if (prefix == 0 && inter.count == 1 && i0 == ' ' && final == 'q') set_cursor_style(p.raw(0));
    return;
  }

  if (prefix == '?') {
    if (inter.count != 0) return;
    switch (final) {
      case 'h':  // DECSET
      case 'l':  // DECRST
        set_modes(p, false, final == 'h');
        break;
      case 'J':
        erase_display(p.raw(0), true);
        break;  // DECSED
      case 'K':
        erase_line(p.raw(0), true);
        break;  // DECSEL
      default:
        break;  // CSI ? u (keyboard protocol query) and others
    }
    return;
  }
  if (prefix != 0) return;

  if (inter.count == 1) {
    if (i0 == ' ' && final == 'q') {  // DECSCUSR
      set_cursor_style(p.raw(0));
    } else if (i0 == '!' && final == 'p') {  // DECSTR
      soft_reset();
    } else if (i0 == '$') {
      rect_function(p, final);
    } else if (i0 == '*' && final == 'x') {  // DECSACE: 2 rectangle, 0 and 1 stream
      if (p.raw(0) <= 2) rect_extent_ = p.raw(0) == 2;
    } else if (i0 == '\'' && (final == '}' || final == '~')) {  // DECIC, DECDC
      const bool inside = inside_lr(cur_.x) && cur_.y >= top_ && cur_.y <= bottom_;
      if (inside) shift_columns(cur_.x, p.get(0, 1), final == '}');
    } else if (i0 == '"' && final == 'q') {  // DECSCA: 1 protects, 0 and 2 do not
      // Any DECSCA makes the DEC rules apply to every protected cell, guarded ones included.
      const unsigned v = p.raw(0);
      if (v <= 2) protect_iso_ = false;
      if (v == 1) {
        cur_.tmpl.flags |= flag::kProtected;
        any_protected_ = true;
      } else if (v == 0 || v == 2) {
        cur_.tmpl.flags &= static_cast<std::uint16_t>(~flag::kProtected);
      }
    }
    return;
  }
  if (inter.count != 0) return;

  const std::size_t n1 = p.get(0, 1);
  switch (final) {
    case '@':
      insert_chars(n1);
      break;  // ICH
    case 'A':
      move_up(n1);
      break;  // CUU
    case 'B':
      move_down(n1);
      break;  // CUD
    case 'C':
      move_right(n1);
      break;  // CUF
    case 'D':
      move_left(n1);
      break;  // CUB
    case 'E':
      move_down(n1);
      carriage_return();
      break;  // CNL
    case 'F':
      move_up(n1);
      carriage_return();
      break;  // CPL
    case 'G':
    case '`':
      move_to(origin_x(n1 - 1), cur_.y);
      break;  // CHA, HPA
    case 'H':
    case 'f':
      move_to_origin_relative(p.get(1, 1) - 1u, n1 - 1);
      break;  // CUP, HVP
    case 'I':
      tab_forward(n1);
      break;  // CHT
    case 'J':
      erase_display(p.raw(0));
      break;  // ED
    case 'K':
      erase_line(p.raw(0));
      break;  // EL
    case 'L':
      insert_lines(n1);
      break;  // IL
    case 'M':
      delete_lines(n1);
      break;  // DL
    case 'P':
      delete_chars(n1);
      break;  // DCH
    case 'S':
      scroll_up(n1);
      break;                              // SU
    case 'T':                             // SD
      if (p.count <= 1) scroll_down(n1);  // more parameters: xterm's mouse highlight, ignored
      break;
    case 'X':
      erase_chars(n1);
      break;  // ECH
    case 'Z':
      tab_backward(n1);
      break;   // CBT
    case 'a':  // HPR: stops at the margins only in origin mode (xterm)
      if (cur_.origin)
        move_right(n1);
      else
        move_to(cur_.x + std::min(n1, cols_), cur_.y);
      break;
    case 'b':  // REP
      if (repeat != 0) {
        const int width = repeat < 0x7f ? 1 : width_of(repeat);
        // Beyond a screenful the screen repeats itself every row: a count cut by whole rows
        // shows the same, and a flood costs no more time than one screen.
        const std::size_t first = line_start();
        const std::size_t last = print_last();
        const std::size_t row_chars = std::max<std::size_t>(
            1, (last >= first ? last - first + 1 : 1) / static_cast<std::size_t>(width));
        const std::size_t screen = row_chars * (lines_ + 1);
        const std::size_t count = n1 <= screen ? n1 : screen + (n1 - screen) % row_chars;
        for (std::size_t k = 0; k < count; ++k) put_char(repeat, width);
        last_char_ = 0;  // nor does a REP repeat again
      }
      break;
    case 'd':
      move_to(cur_.x, origin_y(n1 - 1));
      break;   // VPA
    case 'e':  // VPR: stops at the margins only in origin mode (xterm)
      if (cur_.origin)
        move_down(n1);
      else
        move_to(cur_.x, cur_.y + std::min(n1, lines_));
      break;
    case 'g':  // TBC
      if (p.raw(0) == 0) tabs_[cur_.x] = false;
      if (p.raw(0) == 3) std::fill(tabs_.begin(), tabs_.end(), false);
      break;
    case 'h':  // SM
    case 'l':  // RM
      set_modes(p, true, final == 'h');
      break;
    case 'm':
      select_graphic_rendition(p);
      break;   // SGR
    case 'r':  // DECSTBM
      set_scroll_region(p.get(0, 1) - 1u, p.raw(1) != 0 ? p.raw(1) - 1u : lines_ - 1);
      break;
    case 's':  // DECSLRM while DECLRMM is set, SCOSC otherwise
      if (mode(ModeBit::LeftRightMargins))
        set_lr_margins(p.get(0, 1) - 1u, p.raw(1) != 0 ? p.raw(1) - 1u : cols_ - 1);
      else
        save_cursor();
      break;
    case 'u':
      restore_cursor();
      break;  // SCORC
    default:
      break;
  }
}

void TerminalState::osc_dispatch(std::string_view payload) {
  last_char_ = 0;
  const std::size_t semi = payload.find(';');
  const std::string_view code = payload.substr(0, semi);
  const std::string_view rest =
      semi == std::string_view::npos ? std::string_view{} : payload.substr(semi + 1);
  if (code == "0" || code == "2") {  // window title (0 also sets the icon name)
    if (semi == std::string_view::npos) return;
    if (rest.empty())
      emit(EventKind::ResetTitle);
    else
      emit(EventKind::Title, rest);
    return;
  }
  if (code == "4") {  // palette: "4;index;spec" pairs; a '?' spec asks for the colour
    std::size_t pos = 0;
    while (pos < rest.size()) {
      const std::size_t a = rest.find(';', pos);
      if (a == std::string_view::npos) break;
      std::size_t b = rest.find(';', a + 1);
      if (b == std::string_view::npos) b = rest.size();
      if (rest.substr(a + 1, b - a - 1) == "?") emit(EventKind::ColorRequest, payload);
      pos = b + 1;
    }
    return;
  }
  if (code == "10" || code == "11" ||
      code == "12") {  // dynamic colours: foreground, background, cursor
    if (rest.find('?') != std::string_view::npos) emit(EventKind::ColorRequest, payload);
    return;
  }
  if (code == "52") {  // clipboard: "52;selection;base64" or "52;selection;?"
    const std::size_t s = rest.find(';');
    if (s == std::string_view::npos) return;
    const std::string_view data = rest.substr(s + 1);
    if (data == "?") {
      emit(EventKind::ClipboardLoad, rest.substr(0, s));
      return;
    }
    std::string decoded;
    decoded.reserve(data.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char ch : data) {
      int v;
      if (ch >= 'A' && ch <= 'Z')
        v = ch - 'A';
      else if (ch >= 'a' && ch <= 'z')
        v = ch - 'a' + 26;
      else if (ch >= '0' && ch <= '9')
        v = ch - '0' + 52;
      else if (ch == '+')
        v = 62;
      else if (ch == '/')
        v = 63;
      else if (ch == '=')
        break;
      else
        return;  // not Base64: dropped
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        decoded.push_back(static_cast<char>((acc >> bits) & 0xff));
      }
    }
    emit(EventKind::ClipboardStore, decoded);
    return;
  }
  if (code == "7") {  // working directory: a file:// URI
    if (semi != std::string_view::npos) emit(EventKind::WorkingDirectory, rest);
    return;
  }
  if (code == "8") {
    hyperlink(rest);
    return;
  }
  // 1 (icon name), 104 and 110-112 (colour resets) and the rest: nothing to do without a front
  // end.
}

// OSC 8 ; params ; URI: the text printed from here on links to URI, until an OSC 8 with an empty
// URI. params are key=value pairs separated by ':'; id= names the link, so that text printed
// apart (or by different programs) can belong to one link.
void TerminalState::hyperlink(std::string_view rest) {
  const std::size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return;  // malformed: nothing changes
  const std::string_view uri = rest.substr(semi + 1);
  std::string_view params = rest.substr(0, semi);
  std::string_view id;
  while (!params.empty()) {
    const std::size_t colon = params.find(':');
    const std::string_view param = params.substr(0, colon);
    if (param.starts_with("id=")) id = param.substr(3);
    params = colon == std::string_view::npos ? std::string_view{} : params.substr(colon + 1);
  }
  if (uri.empty()) {
    cur_.tmpl.link = kNoLink;
    return;
  }
  cur_.tmpl.link = links_.intern(uri, id, [this](detail::LiveLinks& live) {
    live.set(cur_.tmpl.link);
    for (int slot : {0, 1})
      if (saved_valid_[slot]) live.set(saved_[slot].tmpl.link);
    return primary_.mark_links(live) + (alt_ ? alt_->mark_links(live) : 0);
  });
}

// ---------------------------------------------------------------------------------------------
// Parser loop

std::size_t advance_parser(detail::Parser<TerminalState>& parser, TerminalState& state,
                           const unsigned char* p, std::size_t n) {
  return parser.advance(state, p, n);
}

}  // namespace vt
