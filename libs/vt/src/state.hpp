// The terminal state: cursor, modes, charsets, tab stops, scroll region, SGR template, saved
// cursors, the primary and alternate grids and the listener. It is the parser's handler.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charwidth.hpp"
#include "grid.hpp"
#include "links.hpp"
#include "modes.hpp"
#include "parser.hpp"
#include "vt/terminal.hpp"

namespace vt {

class TerminalState {
 public:
  TerminalState(std::size_t columns, std::size_t lines, Listener* listener);

  // Size as reported (the given size, clamped to kMaxCells) and whether there are cells.
  std::size_t columns() const { return reported_cols_; }
  std::size_t screen_lines() const { return reported_lines_; }
  bool has_cells() const { return live_; }
  void resize(std::size_t columns, std::size_t lines);

  const detail::Grid& grid() const { return *active_; }
  detail::Grid& grid() { return *active_; }
  bool alt_screen() const { return active_ == alt_.get() && alt_ != nullptr; }
  std::size_t cursor_x() const { return cur_.x; }
  std::size_t cursor_y() const { return cur_.y; }
  CursorStyle cursor_style() const {
    return {mode(detail::ModeBit::CursorVisible), cursor_shape_, mode(detail::ModeBit::Blink)};
  }
  InputModes input_modes() const;
  // The scroll region and the left and right margins (inclusive), and whether origin mode is on.
  struct Margins {
    std::size_t top, bottom, left, right;
  };
  Margins margins() const { return {top_, bottom_, left_, right_}; }
  bool origin_mode() const { return cur_.origin; }
  // Whether screen line y is shown in double width (ESC # 3, 4, 6).
  bool double_width(std::size_t y) const {
    return active_->line_size(y) != detail::LineSize::Single;
  }
  Link link(LinkId id) const { return links_.get(id); }

  // Parser handler.
  void print_ascii(const char* text, std::size_t n) {
    // The common case inline: a run that ends before the right margin, in ASCII, without insert
    // mode, so nothing wraps, nothing is translated and nothing shifts.
    if (live_ && !cur_.pending_wrap && cur_.x + n <= fast_right_ && cur_.charset[cur_.gl] == 0 &&
        !mode(detail::ModeBit::Insert)) {
      print_ascii_in_row(text, n);
      return;
    }
    print_ascii_general(text, n);
  }
  [[gnu::always_inline]] inline void print(char32_t c);
  void print_run(const char32_t* run, std::size_t n);
  void execute(unsigned char c);
  void esc_dispatch(const detail::Intermediates& inter, char final);
  void csi_dispatch(const detail::Params& params, char prefix, const detail::Intermediates& inter,
                    char final) {
    if (final == 'm' && prefix == 0 && inter.count == 0) {  // SGR, by far the most frequent
      last_char_ = 0;  // a control function between ends the chance of a REP
      select_graphic_rendition(params);
      return;
    }
    control_sequence(params, prefix, inter, final);
  }
  void osc_dispatch(std::string_view payload);
  bool stop_requested() const { return sync_start_; }

  // Synchronized update hand-shake with the processor: DECSET 2026 asks the processor to
  // start holding bytes back; while it replays held bytes, further starts are ignored.
  bool take_sync_start() {
    const bool s = sync_start_;
    sync_start_ = false;
    return s;
  }
  void set_replaying(bool replaying) { replaying_ = replaying; }
  void end_sync() { set_mode_bit(detail::ModeBit::Sync, false); }

 private:
  struct Cursor {
    std::size_t x = 0;
    std::size_t y = 0;
    bool pending_wrap = false;
    Cell tmpl;                               // SGR colours and flags for new characters
    std::uint8_t charset[4] = {0, 0, 0, 0};  // per G0..G3: 0 ASCII, 1 DEC special graphics
    std::uint8_t gl = 0;                     // which of G0..G3 is invoked (SO/SI switch G0 and G1)
    bool origin = false;                     // DECOM is saved with the cursor
  };

  void emit(EventKind kind, std::string_view text = {});
  void reply(const std::string& text) { emit(EventKind::PtyWrite, text); }

  detail::Grid& primary() { return primary_; }
  Cell* cur_row() { return active_->row(static_cast<std::int64_t>(cur_.y)); }
  Cell* cur_row_upto(std::size_t end) {
    return active_->row_upto(static_cast<std::int64_t>(cur_.y), end);
  }
  Cell blank() const { return detail::erased_cell(cur_.tmpl.bg); }
  // The cursor's row for writing cells before column `end`, and how many leading cells could
  // be non-blank before (see Grid::row_upto). The row pointer is kept while the cursor stays
  // on its line and the grid's layout is unchanged: printing then skips the ring lookups.
  Cell* cursor_row_upto(std::size_t end, std::size_t& used_before) {
    if (row_y_ != cur_.y || row_layout_ != active_->layout()) {
      row_cells_ = active_->row_cells(cur_.y, row_used_);
      row_y_ = cur_.y;
      row_layout_ = active_->layout();
    }
    used_before = *row_used_;
    if (end > used_before) *row_used_ = static_cast<std::uint32_t>(end);
    return row_cells_;
  }
  // Called whenever active_ changes or a grid is replaced: the cached row may belong to it.
  void forget_cursor_row() { row_y_ = static_cast<std::size_t>(-1); }

