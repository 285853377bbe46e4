// The VT420 rectangular area functions (CSI ... $ x, z, {, v, r, t and DECSACE), as xterm does
// them: coordinates count from the margins in origin mode and are cut to them (to the page
// otherwise), and none of them moves the cursor or ends a pending wrap.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "state.hpp"

namespace vt {
namespace {

using detail::Params;

constexpr std::uint16_t kNoFlags = 0;

// Flags a copied cell must not take along: they describe the end of the row it came from.
constexpr std::uint16_t kRowEndFlags = flag::kWrapped | flag::kLeadingWideSpacer;

// What DECCARA makes of the flags: flags = (flags & keep) | set. xterm takes 0 (all of them
// off), 1, 4, 5, 7 and their 22, 24, 25, 27; there is no blink here, so 5 and 25 change nothing.
struct FlagChange {
  std::uint16_t keep = static_cast<std::uint16_t>(~kNoFlags);
  std::uint16_t set = 0;

  void then(std::uint16_t clear, std::uint16_t add) {
    keep &= static_cast<std::uint16_t>(~clear);
    set = static_cast<std::uint16_t>((set & ~clear) | add);
  }
};

FlagChange attribute_change(const Params& p, std::size_t first) {
  FlagChange change;
  for (std::size_t i = first; i < p.count; ++i) {
    switch (p.value[i]) {
      case 0:
        change.then(flag::kBold | flag::kAllUnderlines | flag::kInverse, 0);
        break;
      case 1:
        change.then(0, flag::kBold);
        break;
      case 4:  // a single underline, as SGR 4 gives, in place of any other style
        change.then(flag::kAllUnderlines, flag::kUnderline);
        break;
      case 7:
        change.then(0, flag::kInverse);
        break;
      case 22:  // bold only: unlike SGR 22, faint stays
        change.then(flag::kBold, 0);
        break;
      case 24:
        change.then(flag::kAllUnderlines, 0);
        break;
      case 27:
        change.then(flag::kInverse, 0);
        break;
      default:
        break;
    }
  }
  return change;
}

// DECRARA: which of bold, underline and inverse are reversed (1, 4, 7; each value counts, so a
// repeated one cancels out). xterm reverses nothing for 0.
struct FlagReversal {
  std::uint16_t flip = 0;       // bold, inverse
  bool flip_underline = false;  // any underline style off, or a single one on
};

FlagReversal attribute_reversal(const Params& p, std::size_t first) {
  FlagReversal r;
  for (std::size_t i = first; i < p.count; ++i) {
    if (p.value[i] == 1) r.flip ^= flag::kBold;
    if (p.value[i] == 7) r.flip ^= flag::kInverse;
    if (p.value[i] == 4) r.flip_underline = !r.flip_underline;
  }
  return r;
}

// The characters DECFRA fills with: xterm takes printable ASCII and everything from U+00A0,
// no C0 or C1 control, no DEL; beyond that only Unicode scalar values fit in a cell.
bool fill_character(std::uint32_t c) {
  return (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0x10ffff && (c < 0xd800 || c > 0xdfff));
}

}  // namespace

std::optional<TerminalState::Rect> TerminalState::rect_at(const Params& p,
                                                          std::size_t first) const {
  // In origin mode the rectangle counts from the margins' corner and ends at the margins;
  // otherwise the page is its limit. An omitted bottom or right edge is the limit.
  const std::size_t row0 = cur_.origin ? top_ : 0;
  const std::size_t col0 = cur_.origin ? left_ : 0;
  const std::size_t last_row = cur_.origin ? bottom_ : lines_ - 1;
  const std::size_t last_col = cur_.origin ? right_ : cols_ - 1;
  const std::size_t bottom = p.raw(first + 2);
  const std::size_t right = p.raw(first + 3);
  Rect r{
      .top = row0 + p.get(first, 1) - 1,
      .left = col0 + p.get(first + 1, 1) - 1,
      .bottom = bottom == 0 ? last_row : std::min(row0 + bottom - 1, last_row),
      .right = right == 0 ? last_col : std::min(col0 + right - 1, last_col),
  };
  if (r.top > r.bottom || r.left > r.right) return std::nullopt;
  return r;
}

Cell* TerminalState::rect_row(std::size_t y, const Rect& r) {
  // Up to the cell after the right edge: a wide character cut there loses its second half.
  return active_->row_upto(static_cast<std::int64_t>(y), std::min(cols_, r.right + 2));
}

void TerminalState::rect_function(const Params& p, char final) {
  switch (final) {
    case 'x': {  // DECFRA
      const std::uint32_t c = p.raw(0);
      if (!fill_character(c)) return;
      if (const auto r = rect_at(p, 1)) fill_rect(*r, static_cast<char32_t>(c));
      return;
    }
    case 'z':  // DECERA
      if (const auto r = rect_at(p, 0)) fill_rect(*r, U' ');
      return;
    case '{':  // DECSERA
      if (const auto r = rect_at(p, 0)) selective_erase_rect(*r);
      return;
    case 'v':  // DECCRA (the page numbers do not matter: there is one page)
      if (const auto r = rect_at(p, 0)) copy_rect(*r, p.get(5, 1) - 1u, p.get(6, 1) - 1u);
      return;
    case 'r':  // DECCARA
    case 't':  // DECRARA
      if (const auto r = rect_at(p, 0)) change_rect_attributes(*r, p, final == 't');
      return;
    default:
      return;
  }
}

// DECFRA, DECERA: the character in the current rendition (protection included), as printing
// would leave it; a wide character fills pairs of cells, an odd last column with a blank.
void TerminalState::fill_rect(const Rect& r, char32_t c) {
  const int width = c < 0x7f ? 1 : width_of(c);
  if (width == 0) return;  // nothing to stand on its own in a cell
  const Cell one = detail::cell_with(cur_.tmpl, c, width == 2 ? flag::kWide : kNoFlags);
  const Cell spacer = detail::cell_with(cur_.tmpl, U' ', flag::kWideSpacer);
  const Cell pad = detail::cell_with(cur_.tmpl, U' ');
  for (std::size_t y = r.top; y <= r.bottom; ++y) {
    Cell* row = rect_row(y, r);
    break_wide_at(row, r.left);
    break_wide_at(row, r.right);
    if (width == 1) {
      detail::fill_cells(row + r.left, r.right - r.left + 1, one);
      continue;
    }
    std::size_t x = r.left;
    for (; x + 1 <= r.right; x += 2) {
      row[x] = one;
      row[x + 1] = spacer;
    }
    if (x == r.right) row[x] = pad;
  }
}

// DECSERA keeps the cells DECSCA protected (not those of an ISO guarded area: once SPA was used
// last, it erases them too); what it erases becomes blank in the default colours.
void TerminalState::selective_erase_rect(const Rect& r) {
  const bool keep = any_protected_ && !protect_iso_;
  for (std::size_t y = r.top; y <= r.bottom; ++y) {
    Cell* row = rect_row(y, r);
    for (std::size_t x = r.left; x <= r.right; ++x) {
      if (keep && (row[x].flags & flag::kProtected)) continue;
      break_wide_at(row, x);
      row[x] = detail::kBlankCell;
    }
  }
}

// DECCRA: copies as through a buffer of the whole source, overlaps included, holding one row at
// a time: rows are taken in the order that reads every source row before it is written. The
// destination is cut at the limit (margins in origin mode, the page otherwise); halves of wide
// characters cut off by either edge become blanks.
void TerminalState::copy_rect(const Rect& src, std::size_t top, std::size_t left) {
  if (cur_.origin) {
    top += top_;
    left += left_;
  }
  const std::size_t last_row = cur_.origin ? bottom_ : lines_ - 1;
  const std::size_t last_col = cur_.origin ? right_ : cols_ - 1;
  if (top > last_row || left > last_col) return;
  const std::size_t height = std::min(src.bottom - src.top, last_row - top) + 1;
  const std::size_t width = std::min(src.right - src.left, last_col - left) + 1;
  const Rect dst{top, left, top + height - 1, left + width - 1};
  const bool downwards = dst.top > src.top;
  std::vector<Cell> line(width);
  for (std::size_t k = 0; k < height; ++k) {
    const std::size_t i = downwards ? height - 1 - k : k;
    const Cell* from = std::as_const(*active_).row(static_cast<std::int64_t>(src.top + i));
    std::copy(from + src.left, from + src.left + width, line.begin());
    Cell* row = rect_row(dst.top + i, dst);
    break_wide_at(row, dst.left);
    break_wide_at(row, dst.right);
    Cell* out = row + dst.left;
    std::copy(line.begin(), line.end(), out);
    for (std::size_t x = 0; x < width; ++x) {
      Cell& c = out[x];
      c.flags &= static_cast<std::uint16_t>(~kRowEndFlags);
      const bool cut =
          (x == 0 && (c.flags & flag::kWideSpacer)) || (x + 1 == width && (c.flags & flag::kWide));
      if (cut) c = detail::erased_cell(c.bg);
    }
  }
  // The copies get zero-width characters of their own, so that adding one to either cell later
  // does not show on the other. Only once every copy is in the grid: making room in the table
  // renumbers the cells of the grid, not those of a row on its way.
  for (std::size_t y = dst.top; y <= dst.bottom; ++y) {
    Cell* row = active_->row(static_cast<std::int64_t>(y));
    for (std::size_t x = dst.left; x <= dst.right; ++x) {
      if (row[x].extra == 0) continue;
      const std::u32string marks(active_->zero_width(row[x]));
      row[x].extra = 0;
      for (const char32_t m : marks) active_->attach(row[x], m);
    }
  }
}

// DECCARA, DECRARA over the rectangle, or with DECSACE's stream extent (the default) over the
// text from the top left to the bottom right corner: whole lines in between, from margin to
// margin in origin mode. Only the flags change, never the characters or colours.
void TerminalState::change_rect_attributes(const Rect& r, const Params& p, bool reverse) {
  const FlagChange change = reverse ? FlagChange{} : attribute_change(p, 4);
  const FlagReversal reversal = reverse ? attribute_reversal(p, 4) : FlagReversal{};
  const std::size_t line_first = cur_.origin ? left_ : 0;
  const std::size_t line_last = cur_.origin ? right_ : cols_ - 1;
  const bool stream = !rect_extent_;
  for (std::size_t y = r.top; y <= r.bottom; ++y) {
    const std::size_t from = stream && y != r.top ? line_first : r.left;
    const std::size_t to = stream && y != r.bottom ? line_last : r.right;
    Cell* row = active_->row_upto(static_cast<std::int64_t>(y), to + 1);
    for (std::size_t x = from; x <= to; ++x) {
      std::uint16_t& f = row[x].flags;
      f = static_cast<std::uint16_t>(((f & change.keep) | change.set) ^ reversal.flip);
      if (reversal.flip_underline)
        f = (f & flag::kAllUnderlines) ? static_cast<std::uint16_t>(f & ~flag::kAllUnderlines)
                                       : static_cast<std::uint16_t>(f | flag::kUnderline);
    }
  }
}

}  // namespace vt
