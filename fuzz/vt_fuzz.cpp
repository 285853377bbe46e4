// Fuzz target of the terminal core: runs the input as a little program of output bytes, resizes,
// view scrolls and floods of lines, and checks the screen model's invariants after every step.
//
// Input format: bytes are program output, advanced in one call per run. The byte 0xFF (never part
// of UTF-8, so a raw recording is a valid input) starts a command:
//   FF FF      a literal 0xFF output byte
//   FF 4k      end the current chunk here (k any), so sequences get cut between calls
//   FF 4k+1 C L   resize to the sizes coded by C and L (0, 1, small, medium, a few large ones)
//   FF 4k+2 D  scroll the view by (signed) D lines; D = 0 scrolls to the bottom
//   FF 4k+3 N  print N * 4 short lines at once; N >= 250 prints more than the history holds
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vt/terminal.hpp"

namespace {

// Bounds keep one run fast under the sanitizers while still reaching odd and large-ish sizes.
constexpr std::size_t kMaxFuzzCells = std::size_t{1} << 17;

std::size_t columns_from(std::uint8_t b) {
  if (b < 160) return b;                     // 0, 1 and the small sizes programs meet
  if (b < 250) return 160 + (b - 160) * 4u;  // up to 516
  constexpr std::size_t kLarge[] = {600, 1000, 1024, 2000, 4000, 8192};
  return kLarge[b - 250];
}

std::size_t lines_from(std::uint8_t b) {
  if (b < 100) return b;
  if (b < 250) return 100 + (b - 100) * 2u;  // up to 398
  constexpr std::size_t kLarge[] = {500, 1000, 2000, 4000, 8000, 10001};
  return kLarge[b - 250];
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Invariants of one line: exactly columns() cells; a wide character is never in the last column
// and always followed by its spacer; a spacer always follows a wide character.
void check_line(const vt::Terminal& term, std::int64_t line) {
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

// `full`: walk every history line cell by cell; otherwise only the screen, plus the width of
// every history line and the cells of its oldest and newest lines (a full walk after every step
// would make a run with a full history too slow).
void check_terminal(const vt::Terminal& term, bool full) {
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
  const auto first = -static_cast<std::int64_t>(history);
  for (std::int64_t line = first; line < static_cast<std::int64_t>(lines); ++line) {
    if (full || line >= 0 || line == first || line == -1)
      check_line(term, line);
    else
      check(term.line(line).size() == columns);
  }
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
        // Overflowing the history is slow under the sanitizers, so only the top codes do it.
        std::uint8_t n = next();
        std::size_t count = n >= 250 ? vt::kHistoryLimit + 100 * (n - 249u) : std::size_t{n} * 4;
        std::string flood;
        flood.reserve(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
          flood += static_cast<char>('a' + i % 26);
          flood += "\r\n";
        }
        proc.advance(term, flood);
        check_terminal(term, false);
        break;
      }
    }
  }
  flush();
  check_terminal(term, true);
  return 0;
}