  // Printing.
  void print_ascii_in_row(const char* text, std::size_t n) {
    const std::size_t x = cur_.x;
    const std::size_t end = x + n;  // < cols_
    std::size_t used;
    // Up to end + 1: splitting a wide character at end - 1 rewrites the cell after it.
    Cell* row = cursor_row_upto(end + 1, used);
    if (x < used) break_wide_at(row, x);
    if (end - 1 < used) break_wide_at(row, end - 1);
    detail::write_ascii_cells(row + x, text, n, cur_.tmpl);
    cur_.x = end;
    last_char_ = static_cast<unsigned char>(text[n - 1]);
  }
  void print_ascii_general(const char* text, std::size_t n);
  void wrap_line();
  void put_char(char32_t c, int width);
  int width_of(char32_t c) const {
    return c < detail::kWidthTableChars ? detail::table_width(widths_, c) : detail::char_width(c);
  }
  void attach_zero_width(char32_t c);
  // Writing into a cell that holds half of a wide character blanks the other half.
  void break_wide_at(Cell* row, std::size_t x) {
    if (row[x].flags & (flag::kWide | flag::kWideSpacer)) break_wide(row, x);
  }
  void break_wide(Cell* row, std::size_t x);
  // Erases cells [from, to) of row y; `selective` (DECSED, DECSEL) or an ISO guarded area keep
  // the protected cells.
  void clear_cells(std::size_t y, std::size_t from, std::size_t to, bool selective = false);
  void clear_rows(std::size_t from, std::size_t to, bool selective);
  bool keeps_protected(bool selective) const {
    return any_protected_ && (selective || protect_iso_);
  }

  // Margins.
  bool inside_lr(std::size_t x) const { return x >= left_ && x <= right_; }
  bool full_width_margins() const { return left_ == 0 && right_ + 1 == cols_; }
  void reset_margins();
  void reset_lr_margins();
  // Keeps fast_right_ in step with the right margin and the line sizes.
  void update_fast_right() { fast_right_ = any_double_ ? 0 : right_; }
  // The last column of row y: half the columns on a double-width line.
  std::size_t row_last(std::size_t y) const {
    return any_double_ && double_width(y) ? std::max<std::size_t>(cols_ / 2, 1) - 1 : cols_ - 1;
  }
  // The last column printing reaches from the cursor: the right margin when the cursor is
  // inside it, otherwise the row's last column.
  std::size_t print_last() const {
    const std::size_t last = row_last(cur_.y);
    return cur_.x <= right_ && right_ < last ? right_ : last;
  }
  // Scrolls rows top..bottom by n (`up` or down) inside the left and right margins.
  void scroll_region(std::size_t top, std::size_t bottom, std::size_t n, bool up,
                     bool to_history = true);
  void set_lr_margins(std::size_t left, std::size_t right);
  void set_line_size(detail::LineSize size);

  // Cursor movement (absolute screen coordinates, clamped).
  void move_to(std::size_t x, std::size_t y);
  void move_to_origin_relative(std::size_t x, std::size_t y);
  // A column or row as addressed: in origin mode counted from the margins and kept inside them.
  std::size_t origin_x(std::size_t x) const {
    return cur_.origin ? std::min(left_ + std::min(x, cols_), right_) : x;
  }
  std::size_t origin_y(std::size_t y) const {
    return cur_.origin ? std::min(top_ + std::min(y, lines_), bottom_) : y;
  }
  void move_left(std::size_t n);
  void move_right(std::size_t n);
  void move_up(std::size_t n);
  void move_down(std::size_t n);
  void line_feed();
  void reverse_index();
  // The column a carriage return goes to: the left margin, or column 0 for a cursor left of it.
  std::size_t line_start() const { return cur_.x >= left_ ? left_ : 0; }
  void carriage_return() {
    cur_.x = line_start();
    cur_.pending_wrap = false;
  }
  void tab_forward(std::size_t n);
  void tab_backward(std::size_t n);

  // Editing.
  void erase_display(unsigned mode, bool selective = false);
  void erase_line(unsigned mode, bool selective = false);
  void insert_chars(std::size_t n);
  void delete_chars(std::size_t n);
  // n blank cells at column x of row y, the cells up to the right margin moving right; or n
  // cells deleted there, the cells up to the right margin moving left.
  void insert_cells(std::size_t y, std::size_t x, std::size_t n);
  void delete_cells(std::size_t y, std::size_t x, std::size_t n);
  void shift_columns(std::size_t x, std::size_t n, bool insert);
  void back_index();
  void forward_index();
  void erase_chars(std::size_t n);
  void insert_lines(std::size_t n);
  void delete_lines(std::size_t n);
  void scroll_up(std::size_t n);
  void scroll_down(std::size_t n);
  void set_scroll_region(std::size_t top, std::size_t bottom);
  void screen_alignment();

