// Ring-buffer grid: scrolling moves ring slots, never cells; reflow rebuilds the storage once.
#include "grid.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace vt::detail {
namespace {

// Most zero-width characters kept on one cell: a flood of combining marks must not grow
// memory without bound.
constexpr std::size_t kMaxZeroWidthPerCell = 16;
constexpr std::size_t kMaxZeroWidthEntries = 0xffff;
// Cells per storage block (1 MiB), or one row when rows are wider.
constexpr std::size_t kBlockCells = std::size_t{1} << 16;

}  // namespace

std::size_t history_limit_for(std::size_t columns) {
  if (columns == 0) return kHistoryLimit;
  return std::min(kHistoryLimit, kHistoryCellBudget / columns);
}

Grid::Grid(std::size_t columns, std::size_t lines, std::size_t history_limit)
    : cols_(columns), lines_(lines), limit_(history_limit), cap_(lines + history_limit) {
  block_rows_ = std::max<std::size_t>(1, kBlockCells / std::max<std::size_t>(cols_, 1));
  blocks_.resize((cap_ + block_rows_ - 1) / block_rows_);
  row_ptr_.assign(cap_, nullptr);
  ids_.resize(cap_);
  std::iota(ids_.begin(), ids_.end(), 0u);
  // Rows not in use hold no cells yet: the first fill writes all of them.
  used_.assign(cap_, static_cast<std::uint32_t>(cols_));
  sizes_.assign(cap_, LineSize::Single);
  for (std::size_t id = 0; id < lines_; ++id) {
    Cell* r = init_row(id);
    fill_cells(r, cols_, kBlankCell);
    used_[id] = 0;
  }
}

void Grid::ensure_row(std::uint32_t id) {
  const std::size_t b = id / block_rows_;
  CellBlock& block = blocks_[b];
  if (block) return;
  block = allocate_cells(block_rows_ * cols_);
  const std::size_t first = b * block_rows_;
  for (std::size_t r = first; r < std::min(cap_, first + block_rows_); ++r) {
    row_ptr_[r] = block.get() + (r - first) * cols_;
  }
}

Cell* Grid::init_row(std::size_t id) {
  const auto i = static_cast<std::uint32_t>(id);
  ensure_row(i);
  used_[i] = static_cast<std::uint32_t>(cols_);
  return storage_row(i);
}

void Grid::fill_row(std::size_t line, const Cell& fill) {
  const std::uint32_t id = id_at(history_ + line);
  Cell* r = storage_row(id);
  // A blank fill only needs to cover the cells that may hold something.
  const bool blank = fill == kBlankCell;
  fill_cells(r, blank ? used_[id] : cols_, fill);
  used_[id] = blank ? 0 : static_cast<std::uint32_t>(cols_);
  sizes_[id] = LineSize::Single;
}

void Grid::scroll_columns(std::size_t top, std::size_t bottom, std::size_t left, std::size_t right,
                          std::size_t n, bool up, const Cell& fill) {
  if (bottom >= lines_ || top > bottom || left > right || right >= cols_) return;
  const std::size_t height = bottom - top + 1;
  n = std::min(n, height);
  const std::size_t width = right - left + 1;
  for (std::size_t i = 0; i < height; ++i) {
    // Rows are written in the order that reads each source before it is overwritten.
    const std::size_t y = up ? top + i : bottom - i;
    Cell* dst = row_upto(static_cast<std::int64_t>(y), right + 1) + left;
    if (i + n < height) {
      const std::size_t from = up ? y + n : y - n;
      const Cell* src = std::as_const(*this).row(static_cast<std::int64_t>(from)) + left;
      std::copy(src, src + width, dst);
    } else {
      fill_cells(dst, width, fill);
    }
  }
}

void Grid::rotate_rows(std::size_t first, std::size_t last, std::size_t n) {
  const std::size_t count = last - first + 1;
  n %= count;
  if (n == 0) return;
  ++layout_;
  scratch_.resize(count);
  for (std::size_t i = 0; i < count; ++i) scratch_[i] = id_at(first + (i + n) % count);
  for (std::size_t i = 0; i < count; ++i) id_at(first + i) = scratch_[i];
}

