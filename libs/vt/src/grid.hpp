// Cell storage of one screen: rows in a ring with the scrollback above the screen, the display
// offset, the side table of zero-width characters, reflow and cutting on resize.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "links.hpp"
#include "vt/terminal.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt::detail {

inline constexpr Cell kBlankCell{};

inline bool is_blank(const Cell& c) { return c == kBlankCell; }

// A cell cleared by an erase or brought in by scrolling: a space in the current background.
inline Cell erased_cell(Color bg) {
  Cell c;
  c.bg = bg;
  return c;
}

// `tmpl` holding character c (a Unicode scalar value), with `add` set in its flags. Built as two
// words: the character shares its word with the link, and writing it as a bit-field would cost
// a masking of c that printing does not need.
inline Cell cell_with(const Cell& tmpl, char32_t c, std::uint16_t add = 0) {
  std::uint64_t w[2];
  std::memcpy(w, static_cast<const void*>(&tmpl), sizeof w);
  w[0] = (w[0] & ~std::uint64_t{0x1fffff}) | c;
  w[1] |= std::uint64_t{add} << 32;
  Cell out;
  std::memcpy(static_cast<void*>(&out), w, sizeof w);
  return out;
}

// Writes n >= 1 cells at dst: `tmpl` with each character of text[0, n) (printable ASCII).
inline void write_ascii_cells(Cell* dst, const char* text, std::size_t n, const Cell& tmpl) {
#if defined(__SSE2__)
  __m128i t;
  std::memcpy(&t, &tmpl, sizeof t);
  // The character shares its 32 bits with the link (bits 21 to 31), which every cell keeps: the
  // characters are widened to 32 bits with the template's high 16 bits (its link; its own
  // character is a space or 0, so it adds no bit there).
  assert(tmpl.ch < 0x10000);
  const __m128i high = _mm_shufflelo_epi16(t, 0x55);
  const auto with_char = [&t](__m128i c) {  // the template with the low 32 bits of c
    return _mm_castps_si128(_mm_move_ss(_mm_castsi128_ps(t), _mm_castsi128_ps(c)));
  };
  const auto put4 = [&](Cell* d, const char* s) {
    std::uint32_t w;
    std::memcpy(&w, s, sizeof w);
    const __m128i c = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(w)), _mm_setzero_si128()), high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), with_char(c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1), with_char(_mm_shuffle_epi32(c, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2), with_char(_mm_shuffle_epi32(c, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3), with_char(_mm_shuffle_epi32(c, 3)));
  };
  const auto put1 = [&](Cell* d, char ch) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(d),
        with_char(_mm_unpacklo_epi16(_mm_cvtsi32_si128(static_cast<unsigned char>(ch)), high)));
  };
  // Runs between control sequences are short and of varied length. Fixed groups that overlap
  // (first and last four, or first, middle and last one) write every cell, some twice with the
  // same value, without a loop whose exit depends on the exact length.
  if (n >= 4) {
    put4(dst, text);
    for (std::size_t i = 4; i + 4 < n; i += 4) put4(dst + i, text + i);
    put4(dst + n - 4, text + n - 4);
  } else {
    put1(dst, text[0]);
    put1(dst + n / 2, text[n / 2]);
    put1(dst + n - 1, text[n - 1]);
  }
#else
  Cell c = tmpl;
  for (std::size_t i = 0; i < n; ++i) {
    c.ch = static_cast<unsigned char>(text[i]);
    dst[i] = c;
  }
#endif
}

// Sets n cells at dst to `value`. Clearing the recycled row of every scroll and every erase
// come through here: a cell is one 16-byte store, where a plain fill copies the bit-field word
// and the rest separately.
inline void fill_cells(Cell* dst, std::size_t n, const Cell& value) {
#if defined(__SSE2__)
  if (n == 0) return;
  __m128i v;
  std::memcpy(&v, &value, sizeof v);
  for (std::size_t i = 0; i + 2 <= n; i += 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 1), v);
  }
  // The last cell once more rather than a test of whether n is odd, which rows of varied
  // length would mispredict.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 1), v);
#else
  std::fill(dst, dst + n, value);
#endif
}

// How a line is shown (ESC # 3/4/5/6): double-width lines hold half the columns.
enum class LineSize : std::uint8_t { Single, DoubleWidth, DoubleTop, DoubleBottom };

// Cursor as the grid sees it during a resize.
struct GridCursor {
  std::size_t x = 0;
  std::size_t y = 0;
  bool pending_wrap = false;
};

// Lines of scrollback a primary screen of `columns` columns keeps (see kHistoryCellBudget).
std::size_t history_limit_for(std::size_t columns);

// Uninitialised cell storage (Cell is an implicit-lifetime aggregate: assigning creates it).
struct FreeCells {
  void operator()(Cell* p) const { ::operator delete(p); }
};
using CellBlock = std::unique_ptr<Cell, FreeCells>;
inline CellBlock allocate_cells(std::size_t n) {
  return CellBlock(static_cast<Cell*>(::operator new(n * sizeof(Cell))));
}

class Grid {
 public:
  Grid() = default;
  // `history_limit` 0 makes a grid without scrollback (the alternate screen).
  Grid(std::size_t columns, std::size_t lines, std::size_t history_limit);

  std::size_t columns() const { return cols_; }
  std::size_t lines() const { return lines_; }
  std::size_t history() const { return history_; }
  std::size_t history_limit() const { return limit_; }
  std::size_t display_offset() const { return display_offset_; }