  // Modes and state.
  void save_cursor();
  void restore_cursor();
  bool mode(detail::ModeBit b) const { return (modes_ & detail::bit(b)) != 0; }
  void set_mode_bit(detail::ModeBit b, bool on) {
    modes_ = on ? modes_ | detail::bit(b) : modes_ & ~detail::bit(b);
  }
  // SM/RM (`ansi`) or DECSET/DECRST of every mode in `p`.
  void set_modes(const detail::Params& p, bool ansi, bool on);
  // SM/RM and DECSET/DECRST of one mode: the state as the mode table says, then the mode's action.
  void set_mode(unsigned number, bool ansi, bool on);
  // Writes a mode's state alone, without its action (what a reset does).
  void store_mode(const detail::ModeSpec& m, bool on);
  bool mode_state(const detail::ModeSpec& m) const;
  // Brings back the initial state of the modes the mode table names for DECSTR or for RIS.
  void reset_modes(bool soft);
  void mode_report(const detail::Params& params, char prefix);
  void enter_alt_screen(bool clear);
  void leave_alt_screen();
  [[gnu::noinline]] void select_graphic_rendition(const detail::Params& params);
  void control_sequence(const detail::Params& params, char prefix,
                        const detail::Intermediates& inter, char final);
  void soft_reset();
  void full_reset();
  void reset_tabs();
  void window_op(const detail::Params& params);
  void set_cursor_style(unsigned style);
  void hyperlink(std::string_view rest);

  // Rectangular areas (rect.cpp). A rectangle in absolute rows and columns, inclusive.
  struct Rect {
    std::size_t top, left, bottom, right;
  };
  // The rectangle given by parameters first..first+3 (top, left, bottom, right), or none when
  // it is empty.
  std::optional<Rect> rect_at(const detail::Params& p, std::size_t first) const;
  // Row y for writing the rectangle's columns and the cell right of them.
  Cell* rect_row(std::size_t y, const Rect& r);
  // CSI ... $ final: DECFRA, DECERA, DECSERA, DECCRA, DECCARA, DECRARA.
  void rect_function(const detail::Params& p, char final);
  void fill_rect(const Rect& r, char32_t c);
  void selective_erase_rect(const Rect& r);
  void copy_rect(const Rect& src, std::size_t top, std::size_t left);
  void change_rect_attributes(const Rect& r, const detail::Params& p, bool reverse);

  Listener* listener_;
  const std::uint8_t* widths_ = detail::width_table();
  std::size_t reported_cols_ = 0;
  std::size_t reported_lines_ = 0;
  std::size_t cols_ = 0;  // size of the grids in use
  std::size_t lines_ = 0;
  bool live_ = false;  // false while the reported size has no cells

  detail::Grid primary_;
  std::unique_ptr<detail::Grid> alt_;  // created on first entry
  detail::Grid* active_ = &primary_;

  Cursor cur_;
  std::size_t row_y_ = static_cast<std::size_t>(-1);  // the cached cursor row (cursor_row_upto)
  std::uint64_t row_layout_ = 0;
  Cell* row_cells_ = nullptr;
  std::uint32_t* row_used_ = nullptr;
  Cursor saved_[2];  // DECSC slot per screen (0 primary, 1 alternate)
  bool saved_valid_[2] = {false, false};
  std::size_t top_ = 0;
  std::size_t bottom_ = 0;
  std::size_t left_ = 0;
  std::size_t right_ = 0;
  // The last column the inline printing path may reach: the right margin, or 0 while any line
  // may be double width (those print through the general path).
  std::size_t fast_right_ = 0;
  bool any_double_ = false;     // some screen line may be double width
  bool any_protected_ = false;  // some cell may be protected (DECSCA, SPA)
  bool protect_iso_ = false;    // the guarded area (SPA) was used last, not DECSCA
  bool rect_extent_ = false;    // DECSACE 2: DECCARA and DECRARA take the exact rectangle
  std::vector<bool> tabs_;
  char32_t last_char_ = 0;  // for REP

  // Modes (see modes.hpp): one bit per detail::ModeBit, and the mouse tracking choice.
  std::uint32_t modes_ = detail::initial_modes();
  MouseTracking mouse_tracking_ = MouseTracking::None;
  MouseEncoding mouse_encoding_ = MouseEncoding::Default;
  CursorShape cursor_shape_ = CursorShape::Block;
  detail::LinkTable links_;
  bool sync_start_ = false;
  bool replaying_ = false;
};

// Applies bytes to `state` through `parser` (see Parser::advance). Defined beside the handlers so
// that the frequent ones compile into the parser's loop instead of being called per sequence.
std::size_t advance_parser(detail::Parser<TerminalState>& parser, TerminalState& state,
                           const unsigned char* p, std::size_t n);

}  // namespace vt