void Grid::push_top_line(std::size_t bottom, const Cell& fill) {
  ++layout_;
  if (history_ < limit_) {
    ++history_;  // the top screen row becomes the newest scrollback row
    ensure_row(id_at(history_ + lines_ - 1));
  } else {
    // Scrollback full (or none kept): the oldest row is recycled as the new bottom row.
    head_ = head_ + 1 == cap_ ? 0 : head_ + 1;
  }
  fill_row(lines_ - 1, fill);
  if (history_ == limit_ && cap_ > lines_) {
    // The next row to be recycled is the oldest one, far out of cache by now: start loading
    // the part of it the next line feed will clear while this line is being written.
    const std::uint32_t next = id_at(0);
    const char* p = reinterpret_cast<const char*>(storage_row(next));
    const std::size_t bytes = std::min<std::size_t>(used_[next], 128) * sizeof(Cell);
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(p + off, 1);
  }
  if (bottom + 1 < lines_) {
    // Rows below the region stay put: move the new row up to the region's bottom.
    rotate_rows(history_ + bottom, history_ + lines_ - 1, lines_ - 1 - bottom);
  }
  if (display_offset_ > 0) display_offset_ = std::min(display_offset_ + 1, history_);
}

void Grid::scroll_up(std::size_t top, std::size_t bottom, std::size_t n, const Cell& fill,
                     bool to_history) {
  if (bottom >= lines_ || top > bottom) return;
  const std::size_t height = bottom - top + 1;
  n = std::min(n, height);
  if (top == 0 && (limit_ > 0 ? to_history : bottom + 1 == lines_)) {
    // Whole rows leave the top: into the scrollback (or recycled) by moving the ring's head.
    for (std::size_t i = 0; i < n; ++i) push_top_line(bottom, fill);
    return;
  }
  rotate_rows(history_ + top, history_ + bottom, n);
  for (std::size_t i = 0; i < n; ++i) fill_row(bottom - i, fill);
}

void Grid::scroll_down(std::size_t top, std::size_t bottom, std::size_t n, const Cell& fill) {
  if (bottom >= lines_ || top > bottom) return;
  const std::size_t height = bottom - top + 1;
  n = std::min(n, height);
  rotate_rows(history_ + top, history_ + bottom, height - n);
  for (std::size_t i = 0; i < n; ++i) fill_row(top + i, fill);
}

void Grid::clear_history() {
  head_ = (head_ + history_) % cap_;
  history_ = 0;
  ++layout_;
  display_offset_ = 0;
}

void Grid::scroll_display(std::int64_t delta) {
  const auto current = static_cast<std::int64_t>(display_offset_);
  const auto max = static_cast<std::int64_t>(history_);
  // Both bounds are small, so clamping delta first keeps the sum from overflowing.
  const std::int64_t next = current + std::clamp<std::int64_t>(delta, -max - 1, max + 1);
  display_offset_ = static_cast<std::size_t>(std::clamp<std::int64_t>(next, 0, max));
}

std::size_t Grid::mark_links(LiveLinks& live) const {
  for (std::size_t l = 0; l < history_ + lines_; ++l) {
    const Cell* r = storage_row(id_at(l));
    for (std::size_t x = 0; x < cols_; ++x) live.set(r[x].link);
  }
  return (history_ + lines_) * cols_;
}

void Grid::attach(Cell& cell, char32_t c) {
  if (cell.extra == 0) {
    if (zero_width_.size() >= kMaxZeroWidthEntries) {
      if (gc_pause_ > 0) {
        --gc_pause_;
        return;
      }
      collect_zero_width();
      // A table that stays nearly full would be collected on every character: pause.
      if (zero_width_.size() >= kMaxZeroWidthEntries * 3 / 4) gc_pause_ = 16384;
      if (zero_width_.size() >= kMaxZeroWidthEntries) return;
    }
    zero_width_.emplace_back();
    cell.extra = static_cast<std::uint16_t>(zero_width_.size());
  }
  std::u32string& s = zero_width_[cell.extra - 1];
  if (s.size() < kMaxZeroWidthPerCell) s.push_back(c);
}

