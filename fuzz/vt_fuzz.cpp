// Fuzz target of the terminal core: runs the input as a little program of output bytes, resizes,
// view scrolls and floods of lines, and checks the screen model's invariants after every step.
//
// Input format: the first two bytes choose the starting columns and lines; the rest is program
// output, advanced in one call per run. The byte 0xFF (never part of UTF-8, so a raw recording
// is a valid input) starts a command:
//   FF FF      a literal 0xFF output byte
//   FF 4k      end the current chunk here (k any), so sequences get cut between calls
//   FF 4k+1 C L   resize to the sizes coded by C and L
//   FF 4k+2 D  scroll the view by (signed) D lines; D = 0 scrolls to the bottom
//   FF 4k+3 N  print N short lines at once; N = 255 prints more than the history holds (once
//              an input, on screens up to 40 columns wide)
// Sizes are coded so that most codes give the sizes programs meet and a few give large ones:
// a large terminal costs far more per input under the sanitizers. For the same reason an input
// builds at most one new grid by resizing, and its resizes and floods have a budget of work
// (see kWorkBudget); the steps beyond are skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "block_cache.hpp"
#include "state.hpp"
#include "vt/terminal.hpp"

namespace {

// Bounds keep one run fast under the sanitizers while still reaching odd and large sizes.
constexpr std::size_t kMaxFuzzCells = std::size_t{1} << 16;

// 0 to 199 for most codes (0 and 1 included), up to 952 for some, a few very wide ones.
std::size_t columns_from(std::uint8_t b) {
  if (b < 200) return b;
  if (b < 248) return 200 + (b - 200) * 16u;
  constexpr std::size_t kLarge[] = {1000, 1024, 2000, 4000, 8192, 16384, 65536, 131072};
  return kLarge[b - 248];
}

// 0 to 63 for three codes in four, up to 504 for most others, a few tall ones. Most control
// functions cost time in proportion to the lines, so a screen stays under kMaxFuzzLines.
constexpr std::size_t kMaxFuzzLines = 2048;
std::size_t lines_from(std::uint8_t b) {
  if (b < 192) return b / 3u;
  if (b < 248) return 64 + (b - 192) * 8u;
  constexpr std::size_t kLarge[] = {600, 1000, 1024, 1500, 2000, 2046, 2047, kMaxFuzzLines};
  return kLarge[b - 248];
}

// The checks are the oracle, not code under test: coverage feedback from their loops would only
// cost time (clang; GCC builds have no coverage instrumentation).
#if defined(__clang__)
#define VT_FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define VT_FUZZ_NO_COVERAGE
#endif

VT_FUZZ_NO_COVERAGE void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Invariants of one line: exactly columns() cells; a wide character is never in the last column
// and always followed by its spacer; a spacer always follows a wide character.
VT_FUZZ_NO_COVERAGE void check_line(const vt::Terminal& term, std::int64_t line) {
  auto cells = term.line(line);
  check(cells.size() == term.columns());
  for (std::size_t col = 0; col < cells.size(); ++col) {
    const vt::Cell& cell = cells[col];
    if (cell.flags & vt::flag::kWide) {
      check(col + 1 < cells.size());
      check((cells[col + 1].flags & vt::flag::kWideSpacer) != 0);
    }
    if (cell.flags & vt::flag::kWideSpacer) {
      check(col > 0);
      check((cells[col - 1].flags & vt::flag::kWide) != 0);
    }
    // Reading the zero-width characters must stay inside what the terminal holds.
    if (cell.extra != 0) {
      std::u32string_view zw = term.zero_width(line, col);
      for (char32_t z : zw) check(z <= 0x10FFFF);
    }
  }
}

// History lines walked cell by cell at the end of an input: all of a history up to
// kHistoryWalk lines, otherwise the oldest and newest kHistoryEdge lines and kHistoryWalk lines
// spread evenly between them (the same lines for the same input). A full walk of 10000 long
// lines costs more than the rest of most inputs.
constexpr std::size_t kHistoryWalk = 512;
constexpr std::size_t kHistoryEdge = 16;

// `full`: the end of an input; otherwise a step, which walks the screen and only the oldest and
// newest history lines.
VT_FUZZ_NO_COVERAGE void check_terminal(const vt::Terminal& term, bool full) {
  const std::size_t columns = term.columns();
  const std::size_t lines = term.screen_lines();
  const std::size_t history = term.history_size();
  check(columns * lines <= vt::kMaxCells);
  check(term.display_offset() <= history);
  check(history <= vt::kHistoryLimit);
  // Wide screens keep fewer history lines, so that the scrollback's cells stay bounded.
  if (columns > 0) check(history <= std::max<std::size_t>(1, vt::kHistoryCellBudget / columns));
  check(term.total_lines() == lines + history);
  if (term.alt_screen()) check(history == 0);  // the alternate screen keeps no scrollback
  if (columns == 0 || lines == 0) return;
  vt::CursorPosition cursor = term.cursor();
  check(cursor.line >= 0 && static_cast<std::size_t>(cursor.line) < lines);
  check(cursor.column < columns);
  // The margins lie on the screen, and origin mode keeps the cursor inside them.
  const vt::TerminalState& state = term.state();
  const vt::TerminalState::Margins m = state.margins();
  check(m.top <= m.bottom && m.bottom < lines && m.left <= m.right && m.right < columns);
  check(m.top < m.bottom || lines == 1);
  check(m.left < m.right || columns == 1);
  if (state.origin_mode()) {
    const auto y = static_cast<std::size_t>(cursor.line);
    check(y >= m.top && y <= m.bottom);
    check(cursor.column <= m.right);
    check(cursor.column >= m.left || state.double_width(y));
  }
  for (std::size_t line = 0; line < lines; ++line)
    check_line(term, static_cast<std::int64_t>(line));
  if (history == 0) return;
  const auto first = -static_cast<std::int64_t>(history);
  if (!full) {
    check_line(term, first);
    check_line(term, -1);
    return;
  }
  // A short history is walked whole; a long one spread out and at both ends.
  const std::size_t stride = history <= kHistoryWalk ? 1 : history / kHistoryWalk;
  for (std::size_t i = 0; i < history; i += stride)
    check_line(term, first + static_cast<std::int64_t>(i));
  if (stride == 1) return;
  for (std::size_t i = 0; i < kHistoryEdge; ++i) {
    check_line(term, first + static_cast<std::int64_t>(i));
    check_line(term, -1 - static_cast<std::int64_t>(i));
  }
}

// Two steps dominate the cost of an input under ASan, UBSan and coverage, and the fuzzer favours
// them, since they reach rare states: unbounded, a few inputs (a full history reflowed to another
// width, several floods past the history's end) take a second each and make up most of a
// campaign. So an input makes at most one resize that builds a new grid (any real size other
// than the grid's; a size of 0 only hides the screen and coming back to the grid's size builds
// nothing), and its resize and floods stay within kWorkBudget; steps beyond are skipped. Work is
// estimated in nanoseconds as measured on a 2-core VM: a new grid costs some 0.3 ms for its
// per-line tables (which cover the whole history limit), reflowing about 1 us a line plus 64 ns
// a cell; a flood about 300 ns a line plus 8 ns a cell.
constexpr std::size_t kWorkBudget = 2'000'000;
constexpr std::size_t kNewGridWork = 300'000;
constexpr std::size_t kReflowLineWork = 1'000;
constexpr std::size_t kReflowCellWork = 64;
constexpr std::size_t kFloodLineWork = 300;
constexpr std::size_t kFloodCellWork = 8;

// Filling the history takes some 10000 lines (or, on wide screens, millions of cells), a few
// milliseconds at the least, beyond the budget. So one flood per input, coded 255 and on a screen
// up to kMaxOverflowColumns wide, runs past the history's end outside the budget; the budget left
// then rules out reflowing that full history.
constexpr std::size_t kMaxOverflowColumns = 40;
constexpr std::size_t kOverflowLines = vt::kHistoryLimit + 50;

// The text of a flood: short lines "a", "b", ... each ended by CR LF; a flood passes a prefix.
constexpr std::size_t kFloodLineBytes = 3;
const std::string& flood_text() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kOverflowLines * kFloodLineBytes);
    for (std::size_t i = 0; i < kOverflowLines; ++i) {
      t += static_cast<char>('a' + i % 26);
      t += "\r\n";
    }
    return t;
  }();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  auto next = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };

  // The first two bytes choose the starting size.
  std::size_t columns = columns_from(next());
  std::size_t lines = lines_from(next());
  if (columns * lines > kMaxFuzzCells) lines = kMaxFuzzCells / columns;
  vt::Terminal term(columns, lines, nullptr);
  vt::Processor proc;
  check_terminal(term, true);

  std::size_t work = 0;
  auto afford = [&](std::size_t cost) {
    if (cost > kWorkBudget - std::min(work, kWorkBudget)) return false;
    work += cost;
    return true;
  };
  // The size of the grid that holds the content; 0 while there is none.
  const bool real = columns != 0 && lines != 0;
  std::size_t grid_columns = real ? columns : 0;
  std::size_t grid_lines = real ? lines : 0;
  bool rebuilt = false;
  bool overflowed = false;
  std::string chunk;
  auto flush = [&]() {
    if (chunk.empty()) return;
    proc.advance(term, chunk);
    chunk.clear();
    check_terminal(term, false);
  };

  while (pos < size) {
    std::uint8_t b = data[pos++];
    if (b != 0xFF) {
      chunk.push_back(static_cast<char>(b));
      continue;
    }
    std::uint8_t op = next();
    if (op == 0xFF) {
      chunk.push_back(static_cast<char>(0xFF));
      continue;
    }
    flush();
    switch (op % 4) {
      case 0:
        break;
      case 1: {
        std::size_t c = columns_from(next());
        std::size_t l = lines_from(next());
        if (c * l > kMaxFuzzCells) l = kMaxFuzzCells / c;
        if (c != 0 && l != 0 && (c != grid_columns || l != grid_lines)) {
          const std::size_t rows = term.history_size() + grid_lines + l;
          const std::size_t widest = std::max(grid_columns, c);
          if (rebuilt ||
              !afford(kNewGridWork + rows * (kReflowLineWork + widest * kReflowCellWork)))
            break;
          rebuilt = true;
          grid_columns = c;
          grid_lines = l;
        }
        term.resize(c, l);
        // Asking for a size that fits must give exactly that size.
        check(term.columns() == c && term.screen_lines() == l);
        check_terminal(term, false);
        break;
      }
      case 2: {
        auto delta = static_cast<std::int8_t>(next());
        std::size_t before = term.display_offset();
        if (delta == 0) {
          term.scroll_to_bottom();
          check(term.display_offset() == 0);
        } else {
          term.scroll_lines(delta);
          // The offset moves by delta, clamped to 0..history_size().
          std::int64_t want = static_cast<std::int64_t>(before) + delta;
          if (want < 0) want = 0;
          if (want > static_cast<std::int64_t>(term.history_size()))
            want = static_cast<std::int64_t>(term.history_size());
          check(term.display_offset() == static_cast<std::size_t>(want));
        }
        check_terminal(term, false);
        break;
      }
      default: {
        std::uint8_t n = next();
        const bool overflow = n == 255 && term.columns() <= kMaxOverflowColumns && !overflowed;
        const std::size_t count = overflow ? kOverflowLines : n;
        if (overflow)
          overflowed = true;
        else if (!afford(count * (kFloodLineWork + term.columns() * kFloodCellWork)))
          break;
        proc.advance(term, std::string_view(flood_text()).substr(0, count * kFloodLineBytes));
        check_terminal(term, false);
        break;
      }
    }
  }
  flush();
  check_terminal(term, true);
  return 0;
}