  // Row `line`: 0 is the top of the screen, negative lines are scrollback (-1 the newest).
  const Cell* row(std::int64_t line) const { return storage_row(id_at(logical(line))); }
  // The same row for writing anywhere in it.
  Cell* row(std::int64_t line) { return row_upto(line, cols_); }
  // The same row for writing cells before column `end` only (lets clearing skip the rest).
  Cell* row_upto(std::int64_t line, std::size_t end) {
    std::size_t before;
    return row_upto(line, end, before);
  }
  // Also tells how many leading cells could be non-blank before: cells from there on are
  // known blanks, which spares reading them (a cache miss on a recycled row).
  Cell* row_upto(std::int64_t line, std::size_t end, std::size_t& used_before) {
    const std::uint32_t id = id_at(logical(line));
    std::uint32_t& used = used_[id];
    used_before = used;
    if (end > used) used = static_cast<std::uint32_t>(end);
    return storage_row(id);
  }

  // Changes whenever a screen line may come to show another storage row (scrolling, resizing),
  // so that a caller may keep a row pointer while it stays the same.
  std::uint64_t layout() const { return layout_; }
  // The cells of screen line `line` and its count of cells that may be non-blank.
  Cell* row_cells(std::size_t line, std::uint32_t*& used) {
    const std::uint32_t id = id_at(history_ + line);
    used = &used_[id];
    return storage_row(id);
  }

  // Scrolls screen rows top..bottom (inclusive) up by n, bringing in rows of `fill`. With a
  // scrollback, top == 0 and `to_history` the rows that leave go into the scrollback.
  void scroll_up(std::size_t top, std::size_t bottom, std::size_t n, const Cell& fill,
                 bool to_history = true);
  // Scrolls screen rows top..bottom down by n; the rows pushed off the bottom are lost.
  void scroll_down(std::size_t top, std::size_t bottom, std::size_t n, const Cell& fill);
  // Fills screen line `line` with `fill`; the line is single width again.
  void fill_row(std::size_t line, const Cell& fill);
  // Scrolls the cells of columns left..right (inclusive) of rows top..bottom by n rows, `up`
  // or down, bringing in `fill`; the rest of each row and the line sizes stay.
  void scroll_columns(std::size_t top, std::size_t bottom, std::size_t left, std::size_t right,
                      std::size_t n, bool up, const Cell& fill);
  void clear_history();

  // The size of screen line `line`; it moves with the line when rows scroll.
  LineSize line_size(std::size_t line) const { return sizes_[id_at(history_ + line)]; }
  void set_line_size(std::size_t line, LineSize size) { sizes_[id_at(history_ + line)] = size; }

  void scroll_display(std::int64_t delta);
  void scroll_display_to_bottom() { display_offset_ = 0; }

  // Marks the links the cells of the rows in use hold; returns how many cells it read.
  std::size_t mark_links(LiveLinks& live) const;

  // Zero-width characters attached to cells (a side table, so cells stay 16 bytes).
  void attach(Cell& cell, char32_t c);
  std::u32string_view zero_width(const Cell& cell) const;

  // New size for the primary screen: wrapped lines are joined and split again, the cursor
  // follows its text, surplus top lines go to the scrollback or come back from it.
  void reflow(std::size_t columns, std::size_t lines, std::size_t history_limit,
              GridCursor& cursor);
  // New size for the alternate screen: rows and columns cut or padded, no reflow.
  void cut(std::size_t columns, std::size_t lines, GridCursor& cursor);

 private:
  std::size_t logical(std::int64_t line) const {
    return static_cast<std::size_t>(line + static_cast<std::int64_t>(history_));
  }
  std::uint32_t& id_at(std::size_t logical) {
    std::size_t p = head_ + logical;
    if (p >= cap_) p -= cap_;
    return ids_[p];
  }
  std::uint32_t id_at(std::size_t logical) const {
    std::size_t p = head_ + logical;
    if (p >= cap_) p -= cap_;
    return ids_[p];
  }
  Cell* storage_row(std::uint32_t id) { return row_ptr_[id]; }
  const Cell* storage_row(std::uint32_t id) const { return row_ptr_[id]; }
  // Allocates the block that holds storage row `id` if it has none yet.
  void ensure_row(std::uint32_t id);
  // Storage row `id` of a freshly built grid (ring slots still in order), for filling in.
  Cell* init_row(std::size_t id);
  // Rotates the ring slots of logical rows first..last (inclusive) by n towards the top.
  void rotate_rows(std::size_t first, std::size_t last, std::size_t n);
  // Pushes the top screen row into the scrollback (or drops it) for a region 0..bottom.
  void push_top_line(std::size_t bottom, const Cell& fill);
  // Drops zero-width entries no cell refers to any more and renumbers the rest.
  void collect_zero_width();
  // Takes the new storage over, keeping the zero-width table and the display offset.
  void replace_with(Grid&& next);

  std::size_t cols_ = 0;
  std::size_t lines_ = 0;
  std::size_t limit_ = 0;
  std::size_t history_ = 0;
  std::size_t display_offset_ = 0;
  std::size_t cap_ = 0;   // rows in the ring: screen + scrollback limit
  std::size_t head_ = 0;  // ring slot of the oldest row
  // Row storage in blocks of block_rows_ rows, allocated when a row of the block is first
  // used: scrollback costs memory only once it fills, and growing it copies nothing.
  std::vector<CellBlock> blocks_;
  std::size_t block_rows_ = 1;
  std::vector<Cell*> row_ptr_;       // per storage row: its cells (null until its block exists)
  std::vector<std::uint32_t> ids_;   // ring slots -> storage rows
  std::vector<std::uint32_t> used_;  // per storage row: cells before this may be non-blank
  std::vector<LineSize> sizes_;      // per storage row
  std::vector<std::uint32_t> scratch_;
  std::vector<std::u32string> zero_width_;
  std::size_t gc_pause_ = 0;
  std::uint64_t layout_ = 0;
};

}  // namespace vt::detail