std::u32string_view Grid::zero_width(const Cell& cell) const {
  if (cell.extra == 0 || cell.extra > zero_width_.size()) return {};
  return zero_width_[cell.extra - 1];
}

void Grid::collect_zero_width() {
  std::vector<std::uint16_t> remap(zero_width_.size() + 1, 0);
  std::vector<std::u32string> kept;
  const std::size_t used = history_ + lines_;
  for (std::size_t l = 0; l < used; ++l) {
    Cell* r = storage_row(id_at(l));
    for (std::size_t x = 0; x < cols_; ++x) {
      std::uint16_t& e = r[x].extra;
      if (e == 0) continue;
      if (e > zero_width_.size()) {
        e = 0;
        continue;
      }
      if (remap[e] == 0) {
        kept.push_back(std::move(zero_width_[e - 1]));
        remap[e] = static_cast<std::uint16_t>(kept.size());
      }
      e = remap[e];
    }
  }
  zero_width_ = std::move(kept);
}

void Grid::replace_with(Grid&& next) {
  next.zero_width_ = std::move(zero_width_);
  next.gc_pause_ = gc_pause_;
  next.display_offset_ = std::min(display_offset_, next.history_);
  next.layout_ = layout_ + 1;
  *this = std::move(next);
}

namespace {

// Splits one logical line into rows of `width` cells. Calls emit(pos, take, spacer, wrapped)
// per row: cells line[pos, pos+take), a leading wide spacer after them when `spacer`, and the
// wrapped flag when the line continues on the next row.
template <class Emit>
void split_line(const std::vector<Cell>& line, std::size_t width, Emit&& emit) {
  std::size_t pos = 0;
  do {
    std::size_t take = std::min(width, line.size() - pos);
    bool spacer = false;
    if (pos + take < line.size() && width > 1 && (line[pos + take - 1].flags & flag::kWide)) {
      --take;  // a wide character never straddles two rows
      spacer = true;
    }
    const bool wrapped = pos + take < line.size();
    emit(pos, take, spacer, wrapped);
    pos += take;
  } while (pos < line.size());
}

}  // namespace

void Grid::reflow(std::size_t columns, std::size_t lines, std::size_t history_limit,
                  GridCursor& cursor) {
  const std::size_t total = history_ + lines_;
  const std::size_t cursor_row = history_ + std::min(cursor.y, lines_ - 1);
  // Blank rows below the cursor carry nothing: dropping them keeps a shrink from pushing
  // text into the scrollback just to keep empty rows.
  std::size_t last = cursor_row;
  for (std::size_t l = total; l-- > cursor_row + 1;) {
    const Cell* r = storage_row(id_at(l));
    if (!std::all_of(r, r + cols_, is_blank)) {
      last = l;
      break;
    }
  }

  // Walks the logical lines, calling visit(line, cursor offset or npos) for each.
  std::vector<Cell> line;
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  auto walk = [&](auto&& visit) {
    std::size_t l = 0;
    while (l <= last) {
      line.clear();
      std::size_t cursor_offset = npos;
      for (;;) {
        const Cell* r = storage_row(id_at(l));
        const bool wrapped = l < last && (r[cols_ - 1].flags & flag::kWrapped);
        // A pending wrap means the cursor logically sits just after the last column.
        if (l == cursor_row)
          cursor_offset =
              line.size() + std::min(cursor.x, cols_ - 1) + (cursor.pending_wrap ? 1 : 0);
        std::size_t n = cols_;
        if (wrapped) {
          if (r[cols_ - 1].flags & flag::kLeadingWideSpacer) --n;
        } else {
          while (n > 0 && is_blank(r[n - 1])) --n;
        }
        line.insert(line.end(), r, r + n);
        // The wrapped flag is recomputed from the new row boundaries.
        if (n == cols_) line.back().flags &= static_cast<std::uint16_t>(~flag::kWrapped);
        ++l;
        if (!wrapped) break;
      }
      if (columns < 2) {
        // One column cannot hold a wide character: keep its cell as a blank, drop the spacer.
        std::erase_if(line, [](const Cell& c) { return (c.flags & flag::kWideSpacer) != 0; });
        for (Cell& c : line) {
          if (c.flags & flag::kWide) {
            c.ch = U' ';
            c.flags &= static_cast<std::uint16_t>(~flag::kWide);
          }
        }
        if (cursor_offset != npos) cursor_offset = std::min(cursor_offset, line.size());
      }
      visit(cursor_offset);
    }
  };

  // Pass 1: count the new rows and find the cursor.
  std::size_t rows = 0;
  std::size_t new_cy = 0;
  std::size_t new_cx = 0;
  bool new_pending = false;
  walk([&](std::size_t cursor_offset) {
    split_line(line, columns, [&](std::size_t pos, std::size_t take, bool, bool wrapped) {
      if (cursor_offset != npos && cursor_offset >= pos &&
          (cursor_offset < pos + take || !wrapped)) {
        new_cy = rows;
        new_cx = std::min(cursor_offset - pos, columns - 1);
        // A cursor that no longer fits after its text waits at the margin, as after printing.
        new_pending = cursor_offset - pos >= columns;
      }
      ++rows;
    });
  });

  const std::size_t first_screen = rows > lines ? std::min(rows - lines, new_cy) : 0;
  const std::size_t drop = first_screen > history_limit ? first_screen - history_limit : 0;
  const std::size_t history = first_screen - drop;
  const std::size_t end_row = std::min(rows, first_screen + lines);

  // Pass 2: write the rows that are kept.
  Grid next(columns, lines, history_limit);
  next.history_ = history;
  for (std::size_t l = 0; l < history + lines; ++l) {
    Cell* r = next.init_row(l);
    fill_cells(r, columns, kBlankCell);
  }
  std::size_t out = 0;
  walk([&](std::size_t) {
    split_line(line, columns, [&](std::size_t pos, std::size_t take, bool spacer, bool wrapped) {
      if (out >= drop && out < end_row) {
        Cell* dst = next.storage_row(static_cast<std::uint32_t>(out - drop));
        std::copy(line.begin() + static_cast<std::ptrdiff_t>(pos),
                  line.begin() + static_cast<std::ptrdiff_t>(pos + take), dst);
        if (spacer) dst[columns - 1] = Cell{.flags = flag::kLeadingWideSpacer};
        if (wrapped) dst[columns - 1].flags |= flag::kWrapped;
      }
      ++out;
    });
  });

  replace_with(std::move(next));
  cursor.y = new_cy - first_screen;
  cursor.x = new_cx;
  cursor.pending_wrap = new_pending;
}

void Grid::cut(std::size_t columns, std::size_t lines, GridCursor& cursor) {
  // Keep the cursor's row on screen: surplus rows leave at the top when it sits low.
  const std::size_t shift = cursor.y >= lines ? cursor.y - lines + 1 : 0;
  Grid next(columns, lines, 0);
  const std::size_t keep_cols = std::min(cols_, columns);
  for (std::size_t y = 0; y < lines && y + shift < lines_; ++y) {
    const Cell* src = std::as_const(*this).row(static_cast<std::int64_t>(y + shift));
    Cell* dst = next.init_row(y);
    std::copy(src, src + keep_cols, dst);
    if (keep_cols < cols_ && (dst[keep_cols - 1].flags & flag::kWide))
      dst[keep_cols - 1] = kBlankCell;
  }
  replace_with(std::move(next));
  cursor.y -= shift;
  cursor.x = std::min(cursor.x, columns - 1);
  cursor.pending_wrap = cursor.pending_wrap && cursor.x == columns - 1;
}

}  // namespace vt::detail
